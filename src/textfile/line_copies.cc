#include "textfile/line_copies.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velshorn::textfile {

namespace {

// `count` bytes in whole vectors of each way's width: up to a vector (64
// bytes at most) past their end is read and written, which the block's
// slack and the room after the copies allow. A stretch between controls is
// mostly shorter than a vector.
inline void CopyStretchWithSse2(unsigned char* to, const unsigned char* from, std::size_t count) {
#if defined(__SSE2__)
  std::size_t i = 0;
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    i += 16;
  } while (i < count);
#else
  std::memcpy(to, from, count);
#endif
}

// The line controls among the 64 bytes from `at`, bit i for byte i: in
// each way that the processor may offer.
inline std::uint64_t ControlsWithSse2(const unsigned char* at) {
  std::uint64_t controls = 0;
#if defined(__SSE2__)
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * quarter));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCR))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kLF)))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCtrlZ)))));
    controls |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * quarter);
  }
#else
  for (unsigned i = 0; i < 64; ++i) controls |= std::uint64_t{IsLineControl(at[i]) ? 1u : 0u} << i;
#endif
  return controls;
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] inline std::uint64_t ControlsWithAvx2(const unsigned char* at) {
  std::uint64_t controls = 0;
  for (int half = 0; half < 2; ++half) {
    // No lambda here: it would not be built for the processor this function is.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * half));
    const __m256i hits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kCR))),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kLF)))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kCtrlZ)))));
    controls |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << (32 * half);
  }
  return controls;
}

[[gnu::target("avx2,bmi,popcnt")]] inline void CopyStretchWithAvx2(unsigned char* to,
                                                                   const unsigned char* from,
                                                                   std::size_t count) {
  std::size_t i = 0;
  do {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    i += 32;
  } while (i < count);
}

[[gnu::target(VELSHORN_AVX512)]] inline void CopyStretchWithAvx512(unsigned char* to,
                                                                   const unsigned char* from,
                                                                   std::size_t count) {
  std::size_t i = 0;
  do {
    _mm512_storeu_si512(to + i, _mm512_loadu_si512(from + i));
    i += 64;
  } while (i < count);
}

[[gnu::target(VELSHORN_AVX512)]] inline std::uint64_t ControlsWithAvx512(const unsigned char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  return _mm512_testn_epi8_mask(v, v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCR))) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kLF))) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCtrlZ)));
}

#endif

// Where a run of copies stands between its lines, as the windows take
// it over and give it back.
struct RunSoFar {
  std::size_t next = 0;         // where the next line begins
  std::size_t lines = 0;        // how many were copied
  std::size_t out = 0;          // bytes of the copies so far
  std::size_t usual_lines = 0;  // how many of the last lines copied were usual ones
};

// Lines with no control but a CR alone as their end are taken faster
// control by control, where the branches are guessed right: after this many
// in a row the run takes its lines so until one has a NUL or an LF
// in it again. (Usual lines in a row end the run.)
constexpr std::size_t kPlainLinesBeforeControls = 3;

enum class WindowedLines {
  kTaken,      // the line was copied, and the next may be
  kElsewhere,  // the line at `next` is for the copy control by control
  kRunFull,    // the run holds its bytes
  kUsualNext,  // usual lines came, which marking takes
};

#if defined(__x86_64__)

// 64 bytes and where their line controls are, bit i for byte i.
struct Window64 {
  __m512i bytes;
  std::uint64_t cr, lf, nul, ctrl_z;
};

[[gnu::target(VELSHORN_AVX512)]] inline Window64 LoadWindowWithAvx512(const unsigned char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  return {v, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCR))),
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kLF))), _mm512_testn_epi8_mask(v, v),
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kCtrlZ)))};
}

// Loads the 64 bytes at `window`, and stores them without their NULs at
// `packed_at`; false when they hold a Ctrl-Z (the lines before it go control
// by control: data holds one at most).
[[gnu::target(VELSHORN_AVX512), gnu::always_inline]] inline bool PackWindow(
    const unsigned char* bytes, std::size_t window, LineCopies& copies, std::size_t packed_at, Window64& w) {
  w = LoadWindowWithAvx512(bytes + window);
  if (w.ctrl_z != 0) return false;
  _mm512_storeu_si512(copies.bytes + packed_at, _mm512_maskz_compress_epi8(~w.nul, w.bytes));
  return true;
}

