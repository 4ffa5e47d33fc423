// Lines that marking leaves to the full rules (NULs in them, CR alone as
// their end, LFs as data) copied a run at a time, each without its NULs and
// with CR LF after it, so that a pass can take them as it takes usual lines
// instead of one call through the full rules each.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textfile/line_marks.h"
#include "textfile/text_file.h"

namespace velshorn::textfile {

inline bool IsLineControl(unsigned char c) { return c == kCR || c == kLF || c == kNUL || c == kCtrlZ; }

// The position of the first byte other than NUL at or after `from` and
// before `fill`, or `fill` when there is none. Runs of NULs can fill whole
// blocks.
inline std::size_t SkipNuls(const unsigned char* bytes, std::size_t from, std::size_t fill) {
  if (from < fill && bytes[from] != kNUL) return from;  // most runs in text are one NUL
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  while (from + 64 <= fill) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + from);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                     _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, nul)) != 0xFFFF) break;
    from += 64;
  }
  while (from + 16 <= fill) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul))) ^ 0xFFFFu;
    if (others != 0) return from + static_cast<std::size_t>(__builtin_ctz(others));
    from += 16;
  }
#endif
  while (from < fill && bytes[from] == kNUL) ++from;
  return from;
}

// Room for the copies of one run: line k's bytes end where ends[k] says,
// with its CR LF there, and the next line begins after them.
struct LineCopies {
  // A run stops growing once it holds this many bytes; each line takes
  // two at least.
  static constexpr std::size_t kRunBytes = 8192;
  static constexpr std::size_t kRunLines = kRunBytes / 2 + 1;
  // The last line may begin just short of kRunBytes and be as long as a
  // line may be; a copy writes whole vectors, and a line view reads its
  // slack after the last line.
  static constexpr std::size_t kRoom =
      kRunBytes + static_cast<std::size_t>(kLongestLine) + 2 + 64 + LineView::kSlack;

  std::uint32_t ends[kRunLines];
  unsigned char bytes[kRoom];
};

// How a run of copies ended.
struct CopiedRun {
  std::size_t next = 0;     // where the block's next line begins
  std::size_t lines = 0;    // how many were copied
  bool usual_next = false;  // ended after usual lines: the rest is better marked
};

// After this many usual lines one after another a run ends: the lines
// after them are likely usual too, which marking takes without copying.
constexpr std::size_t kUsualLinesBeforeMarking = 4;

// Copies the lines from `from` (a line start) on, in order, while each lies
// whole before `fill` and is read alike by the full rules whatever comes
// next: it ends at its first CR that does not follow an LF (LFs, and a CR
// right after one, are data; NULs are dropped) and takes an LF right after
// that CR; the byte after its end lies before `fill` and is no Ctrl-Z, no
// Ctrl-Z is in it, and it is no longer than the limit without its NULs.
// The first line that is not so, a few usual lines in a row, or a full
// run ends it. `bytes` has LineView::kSlack readable bytes past `fill`.
CopiedRun CopyWholeLines(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies);

namespace line_copies_detail {

// The ways of copying, chosen once by what the processor has.
CopiedRun CopyWithSse2(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies);
CopiedRun CopyWithAvx2(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies);
CopiedRun CopyWithAvx512(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies);

}  // namespace line_copies_detail

}  // namespace velshorn::textfile
