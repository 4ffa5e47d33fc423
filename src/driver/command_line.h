// The command tail in its fixed form, split at blanks into numbered slots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velshorn::driver {

constexpr int kSlotCount = 10;

struct ArgumentTable {
  std::array<std::string, kSlotCount + 1> slots;  // 1 to 10; slot 0 unused
  std::int16_t word_count = 0;
};

// The tail as the host hands it over: the words after the program's name
// joined with single blanks.
std::string JoinArguments(int argc, const char* const* argv);

// The command as the host hands it over: the tail, and the first three
// words themselves: the split would cut the first two where they hold a
// blank, and a third is one name too many.
struct HostCommand {
  std::string tail;
  std::array<std::string_view, 4> words;  // 1 to 3; 0 unused; empty when not given
  int word_count = 0;                     // all of them, past the third too
};

HostCommand ReadHostCommand(int argc, const char* const* argv);

// The word that refuses the run, 0 for none: 3 when there are more than two
// (the shell made them of a pattern such as *.ans, and the report of the
// first would be written over the second), else 1 or 2 for the first that
// holds a blank.
int RefusedWord(const HostCommand& command);

// A lone "--help" or "--version", exactly so, asks for that and no run.
enum class LoneOption { kNone, kHelp, kVersion };

LoneOption FindLoneOption(int argc, const char* const* argv);

// What "--help" prints on standard output.
std::string_view UsageText();

// Leading blanks skipped, cut at the first CR or NUL, a-z made capitals by
// clearing bit 0x20; trailing blanks kept.
std::string ReadCommandTail(std::string_view raw_tail);

// The same without the capitals: the names as typed, for finding files.
std::string ReadCommandTailAsTyped(std::string_view raw_tail);

// Fills the table from a tail: trailing blanks removed, then words split at
// single blanks so that a run of blanks yields words of one blank. Words past
// slot 10 are dropped.
void SplitCommandTail(std::string_view tail, ArgumentTable& table);

}  // namespace velshorn::driver