// The counts of a run after a line: usual lines in a row end it, and so do
// plain lines with a CR alone as their end (`plain_lines`). Counted without
// a branch: which kind of line comes is past guessing.
[[gnu::always_inline]] inline WindowedLines CountLine(RunSoFar& run, std::size_t& plain_lines,
                                                      std::uint64_t plain, std::uint64_t lf_after) {
  run.usual_lines = (run.usual_lines + 1) & (0 - (plain & lf_after));
  plain_lines = (plain_lines + 1) & (0 - (plain & (lf_after ^ 1)));
  if ((run.usual_lines == kUsualLinesBeforeMarking) | (run.out >= LineCopies::kRunBytes) |
      (plain_lines == kPlainLinesBeforeControls)) {
    if (run.usual_lines == kUsualLinesBeforeMarking) return WindowedLines::kUsualNext;
    if (run.out >= LineCopies::kRunBytes) return WindowedLines::kRunFull;
    return WindowedLines::kElsewhere;
  }
  return WindowedLines::kTaken;
}

// A line that begins at `window` and does not end in its 64 (loaded in `w`
// and packed at `packed_at`), but for a CR as their last byte: it is
// followed through the 64 after them, each packed after the last, to its
// end. kTaken when it was copied.
[[gnu::target(VELSHORN_AVX512)]] inline WindowedLines FollowLongLine(const unsigned char* bytes,
                                                                     std::size_t fill, LineCopies& copies,
                                                                     RunSoFar& run, std::size_t& plain_lines,
                                                                     std::size_t window,
                                                                     std::size_t packed_at, Window64 w) {
  constexpr auto kLongest = static_cast<std::size_t>(kLongestLine);
  std::uint64_t lf_before = 0;   // 1 when the byte before the 64 is an LF of the line
  bool controls_before = false;  // in the line's earlier 64s
  for (;;) {
    // Its first byte is no CR: that would have ended it in its first 64.
    const std::uint64_t ends = w.cr & ~(w.lf << 1 | lf_before);
    if (ends != 0) {
      const std::uint64_t end_bit = ends & (0 - ends);
      const auto end = static_cast<unsigned>(__builtin_ctzll(end_bit));
      std::uint64_t lf_after = 0;
      if (end < 63) {
        lf_after = (w.lf >> (end + 1)) & 1;
      } else {
        if (window + 64 >= fill || bytes[window + 64] == kCtrlZ) return WindowedLines::kElsewhere;
        lf_after = bytes[window + 64] == kLF ? 1 : 0;
      }
      const std::size_t cr_at =
          packed_at + static_cast<std::size_t>(__builtin_popcountll(~w.nul & (end_bit - 1)));
      copies.ends[run.lines] = static_cast<std::uint32_t>(cr_at);
      ++run.lines;
      copies.bytes[cr_at + 1] = kLF;
      run.out = cr_at + 2;
      run.next = window + end + 1 + lf_after;
      const std::uint64_t plain = !controls_before && ((w.cr | w.lf | w.nul) & (end_bit - 1)) == 0 ? 1 : 0;
      return CountLine(run, plain_lines, plain, lf_after);
    }
    controls_before |= (w.cr | w.lf | w.nul) != 0;
    packed_at += static_cast<std::size_t>(__builtin_popcountll(~w.nul));
    if (packed_at - run.out + 128 > kLongest) return WindowedLines::kElsewhere;
    lf_before = w.lf >> 63;
    window += 64;
    if (window + 64 > fill || !PackWindow(bytes, window, copies, packed_at, w))
      return WindowedLines::kElsewhere;
  }
}

