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

#define VELSHORN_AVX512 "avx512f,avx512bw,bmi,popcnt"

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

// The controls among the 64 bytes from `at`, with a bit for each of them
// that lies at or past `fill`, where the copies stop.
template <std::uint64_t (*kControlsOf)(const unsigned char*)>
[[gnu::always_inline]] inline std::uint64_t ControlsIn(const unsigned char* bytes, std::size_t at,
                                                       std::size_t fill) {
  std::uint64_t controls = kControlsOf(bytes + at);
  if (fill - at < 64) controls |= ~std::uint64_t{0} << (fill - at);
  return controls;
}

// The controls are taken in order from a mask of 64 bytes at a time, and
// the data between them copied a stretch at a time: most stretches are
// shorter than a vector, and most masks hold more than one line's controls.
// Inlined into each way, where the masks and the copies are built for
// that way's processor.
template <std::uint64_t (*kControlsOf)(const unsigned char*),
          void (*kCopy)(unsigned char*, const unsigned char*, std::size_t)>
[[gnu::always_inline]] inline CopiedRun CopyLines(const unsigned char* bytes, std::size_t from,
                                                  std::size_t fill, LineCopies& copies) {
  constexpr auto kLongest = static_cast<std::size_t>(kLongestLine);
  std::size_t next = from;  // where the line being copied begins
  std::size_t lines = 0;
  std::size_t out = 0;
  std::size_t usual_lines = 0;  // how many of the last lines copied were usual ones
  std::size_t chunk = from;     // the 64 bytes whose controls not yet passed `controls` holds
  std::uint64_t controls = ControlsIn<kControlsOf>(bytes, chunk, fill);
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
        if (out - line_begin + (chunk + 64 - at) > kLongest) return {next, lines, false};
      }
      stop = chunk + static_cast<std::size_t>(__builtin_ctzll(controls));
      controls &= controls - 1;
      // The byte after the control tells how it is read.
      if (stop + 1 >= fill) return {next, lines, false};
      kCopy(copies.bytes + out, bytes + at, stop - at);
      out += stop - at;
      const unsigned char c = bytes[stop];
      if (c == kCR && (stop == next || bytes[stop - 1] != kLF)) break;
      if (c == kCtrlZ) return {next, lines, false};
      at = stop + 1;
      // An LF, or a CR right after one, is data; a NUL is dropped. Said
      // without a branch: which of them comes is mostly past guessing.
      copies.bytes[out] = c;
      out += c != kNUL ? 1 : 0;
      if ((c == kNUL) & (bytes[at] == kNUL)) {
        at = SkipNuls(bytes, at, fill);  // a run of them at once
        chunk = at;
        if (out - line_begin + 64 > kLongest) return {next, lines, false};
        controls = ControlsIn<kControlsOf>(bytes, chunk, fill);
      }
    }
    const unsigned char after = bytes[stop + 1];
    if (after == kCtrlZ) return {next, lines, false};
    copies.bytes[out] = kCR;
    copies.bytes[out + 1] = kLF;
    copies.ends[lines] = static_cast<std::uint32_t>(out);
    out += 2;
    ++lines;
    // Usual: its CR LF was the first control in it.
    const bool usual = after == kLF && at == next;
    next = stop + 1;
    if (after == kLF) {
      // The LF's own bit is the lowest left, or none is left when it lies
      // in the next 64.
      ++next;
      controls &= controls - 1;
    }
    usual_lines = usual ? usual_lines + 1 : 0;
    if (usual_lines == kUsualLinesBeforeMarking) return {next, lines, true};
  }
  return {next, lines, false};
}

}  // namespace

namespace line_copies_detail {

CopiedRun CopyWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  return CopyLines<ControlsWithSse2, CopyStretchWithSse2>(bytes, from, fill, copies);
}

#if defined(__x86_64__)

[[gnu::target("avx2,bmi,popcnt")]] CopiedRun CopyWithAvx2(const unsigned char* bytes, std::size_t from,
                                                          std::size_t fill, LineCopies& copies) {
  return CopyLines<ControlsWithAvx2, CopyStretchWithAvx2>(bytes, from, fill, copies);
}

[[gnu::target(VELSHORN_AVX512)]] CopiedRun CopyWithAvx512(const unsigned char* bytes, std::size_t from,
                                                          std::size_t fill, LineCopies& copies) {
  return CopyLines<ControlsWithAvx512, CopyStretchWithAvx512>(bytes, from, fill, copies);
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
