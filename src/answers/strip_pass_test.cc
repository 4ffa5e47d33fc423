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

// Runs the strip step on the lines and gives what the body holds.
std::string Strip(const std::vector<std::string>& lines) {
  TempDir dir;
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  for (const std::string& line : lines) StripStep(line);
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