// The CRs among 64 bytes that end their lines, the 64 beginning a line. A CR
// ends its line unless an LF of the line comes right before it, and an LF
// is the line's unless it follows a CR that ended one. So in a run of CRs
// and LFs in turn, every CR ends a line when the run begins with a CR,
// none when it begins with an LF: the CRs that begin runs are carried
// through their runs by one addition.
inline std::uint64_t LineEndingCrs(std::uint64_t cr, std::uint64_t lf) {
  const std::uint64_t in_turn = (cr & lf << 1) | (lf & cr << 1);  // follows a control of the other kind
  const std::uint64_t run_starts = cr & ~in_turn;
  const std::uint64_t carried = ((in_turn + (run_starts << 1)) ^ in_turn) & in_turn;
  return cr & (run_starts | carried);
}

// Of the lines that end at `ends` among 64 bytes (`before_lf`: the ends an
// LF follows), those that hold a control, bit i for the i-th line: a
// control that is not a line's end comes after the end before them. With
// the ends and those controls packed in order by `pext`, such an end is a 1
// after a 0; a second `pext` keeps one bit for each end.
[[gnu::target(VELSHORN_AVX512)]] inline std::uint64_t LinesWithControls(std::uint64_t controls,
                                                                        std::uint64_t ends,
                                                                        std::uint64_t before_lf) {
  const std::uint64_t others = controls & ~(ends | before_lf << 1);
  const std::uint64_t in_order = _pext_u64(ends, others | ends);
  return _pext_u64(in_order & ~in_order << 1, in_order);
}

// The lines of a window that begins a line at `window` (packed at
// `packed_at`), whose ends `ends` are, taken at once: their counts and
// where the run would stop among them come from masks with a bit for each
// line, in order. The lines stop after the first with a CR alone, the
// packed bytes after it being out of place. kTaken when the next window
// is to be taken.
[[gnu::target(VELSHORN_AVX512), gnu::always_inline]] inline WindowedLines TakeWindowLines(
    const Window64& w, std::uint64_t ends, std::size_t window, std::size_t packed_at, LineCopies& copies,
    RunSoFar& run, std::size_t& plain_lines) {
  constexpr unsigned kNone = 64;
  const std::uint64_t ends_before_lf = ends & w.lf >> 1;
  const std::uint64_t cr_alone = ends & ~ends_before_lf;
  const std::uint64_t here = ends & _blsmsk_u64(cr_alone);
  const auto count = static_cast<unsigned>(__builtin_popcountll(here));
  const std::uint64_t with_controls = LinesWithControls(w.cr | w.lf | w.nul, here, ends_before_lf);
  const std::uint64_t lf_after = _pext_u64(ends_before_lf, here);
  const std::uint64_t usual = lf_after & ~with_controls;

  // The usual lines in a row, those before the window's first counted in
  // as ones below its own: the run stops at the line that makes enough.
  const auto usual_before = static_cast<unsigned>(run.usual_lines);
  constexpr auto kEnough = static_cast<unsigned>(kUsualLinesBeforeMarking);
  const std::uint64_t in_a_row = usual << usual_before | _bzhi_u64(~std::uint64_t{0}, usual_before);
  std::uint64_t enough = in_a_row;
  for (unsigned more = 1; more < kEnough; ++more) enough &= in_a_row >> more;
  const unsigned stop_usual =
      enough == 0 ? kNone : static_cast<unsigned>(__builtin_ctzll(enough)) + (kEnough - 1) - usual_before;

  // Where each end is packed: bit p for byte p of the packed window. The run
  // is full after the first line that brings it to kRunBytes.
  const std::uint64_t packed_ends = _pext_u64(here, ~w.nul);
  const auto full_from =
      static_cast<std::ptrdiff_t>(LineCopies::kRunBytes - 2) - static_cast<std::ptrdiff_t>(packed_at);
  const std::uint64_t short_of_full =
      full_from <= 0
          ? 0
          : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::ptrdiff_t>(full_from, 64)));
  const auto lines_short_of_full = static_cast<unsigned>(__builtin_popcountll(packed_ends & short_of_full));
  const unsigned stop_full = lines_short_of_full < count ? lines_short_of_full : kNone;

  // Plain lines with a CR alone in a row: only the last line can be one.
  const bool last_alone = cr_alone != 0;
  const bool last_plain = ((with_controls >> (count - 1)) & 1) == 0;
  const std::size_t plain_after = last_alone && last_plain ? (count == 1 ? plain_lines : 0) + 1 : 0;
  const unsigned stop_plain = plain_after == kPlainLinesBeforeControls ? count - 1 : kNone;

  const unsigned stop = std::min({stop_usual, stop_full, stop_plain});
  const unsigned taken = stop == kNone ? count : stop + 1;

  // The copies' ends, 16 at a time, from the packed places in order.
  const __m512i places = _mm512_maskz_compress_epi8(packed_ends, _mm512_load_si512(kByteOffsets));
  const __m512i base = _mm512_set1_epi32(static_cast<int>(packed_at));
  std::uint32_t* const to = copies.ends + run.lines;
  _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(_bzhi_u32(0xFFFF, std::min(taken, 16u))),
                           _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(places))));
  if (taken > 16) {
    _mm512_mask_storeu_epi32(
        to + 16, static_cast<__mmask16>(_bzhi_u32(0xFFFF, taken - 16)),
        _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(places, 1))));
  }

  // Where the last line taken ends, in the window and in the packed bytes.
  const std::uint64_t last_bit = std::uint64_t{1} << (taken - 1);
  const auto last_end = static_cast<unsigned>(__builtin_ctzll(_pdep_u64(last_bit, here)));
  const std::size_t cr_at =
      packed_at + static_cast<std::size_t>(__builtin_ctzll(_pdep_u64(last_bit, packed_ends)));
  copies.bytes[cr_at + 1] = kLF;  // the LF after the CR is packed there, or one is put
  run.lines += taken;
  run.out = cr_at + 2;
  run.next = window + last_end + 1 + ((lf_after >> (taken - 1)) & 1);
  // The usual lines in a row up to the last taken.
  const std::uint64_t not_usual = ~in_a_row & _bzhi_u64(~std::uint64_t{0}, taken + usual_before);
  run.usual_lines = not_usual == 0
                        ? taken + usual_before
                        : taken + usual_before - 1 - (63 - static_cast<unsigned>(__builtin_clzll(not_usual)));
  plain_lines = taken == count ? plain_after : 0;

  if (stop == kNone) return WindowedLines::kTaken;
  if (stop == stop_usual) return WindowedLines::kUsualNext;
  if (stop == stop_full) return WindowedLines::kRunFull;
  return WindowedLines::kElsewhere;
}

