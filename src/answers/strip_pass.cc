#include "answers/strip_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "answers/line_rules.h"
#include "textfile/text_file.h"

namespace velshorn::answers {

using textfile::WriteLine;
using textfile::WriteText;

void WriteReportHeader(std::string_view input_name, const StampRange& range) {
  WriteLine(kReportChannel, "\xFF");
  WriteText(kReportChannel, input_name);
  WriteText(kReportChannel, " - From: ");
  WriteText(kReportChannel, range.first_stamp);
  WriteText(kReportChannel, "   To: ");
  WriteLine(kReportChannel, range.last_stamp);
  WriteLine(kReportChannel, std::string(53, '\xCD'));
}

// Each rule sees the line as the rules before it left it.
void StripStep(std::string_view line) {
  if (IsDateStampLine(line)) WriteLine(kReportChannel, line);
  if (line.starts_with("  A:")) line = TrimLeadingBlanks(line);
  if (line.starts_with("A:")) {
    line = StripLeadingSet(line, "A:");
    WriteLine(kReportChannel, line);
  }
  if (line.starts_with(":")) {
    line = StripLeadingSet(line, ":");
    WriteLine(kReportChannel, line);
  }
  if (line.starts_with(";")) {
    line = StripLeadingSet(line, ";");
    WriteLine(kReportChannel, line);
  }
}

namespace {

constexpr unsigned kLeadBytes = 16;

// Where the marker bytes lie in the line's first 16: bit i stands for byte
// i, and no bit is set past the line's end.
struct MarkerBits {
  unsigned a = 0, colon = 0, semicolon = 0;
};

// A line that is followed by its CR LF, as a usual line is, needs its end
// looked at only by the stamp rule: the CR takes no part in a marker, so no
// marker run or compare of the first bytes reaches past it. (A "/" sixth
// may still be the next line's.)
template <bool kEndsInCrLf>
MarkerBits MarkerBitsOf(textfile::LineView line) {
  const unsigned valid =
      kEndsInCrLf ? (1u << kLeadBytes) - 1 : (1u << std::min<std::size_t>(line.size(), kLeadBytes)) - 1;
  MarkerBits bits;
  // Reads 16 bytes: the line's slack covers what lies past a short line.
  static_assert(kLeadBytes <= textfile::LineView::kSlack);
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
  const auto where = [&](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))) & valid;
  };
  bits.a = where('A');
  bits.colon = where(':');
  bits.semicolon = where(';');
#else
  for (unsigned i = 0; i < kLeadBytes; ++i) {
    const unsigned bit = (1u << i) & valid;
    bits.a |= line.data()[i] == 'A' ? bit : 0;
    bits.colon |= line.data()[i] == ':' ? bit : 0;
    bits.semicolon |= line.data()[i] == ';' ? bit : 0;
  }
#endif
  return bits;
}

// 1 when byte i's bit is set in `bits`, else 0.
unsigned BitAt(unsigned bits, unsigned i) { return (bits >> i) & 1u; }

// How many of the bytes from bit 0 on are set; at most 16.
unsigned RunLength(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(~mask)); }

// Compares the line's first two or four bytes as one word, reading into the
// slack of a short line; the caller checks the length.
template <std::size_t N>
unsigned StartsAs(const char* bytes, const char (&text)[N]) {
  using Word = std::conditional_t<N == 3, std::uint16_t, std::uint32_t>;
  static_assert(sizeof(Word) == N - 1);
  Word have;
  Word wanted;
  std::memcpy(&have, bytes, sizeof have);
  std::memcpy(&wanted, text, sizeof wanted);
  return have == wanted;
}

// All ones when `flag` is 1, else none: a mask that keeps or drops a term.
unsigned MaskIf(unsigned flag) { return 0u - flag; }

