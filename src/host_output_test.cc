#include "host_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velshorn {
namespace {

std::string Line(std::string_view name, int number, std::size_t room = 1024) {
  std::vector<char> line(room);
  return std::string(line.data(), FormatFailureLine(name, number, line.data(), room));
}

// What stays of a name in the failure line: printable ASCII and whole valid
// UTF-8 characters; every other byte is one "?".
TEST(FailureLine, NameShowsOnlyPrintableText) {
  struct Case {
    std::string name, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"notes.ans", "notes.ans"},
           {"r\xC3\xA9sum\xC3\xA9.ans", "r\xC3\xA9sum\xC3\xA9.ans"},  // é stays
           {"\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0", "\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0"},
           {"x\xC2\x9B"
            "2Jy.ans",
            "x??2Jy.ans"},                                // CSI as U+009B
           {"\xC2\x80\xC2\x9F\xC2\xA0", "????\xC2\xA0"},  // the first and last C1, then NBSP
           {"a\x9B"
            "b\x80\x9F",
            "a?b??"},                               // raw C1 bytes
           {"\x1B[2J\x01\n\t\x7F", "?[2J????"},     // C0 and DEL
           {"\xFF\xFE\xC0\x80\xC1\xBF", "??????"},  // never in UTF-8, overlong pairs
           {"\xE0\x80\xAF\xED\xA0\x80", "??????"},  // overlong three, a surrogate
           {"\xF4\x90\x80\x80\xF5\x80", "??????"},  // past U+10FFFF
           {"\xE2\x82x\xC3", "??x?"},               // cut short
           {"\xBF\xA9ok", "??ok"},                  // continuations alone
       }) {
    EXPECT_EQ(Line(c.name, 53), "velshorn: " + c.shown + ": File not found (53)\n") << c.shown;
  }
  EXPECT_EQ(Line("", 52), "velshorn: Bad file name or number (52)\n");
  EXPECT_EQ(Line("x", 200), "velshorn: x: Unprintable error (200)\n");
}

TEST(FailureLine, DecimalForms) {
  struct Case {
    unsigned value;
    std::string form;
  };
  for (const Case& c :
       std::vector<Case>{{0, "0"}, {7, "7"}, {10, "10"}, {143, "143"}, {4294967295u, "4294967295"}}) {
    char digits[kLongestDecimal];
    EXPECT_EQ(std::string(digits, FormatDecimal(c.value, digits)), c.form);
  }
}

// A name too long for the room is cut between whole characters; the rest of
// the line is always there.
TEST(FailureLine, LongNameIsCutTheRestKept) {
  const std::string name = std::string(300, 'n') + std::string(100, '\xC3') + "\xC3\xA9";
  for (std::size_t room : {200u, 201u, 300u, 400u}) {
    const std::string line = Line(name, 64, room);
    EXPECT_TRUE(line.starts_with("velshorn: nnn")) << room;
    EXPECT_TRUE(line.ends_with(": Bad file name (64)\n")) << room;
    EXPECT_LE(line.size(), room);
  }
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += "\xC3\xA9";
  const std::string cut = Line(letters, 64, 10 + 128 + 11);  // room for 5.5 letters
  EXPECT_EQ(cut, "velshorn: " + letters.substr(0, 10) + ": Bad file name (64)\n");
}

}  // namespace
}  // namespace velshorn
