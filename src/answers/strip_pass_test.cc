#include "answers/strip_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/text_file.h"

namespace velshorn::answers {
namespace {

using velshorn::testing::ReadFile;
using velshorn::testing::TempDir;

// The line followed by the slack a line view has, filled with bytes the
// rules look for, so that a look past the line's end would show.
std::string WithSlack(const std::string& line, std::string_view filler) {
  std::string padded = line;
  while (padded.size() < line.size() + textfile::kLineViewSlack) padded += filler;
  return padded;
}

using Step = void (*)(std::string_view);

// Runs a strip step on the lines and gives what the body holds.
std::string Strip(const std::vector<std::string>& lines, Step step = StripStep,
                  std::string_view filler = "A:x") {
  TempDir dir;
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  for (const std::string& line : lines) step(std::string_view(WithSlack(line, filler).data(), line.size()));
  textfile::CloseChannels({kReportChannel});
  return ReadFile(dir / "r");
}

TEST(StripStep, WorkedExamples) {
  struct Case {
    std::string line, body;
  };
  const std::vector<Case> cases = {
      {"A:yes", "yes\r\n"},
      {"A: yes", " yes\r\n"},
      {"A:Apple", "pple\r\n"},
      {"A:", "\r\n"},
      {"  A:yes", "yes\r\n"},
      {" A:yes", ""},
      {"   A:yes", ""},
      {"a:yes", ""},
      {"A:;x", ";x\r\nx\r\n"},
      {"::x", "x\r\n"},
      {";;note", "note\r\n"},
      {"12/31/89 23:59 entry", "12/31/89 23:59 entry\r\n"},
      {":;/ab/x", ":;/ab/x\r\n;/ab/x\r\n/ab/x\r\n"},
      {"  A:;:x", ";:x\r\n:x\r\n"},  // rule 4 never follows rule 5
      {"", ""},
      {"other text", ""},
      {" :x", ""},
      {" ;x", ""},
      {"\tA:x", ""},
      {"A", ""},
      {":", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Strip({c.line}), c.body) << '"' << c.line << '"';
}

// The step decides from a line's first 16 bytes; these lines sit on the
// edges of that: marker runs that reach or pass byte 16, more than one body
// line, stamps with markers, and texts around the length copied at once.
TEST(StripStep, SameAsTheRulesOneAfterAnother) {
  std::vector<std::string> lines = {
      "",
      "A",
      "A:",
      ":",
      ";",
      "  A:",
      "  A:;",
      "A:;x",
      "::;x",
      ";;;",
      "A:/x/y",
      ":2/45/7",
      ";;/45/x",
      "12/45/78",
      "1/2/3/4/5",
      "12/4",
      "  A:12/45",
      std::string(15, ':') + "x",
      std::string(16, ':'),
      std::string(16, ':') + "x",
      std::string(20, ';') + "x",
      "A:" + std::string(13, 'A') + "x",
      "A:" + std::string(14, 'A') + "x",
      "  A:" + std::string(12, ':') + "x",
      "  A:" + std::string(11, ':') + "x",
      "A:" + std::string(14, ':') + ";",
      "A:" + std::string(13, ':') + ";x",
  };
  for (std::size_t length : {0, 1, 58, 59, 60, 61, 62, 63, 64, 200}) {
    const std::string text(length, 'x');
    for (const char* marker : {"A:", "  A:", ":", ";", "01/02/90 ", ""}) lines.push_back(marker + text);
  }
  for (const char* filler : {"A:x", ":x", ";x", "/", "  A:x", "A:;"}) {
    for (const std::string& line : lines) {
      EXPECT_EQ(Strip({line}, StripStep, filler), Strip({line}, StripStepByTheRules))
          << '"' << line << "\" followed by " << filler;
    }
  }
  // Many at a time, so that lines meet the ends of the 8192-byte blocks at
  // every offset.
  std::vector<std::string> many;
  for (int round = 0; round < 400; ++round) {
    for (const std::string& line : lines) many.push_back(line.substr(0, line.size() - round % 3));
  }
  EXPECT_EQ(Strip(many), Strip(many, StripStepByTheRules));
}

TEST(ReportHeader, ThreeLines) {
  TempDir dir;
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  StampRange range;
  range.FirstStamp = "01/02/90 10:00 ";
  range.LastStamp = "12/31/99";
  WriteReportHeader("IN.ANS", range);
  WriteReportHeader("X", StampRange{});
  textfile::CloseChannels({kReportChannel});
  EXPECT_EQ(ReadFile(dir / "r"), "\xFF\r\nIN.ANS - From: 01/02/90 10:00    To: 12/31/99\r\n" +
                                     std::string(53, '\xCD') + "\r\n\xFF\r\nX - From:    To: \r\n" +
                                     std::string(53, '\xCD') + "\r\n");
}

}  // namespace
}  // namespace velshorn::answers
