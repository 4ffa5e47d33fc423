#include "textfile/line_copies.h"

#include <algorithm>
#include <cstring>

namespace velshorn::textfile {

namespace {

// `count` bytes, in whole vectors: up to 16 bytes past either end are read
// or written, which the block's slack and the room after the copies allow.
// A stretch between controls is mostly shorter than a vector.
inline void CopyStretch(unsigned char* to, const unsigned char* from, std::size_t count) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  for (std::size_t i = 16; i < count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#else
  std::memcpy(to, from, count);
#endif
}

// Bit i set for each line control among the 16 bytes from `at`, and for
// every one of them that lies at or past `fill`, where the copies stop.
inline unsigned ControlsIn(const unsigned char* bytes, std::size_t at, std::size_t fill) {
  unsigned controls = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  const __m128i hits =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCR))),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kLF)))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCtrlZ)))));
  controls = static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
  for (unsigned i = 0; i < 16; ++i) controls |= (IsLineControl(bytes[at + i]) ? 1u : 0u) << i;
#endif
  if (fill - at < 16) controls |= 0xFFFFu << (fill - at);
  return controls & 0xFFFFu;
}

}  // namespace

// The controls are taken in order from a mask of 16 bytes at a time, and
// the data between them copied a stretch at a time: most stretches are
// shorter than a vector, and most masks hold more than one line's controls.
CopiedRun CopyWholeLines(const unsigned char* bytes, std::size_t from, std::size_t fill, LineCopies& copies) {
  constexpr auto kLongest = static_cast<std::size_t>(kLongestLine);
  std::size_t next = from;  // where the line being copied begins
  std::size_t lines = 0;
  std::size_t out = 0;
  std::size_t usual_lines = 0;  // how many of the last lines copied were usual ones
  std::size_t chunk = from;     // the 16 bytes whose controls not yet passed `controls` holds
  unsigned controls = ControlsIn(bytes, chunk, fill);
  while (out < LineCopies::kRunBytes) {
    const std::size_t line_begin = out;
    std::size_t at = next;  // where the bytes not yet copied begin
    std::size_t stop = 0;
    for (;;) {
      // A line stays within the limit while what it holds and all the
      // bytes up to the end of the next 16 do (a line begun inside a 16 is
      // shorter); one that comes closer is left to the full rules.
      if (controls == 0) {
        do {
          chunk = std::max(chunk + 16, at);
          controls = ControlsIn(bytes, chunk, fill);
        } while (controls == 0);
        if (out - line_begin + (chunk + 16 - at) > kLongest) return {next, lines, false};
      }
      stop = chunk + static_cast<std::size_t>(__builtin_ctz(controls));
      controls &= controls - 1;
      // The byte after the control tells how it is read.
      if (stop + 1 >= fill) return {next, lines, false};
      CopyStretch(copies.bytes + out, bytes + at, stop - at);
      out += stop - at;
      const unsigned char c = bytes[stop];
      if (c == kCR && (stop == next || bytes[stop - 1] != kLF)) break;
      if (c == kCtrlZ) return {next, lines, false};
      at = stop + 1;
      if (c != kNUL) {
        copies.bytes[out++] = c;  // an LF, or a CR right after one: data
      } else if (bytes[at] == kNUL) {
        at = SkipNuls(bytes, at, fill);  // a run of them at once
        chunk = at;
        if (out - line_begin + 16 > kLongest) return {next, lines, false};
        controls = ControlsIn(bytes, chunk, fill);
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
      // in the next 16.
      ++next;
      controls &= controls - 1;
    }
    usual_lines = usual ? usual_lines + 1 : 0;
    if (usual_lines == kUsualLinesBeforeMarking) return {next, lines, true};
  }
  return {next, lines, false};
}

}  // namespace velshorn::textfile
