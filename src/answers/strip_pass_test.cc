#include "answers/strip_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/text_file.h"

namespace velshorn::answers {
namespace {

using velshorn::testing::ReadFile;
using velshorn::testing::TempDir;
using velshorn::testing::WriteFile;

constexpr int kInput = 1;

// The body the lines give when they are read back from a file and each is
// stripped as the reader gives it. Every line is followed by a line of
// `filler`, bytes the rules look for, so that a look past a line's end that
// is not masked would show. Lines that end in CR LF are views into the read
// buffer; lines that end in a CR alone are read by the full rules into the
// spill.
std::string StripAsRead(const std::vector<std::string>& lines, std::string_view filler = "A:x",
                        std::string_view line_end = "\r\n") {
  TempDir dir;
  std::string input;
  for (const std::string& line : lines) input.append(line).append(line_end).append(filler).append(line_end);
  WriteFile(dir / "in", input);
  textfile::OpenForReading(dir / "in", kInput, 8192);
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  std::string spill;
  for (std::size_t i = 0; textfile::AtEnd(kInput) == textfile::kFalse; ++i) {
    const textfile::LineView line = textfile::ReadLineView(kInput, spill);
    if (i % 2 == 0) StripStep(line);
  }
  textfile::CloseChannels({kInput, kReportChannel});
  return ReadFile(dir / "r");
}

// The body the lines give when they are read back as runs of usual lines
// and stripped a run at a time, by turns whole and up to where the report's
// block may be written out (the rest of that run line by line); lines the
// full rules read are stripped one by one.
std::string StripInRuns(const std::vector<std::string>& lines) {
  TempDir dir;
  std::string input;
  for (const std::string& line : lines) input.append(line).append("\r\n");
  WriteFile(dir / "in", input);
  textfile::OpenForReading(dir / "in", kInput, 8192);
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  std::string spill;
  for (int turn = 0; textfile::AtEnd(kInput) == textfile::kFalse; ++turn) {
    const textfile::UsualLines run = textfile::TakeUsualLines(kInput);
    if (run.empty()) {
      StripStep(textfile::ReadLineView(kInput, spill));
    } else if (turn % 2 == 0) {
      StripLines(run);
    } else {
      for (std::size_t k = StripLinesBeforeWriteOut(run); k < run.size(); ++k) StripStep(run[k]);
    }
  }
  textfile::CloseChannels({kInput, kReportChannel});
  return ReadFile(dir / "r");
}

// The body the lines give as plain texts, each in storage of exactly its
// length, so that a look past its end is a fault under AddressSanitizer.
std::string StripAsText(const std::vector<std::string>& lines) {
  TempDir dir;
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  for (const std::string& line : lines) {
    const std::vector<char> exact(line.begin(), line.end());
    StripStep(std::string_view(exact.data(), exact.size()));
  }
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
  for (const Case& c : cases) {
    EXPECT_EQ(StripAsRead({c.line}), c.body) << '"' << c.line << '"';
    EXPECT_EQ(StripAsRead({c.line}, "A:x", "\r"), c.body) << '"' << c.line << "\" spilled";
    EXPECT_EQ(StripAsText({c.line}), c.body) << '"' << c.line << "\" as a text";
  }
}

// A line view is decided from its first 16 bytes; these lines sit on the
// edges of that: marker runs that reach or pass byte 16, more than one body
// line, stamps with markers, and texts around the length copied at once.
TEST(StripStep, LineViewsSameAsTheRulesOneAfterAnother) {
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
      EXPECT_EQ(StripAsRead({line}, filler), StripAsText({line}))
          << '"' << line << "\" followed by " << filler;
    }
  }
  // Many at a time, so that lines meet the ends of the 8192-byte blocks at
  // every offset.
  std::vector<std::string> many;
  for (int round = 0; round < 400; ++round) {
    for (const std::string& line : lines) many.push_back(line.substr(0, line.size() - round % 3));
  }
  EXPECT_EQ(StripAsRead(many), StripAsText(many));
  EXPECT_EQ(StripAsRead(many, ";x", "\r"), StripAsText(many));

  // In runs, each line followed by the next one: short lines before lines
  // that begin with the bytes the rules look for, and a "/" that is sixth
  // only counting the next line.
  for (const std::string& line : lines) {
    for (const char* next : {"A:x", ":x", ";x", "/x", "  A:x", "\r"}) {
      const std::vector<std::string> pair = {line, next, "12/", "/45/78"};
      EXPECT_EQ(StripInRuns(pair), StripAsText(pair)) << '"' << line << "\" then " << next;
    }
  }
  EXPECT_EQ(StripInRuns(many), StripAsText(many));
}