// Lines read 64 bytes at a time from masks instead of one control at a
// time. The 64 from a line's start are packed without their NULs by one
// compress and stored where the copies go: lines that end in CR LF are then
// their own copies, one after the other, and a line costs a few mask steps,
// no branch on which control comes. A line with a CR alone as its end gets
// its LF after it, and the next 64 begin after it, as they do after a line
// that goes past them. A Ctrl-Z, a line that comes near the limit, and
// lines that reach the last 64 bytes before `fill` are left to the copy
// control by control, which ends the run there as it must.
[[gnu::target(VELSHORN_AVX512), gnu::always_inline]] inline WindowedLines TakeLinesInWindowsInto(
    const unsigned char* bytes, std::size_t fill, LineCopies& copies, RunSoFar& run) {
  std::size_t plain_lines = 0;  // in a row, with a CR alone as their end
  for (;;) {
    const std::size_t window = run.next;
    const std::size_t packed_at = run.out;  // where the window's byte 0 went, NULs before it none
    Window64 w;
    if (window + 64 > fill || !PackWindow(bytes, window, copies, packed_at, w))
      return WindowedLines::kElsewhere;
    // The byte after an end must be in the 64 too.
    const std::uint64_t ends = LineEndingCrs(w.cr, w.lf) & (~std::uint64_t{0} >> 1);
    if (ends == 0) {
      const WindowedLines followed =
          FollowLongLine(bytes, fill, copies, run, plain_lines, window, packed_at, w);
      if (followed != WindowedLines::kTaken) return followed;
      continue;
    }
    const WindowedLines taken = TakeWindowLines(w, ends, window, packed_at, copies, run, plain_lines);
    if (taken != WindowedLines::kTaken) return taken;
  }
}

