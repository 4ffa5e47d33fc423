#include "answers/line_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers/scan_pass.h"

namespace velshorn::answers {
namespace {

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
  EXPECT_EQ(none.FirstStamp, "");
  EXPECT_EQ(none.LastStamp, "");
  EXPECT_TRUE(none.StampPending);

  StampRange one;
  ScanStep("03/04/91 10:00 only one here", one);
  EXPECT_EQ(one.FirstStamp, "03/04/91 10:00 ");
  EXPECT_EQ(one.LastStamp, one.FirstStamp);
  EXPECT_FALSE(one.StampPending);

  StampRange order;  // not compared as dates: the later line wins even if earlier
  for (const char* line : {"12/31/99 late", "x", "01/01/80 early", "A:x"}) ScanStep(line, order);
  EXPECT_EQ(order.FirstStamp, "12/31/99 late");
  EXPECT_EQ(order.LastStamp, "01/01/80 early");
}

}  // namespace
}  // namespace velshorn::answers
