/*
 * Checks the line rules on small tables of texts, then the scan that builds on them. ScanStep is
 * first tested alone against stamps written out by hand. It then serves as the reference for
 * ScanLines: the same temporary file is read once line by line and once in runs, and both readings
 * must leave equal StampRange values.
 */
#include "answers/line_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/scan_pass.h"
#include "test_support.h"
#include "textfile/text_file.h"

namespace velshorn::answers {
namespace {

// "1/2/89" has the six bytes needed but a digit at index 2, while a leading blank moves both
// slashes of " 12/31/89" one place too far. "ab/cd/" passes because digits are not asked for.
TEST(LineRules, DateStampLines) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"12/31/89 23:59 entry", true},
      {"1/2/89", false},
      {"ab/cd/", true},
      {"12/31", false},
      {"", false},
      {"::/::/x", true},
      {" 12/31/89", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(IsDateStampLine(line), expected) << line;
}

TEST(LineRules, StampPrefixAndTrim) {
  EXPECT_EQ(StampPrefix("12/31/89"), "12/31/89");
  EXPECT_EQ(StampPrefix(std::string(40, 'x')), std::string(15, 'x'));
  EXPECT_EQ(TrimLeadingBlanks("  A:x"), "A:x");
  EXPECT_EQ(TrimLeadingBlanks("\tA:x"), "\tA:x");
  EXPECT_EQ(TrimLeadingBlanks("   "), "");
}

// The second argument is a set of bytes, not a prefix: "A:Apple" also loses the A of Apple, and
// ":A:A::x" is stripped down to "x" although it does not start with "A:".
TEST(LineRules, StripLeadingSet) {
  struct Case {
    std::string text, set, expected;
  };
  const std::vector<Case> cases = {
      {"A:yes", "A:", "yes"}, {"A: yes", "A:", " yes"}, {"A:Apple", "A:", "pple"},
      {"A:", "A:", ""},       {"a:x", "A:", "a:x"},     {"::;x", ":", ";x"},
      {"", ":", ""},          {":A:A::x", "A:", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripLeadingSet(c.text, c.set), c.expected) << c.text;
}

TEST(ScanStep, StampsInFileOrder) {
  StampRange none;
  for (const char* line : {"text", "", "A:yes"}) ScanStep(line, none);
  EXPECT_EQ(none.first_stamp, "");
  EXPECT_EQ(none.last_stamp, "");
  EXPECT_TRUE(none.stamp_pending);

  StampRange one;
  // The stamp keeps 15 bytes: eight of date, a blank, five of time and the blank after it, hence
  // the trailing blank expected below.
  ScanStep("03/04/91 10:00 only one here", one);
  EXPECT_EQ(one.first_stamp, "03/04/91 10:00 ");
  EXPECT_EQ(one.last_stamp, one.first_stamp);
  EXPECT_FALSE(one.stamp_pending);

  StampRange order;  // not compared as dates: the later line wins even if earlier
  for (const char* line : {"12/31/99 late", "x", "01/01/80 early", "A:x"}) ScanStep(line, order);
  EXPECT_EQ(order.first_stamp, "12/31/99 late");
  EXPECT_EQ(order.last_stamp, "01/01/80 early");
}

// The scan of runs of lines as the reader gives them leaves the same range
// as the step on every line: stamps at either end of a run, in its middle,
// in lines read by the full rules between runs, or none.
TEST(ScanStep, RunsOfLinesGiveTheSameRange) {
  // Entries are joined with CR LF but split again by the reader's own rules, so they need not
  // match the lines read: the bare CR in the last file ends a line, and "01/02/03 after a bare CR"
  // becomes a stamp line of its own.
  const std::vector<std::vector<std::string>> files = {
      {},
      {"text", "A:yes", ""},
      {"03/04/91 only one", "x"},
      {"x", "y", "12/31/99 last line"},
      {"01/01/80 first", "a", "02/02/82 middle", "b", "03/03/83 end"},
      {"ab/", "de/gh", "12/", "xx/yy/ short stamp"},                      // short lines hold no stamp
      {"a\nb", "04/04/84 after LF", "c\r01/02/03 after a bare CR", "z"},  // lines the full rules read
  };
  velshorn::testing::TempDir dir;
  for (const std::vector<std::string>& lines : files) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    for (int repeat : {1, 3000}) {  // 3000 times: runs across read blocks
      std::string all;
      // The file with "x", "y" and a last stamp line takes 26 bytes a copy, so 3000 copies make
      // 78,000 bytes, far more than the 8192-byte buffer.
      for (int i = 0; i < repeat; ++i) all += bytes;
      velshorn::testing::WriteFile(dir / "in", all);
      textfile::OpenForReading(dir / "in", 1, 8192);
      StampRange by_step;
      while (textfile::AtEnd(1) == textfile::kFalse) ScanStep(textfile::ReadLine(1), by_step);
      textfile::CloseChannels({1});
      textfile::OpenForReading(dir / "in", 1, 8192);
      StampRange by_runs;
      std::string spill;
      while (textfile::AtEnd(1) == textfile::kFalse) {
        const textfile::UsualLines run = textfile::TakeUsualLines(1);
        // An empty run leaves the range as it was, so no check is needed before this call.
        ScanLines(run, by_runs);
        // An empty run before the end means the next line is not a usual one. Reading it singly
        // moves the channel on; without this the loop would not end.
        if (run.empty()) ScanStep(textfile::ReadLineView(1, spill), by_runs);
      }
      textfile::CloseChannels({1});
      const std::string name = lines.empty() ? "no lines" : lines.front();
      EXPECT_EQ(by_runs.first_stamp, by_step.first_stamp) << name;
      EXPECT_EQ(by_runs.last_stamp, by_step.last_stamp) << name;
      EXPECT_EQ(by_runs.stamp_pending, by_step.stamp_pending) << name;
    }
  }
}

}  // namespace
}  // namespace velshorn::answers