// Runs made mostly of empty and 1-byte lines, which the report drops but
// for ":" and ";": every byte a line may hold as a line of its own, between
// empty lines, with now and then a line the rules keep.
TEST(StripLines, DenseRunsOfShortLinesSameAsTheRulesOneAfterAnother) {
  std::vector<std::string> lines;
  for (int round = 0; round < 40; ++round) {
    for (int c = 1; c < 256; ++c) {
      if (c == '\r' || c == '\n' || c == 0x1A) continue;
      lines.emplace_back(1, static_cast<char>(c));
      lines.emplace_back();
      lines.emplace_back();
    }
    lines.emplace_back(round % 2 == 0 ? "A:kept" : "12/45/78 stamp");
  }
  EXPECT_EQ(StripInRuns(lines), StripAsText(lines));
}

// A run is stripped before a write-out while each line's body lines are
// sure to fit the room the report's block has left: a line gives three at
// most, none longer than itself, each with CR LF. A line here gives the
// whole three (21 of the 24 bytes its size allows), so a weaker bound lets
// a line through that writes the block out, and a stricter one stops early;
// or nothing, so that the bounds of the lines add up to more than the room
// while the room is still ample.
TEST(StripLinesBeforeWriteOut, StripsWhatIsSureToFitAndNothingReachesTheFile) {
  const std::string three = ":;/ab/";  // a stamp line, then the ":" and ";" rules
  const std::string none = "Q1 ab?";   // no rule keeps it
  const std::string body = ":;/ab/\r\n;/ab/\r\n/ab/\r\n";
  constexpr std::size_t kSureToFit = 3 * (6 + 2);
  const std::vector<std::vector<std::string>> runs = {
      {three, three, three, three, three},
      {none, none, three, none, three, three, none, none, none, three, none, three},
      {none, none, none, none, none, none, none, three, three},
  };
  TempDir dir;
  for (const std::vector<std::string>& lines : runs) {
    std::string input;
    for (const std::string& line : lines) input.append(line).append("\r\n");
    WriteFile(dir / "in", input);
    for (std::size_t room = 0; room <= lines.size() * kSureToFit; ++room) {
      textfile::OpenForReading(dir / "in", kInput, 8192);
      textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
      textfile::WriteText(kReportChannel,
                          std::string(textfile::BytesBeforeWriteOut(kReportChannel) - room, 'x'));
      ASSERT_EQ(textfile::BytesBeforeWriteOut(kReportChannel), room);
      ASSERT_EQ(textfile::AtEnd(kInput), textfile::kFalse);  // the first block is fetched and marked
      const textfile::UsualLines run = textfile::TakeUsualLines(kInput);
      ASSERT_EQ(run.size(), lines.size());

      // Each line asks the room that the lines before it left.
      std::size_t expected = 0;
      std::size_t left = room;
      for (; expected < lines.size() && left >= kSureToFit; ++expected) {
        if (lines[expected] == three) left -= body.size();
      }
      const std::uintmax_t written = std::filesystem::file_size(dir / "r");
      EXPECT_EQ(StripLinesBeforeWriteOut(run), expected) << "room " << room << ", run of " << lines.size();
      EXPECT_EQ(std::filesystem::file_size(dir / "r"), written) << "room " << room;
      EXPECT_EQ(textfile::BytesBeforeWriteOut(kReportChannel), left) << "room " << room;
      textfile::CloseChannels({kInput, kReportChannel});
    }
  }
}

TEST(ReportHeader, ThreeLines) {
  TempDir dir;
  textfile::CreateForWriting(dir / "r", kReportChannel, 8192);
  StampRange range;
  range.first_stamp = "01/02/90 10:00 ";
  range.last_stamp = "12/31/99";
  WriteReportHeader("IN.ANS", range);
  WriteReportHeader("X", StampRange{});
  textfile::CloseChannels({kReportChannel});
  EXPECT_EQ(ReadFile(dir / "r"), "\xFF\r\nIN.ANS - From: 01/02/90 10:00    To: 12/31/99\r\n" +
                                     std::string(53, '\xCD') + "\r\n\xFF\r\nX - From:    To: \r\n" +
                                     std::string(53, '\xCD') + "\r\n");
}

}  // namespace
}  // namespace velshorn::answers