// Out of line, so that the copy control by control keeps its registers;
// the run is worked on in a copy of its own, which the stores to the copies
// cannot alias.
[[gnu::target(VELSHORN_AVX512), gnu::noinline]] WindowedLines TakeLinesInWindowsWithAvx512(
    const unsigned char* bytes, std::size_t fill, LineCopies& copies, RunSoFar& run_so_far) {
  RunSoFar run = run_so_far;
  const WindowedLines taken = TakeLinesInWindowsInto(bytes, fill, copies, run);
  run_so_far = run;
  return taken;
}

#endif

// The controls among the 64 bytes from `at`, with a bit for each of them
// that lies at or past `fill`, where the copies stop.
template <std::uint64_t (*kControlsOf)(const unsigned char*)>
[[gnu::always_inline]] inline std::uint64_t ControlsIn(const unsigned char* bytes, std::size_t at,
                                                       std::size_t fill) {
  std::uint64_t controls = kControlsOf(bytes + at);
  if (fill - at < 64) controls |= ~std::uint64_t{0} << (fill - at);
  return controls;
}

// How the copy control by control gave the run back: ended, or with short
// lines likely next.
struct ControlByControl {
  bool ended = false;
  CopiedRun run;
};

// The controls are taken in order from a mask of 64 bytes at a time, and
// the data between them copied a stretch at a time: most stretches are
// shorter than a vector, and most masks hold more than one line's controls.
// Inlined into each way, where the masks and the copies are built for that
// way's processor. With `kToWindows` it gives the run back, not ended,
// after a line with a control in it.
template <std::uint64_t (*kControlsOf)(const unsigned char*),
          void (*kCopy)(unsigned char*, const unsigned char*, std::size_t), bool kToWindows>
[[gnu::always_inline]] inline ControlByControl CopyLines(const unsigned char* bytes, std::size_t fill,
                                                         LineCopies& copies, RunSoFar& run) {
  constexpr auto kLongest = static_cast<std::size_t>(kLongestLine);
  std::size_t next = run.next;  // where the line being copied begins
  std::size_t lines = run.lines;
  std::size_t out = run.out;
  std::size_t usual_lines = run.usual_lines;  // how many of the last lines copied were usual ones
  std::size_t chunk = next;                   // the 64 bytes whose controls not yet passed `controls` holds
  std::uint64_t controls = ControlsIn<kControlsOf>(bytes, chunk, fill);
  const auto ended = [&](bool usual_next) { return ControlByControl{true, {next, lines, usual_next}}; };
  while (out < LineCopies::kRunBytes) {
    const std::size_t line_begin = out;
    std::size_t at = next;  // where the bytes not yet copied begin
    std::size_t stop = 0;
    for (;;) {
      // A line stays within the limit while what it holds and all the
      // bytes up to the end of the next 64 do (a line begun inside a 64 is
      // shorter); one that comes closer is left to the full rules.
      if (controls == 0) {
        do {
          chunk = std::max(chunk + 64, at);
          controls = ControlsIn<kControlsOf>(bytes, chunk, fill);
        } while (controls == 0);
        if (out - line_begin + (chunk + 64 - at) > kLongest) return ended(false);
      }
      stop = chunk + static_cast<std::size_t>(__builtin_ctzll(controls));
      controls &= controls - 1;
      // The byte after the control tells how it is read.
      if (stop + 1 >= fill) return ended(false);
      kCopy(copies.bytes + out, bytes + at, stop - at);
      out += stop - at;
      const unsigned char c = bytes[stop];
      if (c == kCR && (stop == next || bytes[stop - 1] != kLF)) break;
      if (c == kCtrlZ) return ended(false);
      at = stop + 1;
      // An LF, or a CR right after one, is data; a NUL is dropped. Said
      // without a branch: which of them comes is mostly past guessing.
      copies.bytes[out] = c;
      out += c != kNUL ? 1 : 0;
      if ((c == kNUL) & (bytes[at] == kNUL)) {
        at = SkipNuls(bytes, at, fill);  // a run of them at once
        chunk = at;
        if (out - line_begin + 64 > kLongest) return ended(false);
        controls = ControlsIn<kControlsOf>(bytes, chunk, fill);
      }
    }
    const unsigned char after = bytes[stop + 1];
    if (after == kCtrlZ) return ended(false);
    copies.bytes[out] = kCR;
    copies.bytes[out + 1] = kLF;
    copies.ends[lines] = static_cast<std::uint32_t>(out);
    out += 2;
    ++lines;
    // Usual: its CR LF was the first control in it.
    const bool usual = after == kLF && at == next;
    const bool with_controls = at != next;
    next = stop + 1;
    if (after == kLF) {
      // The LF's own bit is the lowest left, or none is left when it lies
      // in the next 64.
      ++next;
      controls &= controls - 1;
    }
    usual_lines = usual ? usual_lines + 1 : 0;
    if (usual_lines == kUsualLinesBeforeMarking) return ended(true);
    if (kToWindows && with_controls && out < LineCopies::kRunBytes) {
      run = {next, lines, out, usual_lines};
      return {};
    }
  }
  return ended(false);
}