// The same rules decided from the first 16 bytes with bit arithmetic: an
// answer file mixes its kinds of line at random, so a branch per rule would
// be mispredicted on most lines. A line that gives more than one body line,
// or whose marker run may go on past the bytes looked at, takes the rules.
// Inlined into the loop over a run, which then takes no call per line.
template <bool kEndsInCrLf>
[[gnu::always_inline]] inline void StripLine(textfile::LineView line) {
  const char* bytes = line.data();
  const std::size_t size = line.size();
  const auto at_least = [size](std::size_t bytes_wanted) -> unsigned {
    return kEndsInCrLf || size >= bytes_wanted;
  };
  const unsigned stamp = (size >= 6) & (bytes[2] == '/') & (bytes[5] == '/');
  // "  A:": the two blanks go, then the answer rule applies.
  const unsigned indented = at_least(4) & StartsAs(bytes, "  A:");
  const unsigned answer = indented | (at_least(2) & StartsAs(bytes, "A:"));
  const unsigned noted = at_least(1) & (bytes[0] == ':');
  const unsigned commented = at_least(1) & (bytes[0] == ';');
  const unsigned marked = answer | noted | commented;  // one at most: they differ in the first byte

  // The marker run the rule strips, and where the text after it starts.
  const MarkerBits bits = MarkerBitsOf<kEndsInCrLf>(line);
  const unsigned from = 2 * indented;
  const unsigned members = (MaskIf(answer) & (bits.a | bits.colon) >> from) | (MaskIf(noted) & bits.colon) |
                           (MaskIf(commented) & bits.semicolon);
  const unsigned end = marked * (from + RunLength(members));

  const unsigned more_lines =
      (stamp & marked) | ((answer | noted) & BitAt(bits.semicolon, end));  // ";" after the marker
  const unsigned beyond_lead = marked & (end >= kLeadBytes ? 1u : 0u);
  if ((more_lines | beyond_lead) != 0) {
    StripStep(line.text());
    return;
  }
  textfile::WriteLineIfWanted(kReportChannel, line.WithoutFirst(end), (stamp | marked) != 0);
}

}  // namespace

void StripStep(textfile::LineView line) { StripLine<false>(line); }

namespace {

// A line of at most one byte that no rule keeps: every rule but ":" and ";"
// needs two bytes or more.
bool IsDroppedShortLine(textfile::LineView line) {
  return line.size() == 0 || (line.size() == 1 && line.data()[0] != ':' && line.data()[0] != ';');
}

// A run of lines this short on average is mostly empty and 1-byte lines,
// which the report drops: there, one branch on each line's length is taken
// nearly always the same way and spares the rules. In the usual mix of
// lines that branch would be mispredicted on many of them, so they go
// without.
bool IsDenseRun(const textfile::UsualLines& lines) { return lines.Bytes() < 4 * lines.size(); }

template <bool kDense>
[[gnu::always_inline]] inline void StripRun(const textfile::UsualLines& lines) {
  for (const textfile::LineView line : lines) {
    if (kDense && IsDroppedShortLine(line)) continue;
    StripLine<true>(line);
  }
}

// The room is asked for again only when the bounds of the lines stripped
// since it was last asked for, this one's included, add up to more than it
// was: until then what they wrote leaves this line its bound, so the line
// stops the run exactly where asking for every line would stop it.
template <bool kDense>
[[gnu::always_inline]] inline std::size_t StripRunBeforeWriteOut(const textfile::UsualLines& lines) {
  constexpr std::size_t kMostBodyLines = 3;
  std::size_t stripped = 0;
  std::size_t room = textfile::BytesBeforeWriteOut(kReportChannel);
  std::size_t bounds = 0;
  for (const textfile::LineView line : lines) {
    if (kDense && IsDroppedShortLine(line)) {
      ++stripped;
      continue;
    }
    const std::size_t bound = kMostBodyLines * (line.size() + 2);
    bounds += bound;
    if (bounds > room) {
      room = textfile::BytesBeforeWriteOut(kReportChannel);
      bounds = bound;
      if (bound > room) break;
    }
    StripLine<true>(line);
    ++stripped;
  }
  return stripped;
}

// The dense runs out of line, so that the loop over the usual mix is built
// as it was without them.
[[gnu::noinline, gnu::flatten]] void StripDenseRun(const textfile::UsualLines& lines) {
  StripRun<true>(lines);
}

[[gnu::noinline, gnu::flatten]] std::size_t StripDenseRunBeforeWriteOut(const textfile::UsualLines& lines) {
  return StripRunBeforeWriteOut<true>(lines);
}

}  // namespace

// Everything the usual line takes inlined into the loop, writing too.
[[gnu::flatten]] void StripLines(const textfile::UsualLines& lines) {
  if (IsDenseRun(lines)) {
    StripDenseRun(lines);
    return;
  }
  StripRun<false>(lines);
}

[[gnu::flatten]] std::size_t StripLinesBeforeWriteOut(const textfile::UsualLines& lines) {
  if (IsDenseRun(lines)) return StripDenseRunBeforeWriteOut(lines);
  return StripRunBeforeWriteOut<false>(lines);
}

}  // namespace velshorn::answers
