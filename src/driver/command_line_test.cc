/*
 * Runs tables of literal inputs through the command-line functions and compares exact results,
 * with no files or terminal involved. The cases sit on the edges of the rules: bytes next to a-z,
 * runs of blanks, more words than slots, and words that break two rules at once. Each failure
 * message carries an input of its case, so a failing row can be found.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace velshorn::driver {
namespace {

TEST(ReadCommandTail, FixedForm) {
  struct Case {
    std::string raw, expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"    ", ""},
      {"  in.ans out.rpt", "IN.ANS OUT.RPT"},
      {"\tx", "\tX"},                              // a leading tab is not skipped
      {"x  ", "X  "},                              // trailing blanks stay
      {"ab\rcd", "AB"},                            // CR ends the tail
      {"az{`@[", "AZ{`@["},                        // only a-z become capitals
      {"caf\x82 \xE9t\xE9", "CAF\x82 \xE9T\xE9"},  // high bytes unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadCommandTail(c.raw), c.expected) << c.raw;
  }
  EXPECT_EQ(ReadCommandTailAsTyped("  in.Ans x"), "in.Ans x");
}

TEST(SplitCommandTail, WordsAndBlankRuns) {
  struct Case {
    std::string tail;
    std::vector<std::string> words;
  };
  // In a run of blanks the first ends the word before it, then they pair up, one as a word and the
  // next as its end. Five blanks after X thus give two words of one blank and a plain Y; four
  // leave one blank over, which begins " Y".
  const std::vector<Case> cases = {
      {"", {}},
      {"X", {"X"}},
      {"X Y", {"X", "Y"}},
      {"X Y   ", {"X", "Y"}},
      {"X  Y", {"X", " Y"}},
      {"X   Y", {"X", " ", "Y"}},
      {"X    Y", {"X", " ", " Y"}},
      {"X     Y", {"X", " ", " ", "Y"}},
      {"X\tY", {"X\tY"}},
      {"\tX Y\t", {"\tX", "Y\t"}},
      {"X Y Z", {"X", "Y", "Z"}},
      {" X", {" X"}},  // a blank at the word start belongs to the word
      {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const Case& c : cases) {
    ArgumentTable table;
    SplitCommandTail(c.tail, table);
    EXPECT_EQ(table.word_count, static_cast<int>(c.words.size())) << '"' << c.tail << '"';
    // Looks at all ten slots, so that a word stored beyond the expected ones would show.
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      const std::string expected = slot <= static_cast<int>(c.words.size()) ? c.words[slot - 1] : "";
      EXPECT_EQ(table.slots[slot], expected) << '"' << c.tail << "\" slot " << slot;
    }
  }
}

TEST(JoinArguments, JoinsWithSingleBlanks) {
  const char* argv[] = {"velshorn", "in.ans", "out dir/x", ""};
  // The blank inside "out dir/x" looks like a joining one here, and the empty last argument leaves
  // a trailing blank.
  EXPECT_EQ(JoinArguments(4, argv), "in.ans out dir/x ");
  EXPECT_EQ(JoinArguments(1, argv), "");
}

TEST(HostCommand, RefusedWord) {
  struct Case {
    std::vector<const char*> argv;
    int word;
  };
  // Where two rules apply, the order shows: " " before "x y" gives 1, while "week 2.ans" among
  // four words gives 3. An empty third word still counts as a word.
  const std::vector<Case> cases = {
      {{"velshorn"}, 0},
      {{"velshorn", "in.ans", "out.rpt"}, 0},
      {{"velshorn", "week 2.ans", "out.rpt"}, 1},
      {{"velshorn", "in.ans", "my report"}, 2},
      {{"velshorn", " ", "x y"}, 1},
      {{"velshorn", "tab\there", "out.rpt"}, 0},  // only 0x20 is a blank
      {{"velshorn", "a.ans", "b.ans", "c.ans"}, 3},
      {{"velshorn", "in.ans", "out.rpt", ""}, 3},
      {{"velshorn", "week 2.ans", "out.rpt", "x", "y"}, 3},
  };
  for (const Case& c : cases) {
    // The vectors end without a null pointer, so argc alone bounds the reading.
    const HostCommand command = ReadHostCommand(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(RefusedWord(command), c.word) << (c.argv.size() > 1 ? c.argv[1] : "");
  }
  const char* argv[] = {"velshorn", "in.ans", "out dir/x"};
  EXPECT_EQ(ReadHostCommand(3, argv).tail, "in.ans out dir/x");
}

TEST(LoneOption, ExactlySoAndAlone) {
  struct Case {
    std::vector<const char*> argv;
    LoneOption option;
  };
  // The whole word must match, so other capitals or a trailing blank make it no option, as does a
  // second word.
  const std::vector<Case> cases = {
      {{"velshorn", "--help"}, LoneOption::kHelp},
      {{"velshorn", "--version"}, LoneOption::kVersion},
      {{"velshorn"}, LoneOption::kNone},
      {{"velshorn", "--help", "out.rpt"}, LoneOption::kNone},
      {{"velshorn", "--HELP"}, LoneOption::kNone},
      {{"velshorn", "-h"}, LoneOption::kNone},
      {{"velshorn", "--version "}, LoneOption::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLoneOption(static_cast<int>(c.argv.size()), c.argv.data()), c.option)
        << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

}  // namespace
}  // namespace velshorn::driver