// A way without the windows copies a run control by control.
template <std::uint64_t (*kControlsOf)(const unsigned char*),
          void (*kCopy)(unsigned char*, const unsigned char*, std::size_t)>
[[gnu::always_inline]] inline CopiedRun CopyRun(const unsigned char* bytes, std::size_t from,
                                                std::size_t fill, LineCopies& copies) {
  RunSoFar run{from, 0, 0, 0};
  return CopyLines<kControlsOf, kCopy, false>(bytes, fill, copies, run).run;
}

#if defined(__x86_64__)

[[gnu::target(VELSHORN_AVX512), gnu::noinline]] ControlByControl CopyLinesWithAvx512(
    const unsigned char* bytes, std::size_t fill, LineCopies& copies, RunSoFar& run) {
  return CopyLines<ControlsWithAvx512, CopyStretchWithAvx512, true>(bytes, fill, copies, run);
}

#endif

}  // namespace

namespace line_copies_detail {

CopiedRun CopyWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  return CopyRun<ControlsWithSse2, CopyStretchWithSse2>(bytes, from, fill, copies);
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] CopiedRun CopyWithAvx2(const unsigned char* bytes, std::size_t from,
                                                          std::size_t fill, LineCopies& copies) {
  return CopyRun<ControlsWithAvx2, CopyStretchWithAvx2>(bytes, from, fill, copies);
}

// Lines in windows and lines control by control in turn, each in a loop
// of its own.
[[gnu::target(VELSHORN_AVX512)]] CopiedRun CopyWithAvx512(const unsigned char* bytes, std::size_t from,
                                                          std::size_t fill, LineCopies& copies) {
  RunSoFar run{from, 0, 0, 0};
  for (;;) {
    const WindowedLines taken = TakeLinesInWindowsWithAvx512(bytes, fill, copies, run);
    if (taken == WindowedLines::kRunFull) return {run.next, run.lines, false};
    if (taken == WindowedLines::kUsualNext) return {run.next, run.lines, true};
    const ControlByControl copied = CopyLinesWithAvx512(bytes, fill, copies, run);
    if (copied.ended) return copied.run;
  }
}

#else

CopiedRun CopyWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  return CopyWithSse2(bytes, from, fill, copies);
}

CopiedRun CopyWithAvx512(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  return CopyWithSse2(bytes, from, fill, copies);
}

#endif

}  // namespace line_copies_detail

// The way chosen once, as marking chooses its own.
CopiedRun CopyWholeLines(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  static const auto copy = line_marks_detail::HasAvx512() ? line_copies_detail::CopyWithAvx512
                           : line_marks_detail::HasAvx2() ? line_copies_detail::CopyWithAvx2
                                                          : line_copies_detail::CopyWithSse2;
  return copy(bytes, from, fill, copies);
}

}  // namespace velshorn::textfile
