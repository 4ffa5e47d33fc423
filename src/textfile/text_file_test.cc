#include "textfile/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/fault_files_test.h"

namespace velshorn::textfile {
namespace {

using velshorn::testing::Exists;
using velshorn::testing::ReadFile;
using velshorn::testing::TempDir;
using velshorn::testing::WriteFile;

class TextFileTest : public ::testing::Test {
 protected:
  ~TextFileTest() override {
    try {
      CloseAll();
    } catch (const Failure&) {
    }
  }
  TempDir dir;
};

std::vector<std::string> ReadAllLines(int channel) {
  std::vector<std::string> lines;
  while (AtEnd(channel) == kFalse) lines.push_back(ReadLine(channel));
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<std::string> Lines(std::initializer_list<std::pair<int, std::string>> runs) {
  std::vector<std::string> lines;
  for (const auto& [times, line] : runs) lines.insert(lines.end(), static_cast<std::size_t>(times), line);
  return lines;
}

// Usual lines with irregular ones among them: one alone, then a dense run
// of lines with CR alone as their end, then usual lines again, an LF in
// data, and usual lines to the end.
LineCase IrregularAmongUsualLines() {
  LineCase c{"irregular lines among usual ones", "", {}};
  const auto add = [&c](const std::string& bytes, const std::string& line) {
    c.bytes += bytes;
    c.lines.push_back(line);
  };
  const auto usual = [&add](const char* stem, int count) {
    for (int i = 0; i < count; ++i) add(stem + std::to_string(i) + "\r\n", stem + std::to_string(i));
  };
  usual("u", 30);
  add(std::string("n\0ul\r\n", 6), "nul");
  usual("v", 30);
  for (int i = 0; i < 300; ++i) add("c" + std::to_string(i) + "\r", "c" + std::to_string(i));
  usual("w", 200);
  add("lf\ndata\r\n", "lf\ndata");
  usual("x", 30);
  return c;
}

const std::vector<LineCase>& LineCases() {
  using namespace std::string_literals;
  static const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"only CR LF", "\r\n", {""}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"LF alone is data", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"CR after LF is data", "x\n\r\ny\r\n", {"x\n\r\ny"}},
      {"CR CR LF", "a\r\r\nb\r\n", {"a", "", "b"}},
      {"CR then other byte", "a\rb\r\n", {"a", "b"}},
      {"CR at the very end", "a\r", {"a"}},
      {"bare CRs", "\r\rb", {"", "", "b"}},
      {"NUL dropped", "a\0b\0\r\n\0"s, {"ab", ""}},
      {"NUL after LF run, then CR ends", "\n\0\r\nz"s, {"\n", "z"}},
      {"NULs after an LF run", "a\n\n\0\0\0xy\0\r\n\n\0\n\r"s, {"a\n\nxy", "\n\n\r"}},
      {"NUL runs dropped whole",
       "ab"s + std::string(300, '\0') + "cd\r\n" + std::string(200, '\0'),
       {"abcd", ""}},
      {"Ctrl-Z inside a NUL run",
       "ab"s + std::string(40, '\0') + "\x1a" + std::string(40, '\0') + "cd\r\n",
       {"ab"}},
      {"LF run then CR", "\n\n\rX\r\n", {"\n\n\rX"}},
      {"high bytes kept", "\x80\xAE\xFF\x01\x1B\r\n", {"\x80\xAE\xFF\x01\x1B"}},
      {"other controls kept", "\t\x01\x19\x1B x\r\n\x0B\r\n", {"\t\x01\x19\x1B x", "\x0B"}},
      // More line ends in 64 bytes than are listed at once.
      {"many short lines", Repeat("\r\n", 40) + Repeat("ab\r\n", 30), Lines({{40, ""}, {30, "ab"}})},
      {"Ctrl-Z ends the data",
       "ab\x1a"
       "cd\r\nef\r\n",
       {"ab"}},
      {"Ctrl-Z after a line", "ab\r\n\x1a\r\nzz", {"ab"}},
      {"Ctrl-Z after CR",
       "ab\r\x1a"
       "cd",
       {"ab"}},
      {"Ctrl-Z first",
       "\x1a"
       "abc",
       {}},
      {"CR after LF is data, the next CR ends", "a\n\rb\rc\r\n", {"a\n\rb", "c"}},
      {"NUL between LF and CR", "a\n\0\rb\r\n"s, {"a\n", "b"}},
      {"bare CRs among NULs", "x\0y\rz\0\0\rw\0\r\n\0"s, {"xy", "z", "w", ""}},
      {"LF then Ctrl-Z", "a\nb\x1a\r\n", {"a\nb"}},
      IrregularAmongUsualLines(),
  };
  return cases;
}

// Reads every line, taking the usual lines a buffer at a time on every
// `bulk_every`-th turn and one by one on the others.
std::vector<std::string> ReadInRuns(int channel, int bulk_every) {
  std::vector<std::string> lines;
  std::string spill;
  for (int turn = 0; AtEnd(channel) == kFalse; ++turn) {
    const UsualLines run = turn % bulk_every == 0 ? TakeUsualLines(channel) : UsualLines();
    std::size_t k = 0;
    for (LineView line : run) {
      EXPECT_EQ(line.text(), run[k++].text());
      lines.emplace_back(line);
    }
    if (run.empty()) lines.emplace_back(ReadLineView(channel, spill));
  }
  return lines;
}

TEST_F(TextFileTest, LineRulesOnRealFiles) {
  for (const LineCase& c : LineCases()) {
    const std::string path = dir / "in.txt";
    WriteFile(path, c.bytes);
    for (int buffer : {kDefaultBufferSize, 8192}) {
      OpenForReading(path, 1, buffer);
      EXPECT_EQ(ReadAllLines(1), c.lines) << c.name;
      EXPECT_EQ(AtEnd(1), kTrue) << c.name;
      EXPECT_FAILURE(ReadLine(1), 62);
      EXPECT_EQ(AtEnd(1), kTrue) << c.name;  // the end is sticky
      CloseChannels({1});
    }
  }
}

TEST_F(TextFileTest, LineRulesAcrossEveryBlockBoundary) {
  ScopedFaultFiles fault;
  for (std::size_t piece : {1u, 2u, 3u, 5u, 17u}) {
    fault.files.read_piece = piece;
    for (const LineCase& c : LineCases()) {
      const std::string path = dir / "in.txt";
      WriteFile(path, c.bytes);
      OpenForReading(path, 1, kDefaultBufferSize);
      EXPECT_EQ(ReadAllLines(1), c.lines) << c.name << " in pieces of " << piece;
      CloseChannels({1});
      OpenForReading(path, 1, kDefaultBufferSize);
      EXPECT_EQ(ReadInRuns(1, 2), c.lines) << c.name << " as views, in pieces of " << piece;
      CloseChannels({1});
    }
  }
}

// Regular files are read in blocks of 128 KiB: a line end falls on every
// side of a block's end, and the lines after it must come out the same.
TEST_F(TextFileTest, LinesAroundTheEndOfAReadBlock) {
  const std::string path = dir / "blocks.txt";
  for (std::size_t last : {68u, 69u, 70u, 71u, 72u, 73u}) {
    std::vector<std::string> lines(1310, std::string(98, 'p'));  // 131000 bytes
    lines.push_back(std::string(last, 'q'));
    for (int i = 0; i < 2000; ++i) lines.push_back("after " + std::to_string(i));
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    WriteFile(path, bytes);
    OpenForReading(path, 1, 8192);
    std::vector<std::string> read;
    std::string spill;
    while (AtEnd(1) == kFalse) read.emplace_back(ReadLineView(1, spill));
    EXPECT_EQ(read, lines) << "last line before the block's end: " << last << " bytes";
    CloseChannels({1});
  }
}

// A small file is read in a block of about its size; what is added to it
// after it was opened is read all the same, in further blocks.
TEST_F(TextFileTest, FileThatGrowsAfterOpeningIsReadWhole) {
  const std::string path = dir / "grows.txt";
  WriteFile(path, "first\r\n");
  OpenForReading(path, 1, kDefaultBufferSize);
  std::vector<std::string> lines{"first"};
  std::string bytes = "first\r\n";
  for (int i = 0; i < 1000; ++i) {
    lines.push_back("appended line " + std::to_string(i));
    bytes += lines.back() + "\r\n";
  }
  WriteFile(path, bytes);  // rewritten in place: the open channel reads the new bytes
  EXPECT_EQ(ReadAllLines(1), lines);
}

TEST_F(TextFileTest, UsualLinesTakenAtOnceComeOutAsReadLineGivesThem) {
  std::vector<LineCase> cases = LineCases();
  std::string around_block_end;
  std::vector<std::string> block_lines(1310, std::string(98, 'p'));  // 131000 bytes, then across 128 KiB
  for (int i = 0; i < 2000; ++i)
    block_lines.push_back(i % 7 == 3 ? "bare\rCR" : "after " + std::to_string(i));
  for (const std::string& line : block_lines) around_block_end += line + "\r\n";
  std::vector<std::string> split_lines;
  for (const std::string& line : block_lines) {
    const std::size_t cr = line.find('\r');
    split_lines.push_back(line.substr(0, cr));
    if (cr != std::string::npos) split_lines.push_back(line.substr(cr + 1));
  }
  cases.push_back({"across a read block's end", around_block_end, split_lines});
  const std::string path = dir / "in.txt";
  for (const LineCase& c : cases) {
    for (int bulk_every : {1, 2, 3}) {
      for (int buffer_size : {kDefaultBufferSize, 8192}) {
        WriteFile(path, c.bytes);
        OpenForReading(path, 1, buffer_size);
        EXPECT_EQ(ReadInRuns(1, bulk_every), c.lines) << c.name << ", bulk every " << bulk_every;
        EXPECT_TRUE(TakeUsualLines(1).empty()) << c.name;
        CloseChannels({1});
      }
    }
  }
}

TEST_F(TextFileTest, UsualLinesStopBeforeALineTooLong) {
  const std::string path = dir / "long.txt";
  const std::string longest(kLongestLine, 'x');
  WriteFile(path, "a\r\n" + longest + "\r\n" + longest + "z\r\nafter\r\n");
  OpenForReading(path, 1, 8192);
  ASSERT_EQ(AtEnd(1), kFalse);
  const UsualLines run = TakeUsualLines(1);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0].text(), "a");
  EXPECT_EQ(run[1].text(), longest);
  EXPECT_TRUE(TakeUsualLines(1).empty());
  std::string spill;
  EXPECT_FAILURE(ReadLineView(1, spill), 5);
}

TEST_F(TextFileTest, LongestLine) {
  const std::string path = dir / "long.txt";
  const std::string longest(kLongestLine, 'x');
  WriteFile(path, std::string(300, 'y') + "\r\n" + longest + "\r\n" + longest + "z\r\nafter\r\n");
  OpenForReading(path, 1, 8192);
  EXPECT_EQ(ReadLine(1), std::string(300, 'y'));
  EXPECT_EQ(ReadLine(1), longest);
  EXPECT_FAILURE(ReadLine(1), 5);
  CloseChannels({1});

  // NULs do not count towards the limit: they are not stored.
  WriteFile(path, longest + std::string(10, '\0') + "\r\n");
  OpenForReading(path, 1, 8192);
  EXPECT_EQ(ReadLine(1), longest);
  CloseChannels({1});

  // The same for lines that are not usual, read as views: with NULs, LFs
  // or a CR alone as their end.
  const std::string half(kLongestLine / 2, 'x');
  const std::string with_lf = half + "\n" + std::string(kLongestLine - half.size() - 1, 'x');
  WriteFile(path, half + "\0\0" + half + "\r" + with_lf + "\r" + longest + "\r" + half + "\0" + half + "z\r");
  OpenForReading(path, 1, 8192);
  std::string spill;
  EXPECT_EQ(ReadLineView(1, spill).text(), half + half);
  EXPECT_EQ(ReadLineView(1, spill).text(), with_lf);
  EXPECT_EQ(ReadLineView(1, spill).text(), longest);
  EXPECT_FAILURE(ReadLineView(1, spill), 5);
}

// Runs of NULs longer than a read block (128 KiB) between the halves of a
// line: the line is as long as its other bytes, and a Ctrl-Z in such a run
// still ends the data.
TEST_F(TextFileTest, NulRunsAcrossReadBlocks) {
  const std::string path = dir / "nuls.txt";
  const std::string nuls(300 * 1024, '\0');
  const std::string half(kLongestLine / 2, 'x');
  struct NulCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool too_long;
  };
  const std::vector<NulCase> cases = {
      {"longest line",
       half + nuls + half + nuls + "\r\n" + nuls + "after\r\n",
       {half + half, "after"},
       false},
      {"one byte too long", half + nuls + half + nuls + "y\r\n", {}, true},
      {"only NULs", nuls + nuls, {""}, false},
      {"CR LF in NULs", nuls + "\r\n" + nuls + "\r\n", {"", ""}, false},
      {"LF run then NULs", "a\n\n" + nuls + "\rb\r\n", {"a\n\n", "b"}, false},
      {"Ctrl-Z in NULs", "a" + nuls + "\x1a" + nuls + "b\r\n", {"a"}, false},
  };
  for (const NulCase& c : cases) {
    WriteFile(path, c.bytes);
    for (int buffer : {kDefaultBufferSize, 8192}) {
      OpenForReading(path, 1, buffer);
      if (c.too_long) {
        EXPECT_FAILURE(ReadLine(1), 5);
      } else {
        EXPECT_EQ(ReadAllLines(1), c.lines) << c.name;
        EXPECT_EQ(AtEnd(1), kTrue) << c.name;
      }
      CloseChannels({1});
    }
  }
}

TEST_F(TextFileTest, SecondReadingStartsAgainAndStopsAtTheSameCtrlZ) {
  const std::string path = dir / "in.txt";
  WriteFile(path, "one\r\ntwo\x1athree\r\n");
  OpenForReading(path, 1, kDefaultBufferSize);
  OpenForReading(path, 3, 8192);  // the same file on two reading channels is allowed
  EXPECT_EQ(ReadAllLines(1), (std::vector<std::string>{"one", "two"}));
  CloseChannels({1});
  OpenForReading(path, 1, 8192);
  EXPECT_EQ(ReadAllLines(1), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ReadAllLines(3), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TextFileTest, WrongUseOfChannels) {
  const std::string in = dir / "in.txt";
  WriteFile(in, "x\r\n");
  OpenForReading(in, 1, kDefaultBufferSize);
  CreateForWriting(dir / "out.txt", 2, 8192);
  EXPECT_FAILURE(AtEnd(2), 54);
  EXPECT_FAILURE(ReadLine(2), 62);
  EXPECT_FAILURE(WriteText(1, "x"), 54);
  EXPECT_FAILURE(WriteLine(1, "x"), 54);
  EXPECT_FAILURE(AtEnd(9), 52);
  EXPECT_FAILURE(ReadLine(9), 52);
  EXPECT_FAILURE(WriteLine(9, "x"), 52);
  EXPECT_FAILURE(AtEnd(0), 52);
  CloseChannels({9, 200});  // not open: passed over
}

TEST_F(TextFileTest, WrittenBytesAreExact) {
  const std::string out = dir / "out.txt";
  CreateForWriting(out, 2, 8192);
  const std::string thousand(1000, 'k');
  WriteText(2, thousand);
  WriteLine(2, "");
  WriteLine(2, "\xFF");
  WriteText(2, std::string("a\0\x1a\r\nb", 6));  // every byte stored on a disk file
  CloseChannels({2});
  EXPECT_EQ(ReadFile(out), thousand + "\r\n\xFF\r\n" + std::string("a\0\x1a\r\nb", 6));
}

TEST_F(TextFileTest, OldContentsStayUntilTheFirstBlockGoesOut) {
  const std::string out = dir / "out.txt";
  const std::string old(20000, 'o');
  WriteFile(out, old);
  CreateForWriting(out, 2, 8192);
  EXPECT_EQ(ReadFile(out), old);  // opening does not cut
  WriteText(2, std::string(8192, 'n'));
  EXPECT_EQ(ReadFile(out), old);  // a full buffer is not written yet
  WriteText(2, "!");              // the 8193rd byte brings the first write-out
  EXPECT_EQ(ReadFile(out), std::string(8192, 'n'));
  WriteText(2, "tail");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(out), std::string(8192, 'n') + "!tail");
}

// The cut of the old contents comes just before the first block; when it
// fails the old file stays whole and nothing more goes into it.
TEST_F(TextFileTest, FailedCutLeavesTheOldFileAsItWas) {
  ScopedFaultFiles fault;
  const std::string out = dir / "out.txt";
  std::string old;
  for (int i = 0; old.size() < 60000; ++i) old += "old line " + std::to_string(i) + "\r\n";
  WriteFile(out, old);
  fault.files.truncate_error = EIO;

  CreateForWriting(out, 2, 8192);
  WriteText(2, std::string(8192, 'n'));
  EXPECT_FAILURE(WriteText(2, "!"), 75);
  EXPECT_FALSE(IsOpen(2));  // released: the end writes nothing more
  CloseAll();
  EXPECT_EQ(ReadFile(out), old);
  EXPECT_TRUE(fault.files.write_sizes.empty());

  CreateForWriting(out, 2, 8192);  // the cut at closing, for a short report
  WriteLine(2, "short");
  EXPECT_FAILURE(CloseChannels({2}), 75);
  EXPECT_FALSE(IsOpen(2));
  EXPECT_EQ(ReadFile(out), old);
  EXPECT_TRUE(fault.files.write_sizes.empty());
}

// The cut comes only when the file holds something at the first write-out:
// a new or an empty file is written as it is, and one that something else
// wrote into after the opening is cut all the same. A cut that fails shows
// that it was made.
TEST_F(TextFileTest, OnlyAFileThatHoldsSomethingIsCut) {
  struct Case {
    const char* what;
    bool exists;
    std::string written_after_opening;
    bool cut;
  };
  const Case cases[] = {
      {"a new file", false, "", false},
      {"an empty file", true, "", false},
      {"a new file written into after the opening", false, std::string(20000, 's'), true},
      {"an empty file written into after the opening", true, "s", true},
  };
  const std::string out = dir / "cut.txt";
  for (const Case& c : cases) {
    for (const bool failing_cut : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (failing_cut ? ", the cut failing" : ""));
      ScopedFaultFiles fault;
      if (failing_cut) fault.files.truncate_error = EIO;
      std::filesystem::remove(out);
      if (c.exists) WriteFile(out, "");
      CreateForWriting(out, 2, 8192);
      if (!c.written_after_opening.empty()) WriteFile(out, c.written_after_opening);
      WriteText(2, std::string(8192, 'n'));
      if (c.cut && failing_cut) {
        EXPECT_FAILURE(WriteText(2, "!"), 75);
        CloseAll();
        EXPECT_EQ(ReadFile(out), c.written_after_opening);
        continue;
      }
      WriteText(2, "!");
      CloseChannels({2});
      EXPECT_EQ(ReadFile(out), std::string(8192, 'n') + "!");
    }
  }
}

TEST_F(TextFileTest, ClosingCutsOldContents) {
  const std::string shorter = dir / "shorter.txt";
  WriteFile(shorter, "a much longer old content\r\n");
  CreateForWriting(shorter, 2, 8192);
  WriteLine(2, "new");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(shorter), "new\r\n");

  const std::string untouched = dir / "nothing.txt";
  WriteFile(untouched, "old");
  CreateForWriting(untouched, 2, 8192);
  EXPECT_EQ(ReadFile(untouched), "old");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(untouched), "");  // received nothing: left empty

  const std::string created = dir / "created.txt";
  CreateForWriting(created, 2, 8192);
  EXPECT_TRUE(Exists(created));
  EXPECT_EQ(ReadFile(created), "");
}

TEST_F(TextFileTest, WritesGoOutInWholeBlocks) {
  ScopedFaultFiles fault;
  WriteFile(dir / "out.txt", "an old report");  // cut once, before the first block
  CreateForWriting(dir / "out.txt", 2, 8192);
  for (int i = 0; i < 2000; ++i) WriteLine(2, "0123456789");  // 24,000 bytes
  EXPECT_EQ(fault.files.write_sizes, (std::vector<std::size_t>{8192, 8192}));
  CloseChannels({2});
  EXPECT_EQ(fault.files.write_sizes, (std::vector<std::size_t>{8192, 8192, 24000 - 16384}));
  EXPECT_EQ(fault.files.truncations, 1);
}

TEST_F(TextFileTest, OpeningFailures) {
  const std::string in = dir / "in.txt";
  WriteFile(in, "x\r\n");
  ::mkdir((dir / "sub").c_str(), 0777);
  struct Case {
    std::string name;
    bool writing;
    int failure;
  };
  const std::vector<Case> cases = {
      {"", false, 52},
      {"", true, 52},
      {dir / "a+b", true, 64},
      {dir / "a*b", false, 64},
      {dir / "a?b", true, 64},
      {dir / "a;b", true, 64},
      {dir / "a\x01"
             "b",
       true, 64},
      {dir / "a:b", true, 64},
      {dir / "a|b", true, 64},
      {"C:\\REPORT.TXT", true, 68},
      {"c:x", false, 68},
      {"1:x", true, 64},
      {"C:+", true, 64},  // the forbidden byte comes before the drive
      {dir / std::string(256, 'n'), true, 64},
      {"/" + std::string(4096, 'n'), false, 64},
      {dir / "missing.txt", false, 53},
      {dir / "nodir/x.txt", false, 76},
      {dir / "nodir/x.txt", true, 76},
      {dir / "in.txt/x", true, 76},
      {dir / "sub", false, 75},
      {dir / "sub", true, 75},
      {"PIPE:", false, 68},
      {"pipe:", true, 68},
      {"LPT1:", false, 54},
      {"LPT2:", true, 68},
      {"COM1:", false, 68},
      {"KYBD:", true, 54},
      {"SCRN:", false, 54},
      {"CONS:", false, 54},
  };
  for (const Case& c : cases) {
    if (c.writing) {
      EXPECT_FAILURE(CreateForWriting(c.name, 2, 8192), c.failure);
    } else {
      EXPECT_FAILURE(OpenForReading(c.name, 1, kDefaultBufferSize), c.failure);
    }
    EXPECT_FALSE(IsOpen(1) || IsOpen(2)) << c.name.substr(0, 60);
  }
  EXPECT_FALSE(Exists(dir / "nodir"));
  EXPECT_FALSE(Exists(dir / "missing.txt"));

  EXPECT_FAILURE(OpenForReading(in, 0, kDefaultBufferSize), 52);
  EXPECT_FAILURE(OpenForReading(in, 256, kDefaultBufferSize), 52);
  EXPECT_FAILURE(OpenForReading(in, 1, 0), 5);
  EXPECT_FAILURE(OpenForReading(in, 1, -2), 5);
  OpenForReading(in, 1, kDefaultBufferSize);
  EXPECT_FAILURE(OpenForReading(in, 1, kDefaultBufferSize), 55);
  EXPECT_FAILURE(CreateForWriting(dir / "other.txt", 1, 8192), 55);
  EXPECT_FALSE(Exists(dir / "other.txt"));
}

TEST_F(TextFileTest, OutputNamingTheInputIsRefusedWhateverTheAlias) {
  const std::string in = dir / "in.ans";
  const std::string original = "01/02/90 x\r\nA:keep me\r\n";
  WriteFile(in, original);
  ASSERT_EQ(::symlink(in.c_str(), (dir / "link.ans").c_str()), 0);
  ASSERT_EQ(::link(in.c_str(), (dir / "hard.ans").c_str()), 0);
  OpenForReading(in, 1, 8192);
  for (const std::string& alias :
       std::vector<std::string>{in, dir / "./in.ans", dir / "link.ans", dir / "hard.ans",
                                dir.path() + "\\.\\in.ans", dir.path() + "//sub/../in.ans"}) {
    ::mkdir((dir / "sub").c_str(), 0777);
    EXPECT_FAILURE(CreateForWriting(alias, 2, 8192), 55);
    EXPECT_FALSE(IsOpen(2));
  }
  // Another letter case names another file: it is made beside the input.
  CreateForWriting(dir.path() + "\\In.Ans", 2, 8192);
  WriteLine(2, "report");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(dir / "In.Ans"), "report\r\n");
  EXPECT_EQ(ReadLine(1), "01/02/90 x");
  CloseAll();
  EXPECT_EQ(ReadFile(in), original);
}

TEST_F(TextFileTest, LetterCaseAndSeparators) {
  ::mkdir((dir / "Sub").c_str(), 0777);
  WriteFile(dir / "Sub/Data.Ans", "found\r\n");
  for (const std::string& name :
       std::vector<std::string>{dir / "SUB/DATA.ANS", dir.path() + "\\sub\\data.ans", dir / "Sub/Data.Ans"}) {
    OpenForReading(name, 1, kDefaultBufferSize);
    EXPECT_EQ(ReadLine(1), "found") << name;
    CloseChannels({1});
  }

  // The directories of an output are found ignoring case, its final part is
  // taken as typed: a file of another case is never written.
  CreateForWriting(dir / "SUB/New.Rpt", 2, 8192);
  WriteLine(2, "made");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(dir / "Sub/New.Rpt"), "made\r\n");
  CreateForWriting(dir / "sub/NEW.RPT", 2, 8192);
  WriteLine(2, "second");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(dir / "Sub/New.Rpt"), "made\r\n");
  EXPECT_EQ(ReadFile(dir / "Sub/NEW.RPT"), "second\r\n");
  CreateForWriting(dir / "sub/New.Rpt", 2, 8192);
  WriteLine(2, "again");
  CloseChannels({2});
  EXPECT_EQ(ReadFile(dir / "Sub/New.Rpt"), "again\r\n");

  // Several entries match: the smallest name wins; an exact match always does.
  WriteFile(dir / "a.txt", "lower\r\n");
  WriteFile(dir / "A.TXT", "upper\r\n");
  OpenForReading(dir / "a.Txt", 1, kDefaultBufferSize);
  EXPECT_EQ(ReadLine(1), "upper");
  CloseChannels({1});
  OpenForReading(dir / "a.txt", 1, kDefaultBufferSize);
  EXPECT_EQ(ReadLine(1), "lower");
}

TEST_F(TextFileTest, DiskFullKeepsWhatTheDiskTook) {
  ScopedFaultFiles fault;
  const std::string out = dir / "out.txt";
  WriteFile(out, "old contents");
  CreateForWriting(out, 2, 8192);
  fault.files.write_room = 8192 + 100;  // the second block comes up short
  std::string written;
  int raised = 0;
  try {
    for (int i = 0; i < 3000; ++i) {
      const std::string line = "line " + std::to_string(i);
      WriteLine(2, line);
      written += line + "\r\n";
    }
  } catch (const Failure& failure) {
    raised = failure.number;
  }
  EXPECT_EQ(raised, 61);
  EXPECT_FALSE(IsOpen(2));  // released before the failure
  EXPECT_EQ(ReadFile(out), written.substr(0, 8192 + 100));
  CloseAll();  // nothing left to write
  EXPECT_EQ(ReadFile(out), written.substr(0, 8192 + 100));
}

TEST_F(TextFileTest, DiskFullAtClosingReleasesTheChannel) {
  ScopedFaultFiles fault;
  const std::string out = dir / "out.txt";
  CreateForWriting(out, 2, 8192);
  WriteLine(2, "short");
  for (int error : {ENOSPC, EDQUOT, EFBIG}) {
    fault.files.write_room = 0;
    fault.files.write_full_error = error;
    if (!IsOpen(2)) {
      CreateForWriting(out, 2, 8192);
      WriteLine(2, "short");
    }
    EXPECT_FAILURE(CloseChannels({2}), 61);
    EXPECT_FALSE(IsOpen(2));
  }
}

TEST_F(TextFileTest, HostErrorsWhileReadingWritingAndClosing) {
  ScopedFaultFiles fault;
  const std::string in = dir / "in.txt";
  WriteFile(in, "x\r\n");
  OpenForReading(in, 1, kDefaultBufferSize);
  fault.files.read_error = EIO;
  EXPECT_FAILURE(AtEnd(1), 75);
  EXPECT_TRUE(IsOpen(1));  // stays open for the end to close
  fault.files.read_error = 0;

  const std::string out = dir / "out.txt";
  CreateForWriting(out, 2, 8192);
  WriteText(2, std::string(8192, 'a'));
  fault.files.write_error = EIO;
  EXPECT_FAILURE(WriteText(2, "b"), 75);
  EXPECT_TRUE(IsOpen(2));
  fault.files.write_error = 0;
  WriteText(2, "c");
  CloseChannels({2});  // the refused block is not offered again
  EXPECT_EQ(ReadFile(out), "c");

  CreateForWriting(out, 2, 8192);
  fault.files.close_error = EIO;
  EXPECT_FAILURE(CloseChannels({2}), 75);
  EXPECT_FALSE(IsOpen(2));
}

// A directory that is there but cannot be listed gives the failure of its
// error; one that is missing is left for the opening to report.
TEST_F(TextFileTest, DirectoryThatCannotBeListed) {
  ScopedFaultFiles fault;
  ::mkdir((dir / "Sub").c_str(), 0777);
  WriteFile(dir / "Sub/In.Ans", "x\r\n");
  struct Case {
    int error;
    int reading;
    int writing;
  };
  for (const Case& c : {Case{EACCES, 75, 75}, Case{EMFILE, 53, 67}, Case{ENFILE, 53, 67}, Case{ENOMEM, 7, 7},
                        Case{EIO, 53, 67}, Case{ENOENT, 76, 76}}) {
    SCOPED_TRACE(c.error);
    fault.files.list_error = c.error;
    EXPECT_FAILURE(OpenForReading(dir / "sub/In.Ans", 1, kDefaultBufferSize), c.reading);
    EXPECT_FAILURE(CreateForWriting(dir / "sub/New.Rpt", 2, 8192), c.writing);
    EXPECT_FALSE(IsOpen(1) || IsOpen(2));
  }
  EXPECT_FALSE(Exists(dir / "Sub/New.Rpt"));
  OpenForReading(dir / "Sub/In.Ans", 1, kDefaultBufferSize);  // as typed: no listing needed
  EXPECT_EQ(ReadLine(1), "x");
}

TEST_F(TextFileTest, CloseChannelsClosesTheLastListedFirst) {
  ScopedFaultFiles fault;
  WriteFile(dir / "in.txt", "x");
  OpenForReading(dir / "in.txt", 1, kDefaultBufferSize);
  CreateForWriting(dir / "out.txt", 2, 8192);
  fault.files.closed.clear();
  CloseChannels({1, 2});
  ASSERT_EQ(fault.files.closed.size(), 2u);
  EXPECT_GT(fault.files.closed[0], fault.files.closed[1]);  // channel 2 was opened last
}

TEST_F(TextFileTest, CharacterDevices) {
  CreateForWriting("/dev/null", 2, 8192);
  WriteLine(2, "gone");
  CloseChannels({2});

  CreateForWriting("/dev/full", 2, 8192);
  EXPECT_FAILURE(WriteLine(2, "x"), 57);
  EXPECT_FALSE(IsOpen(2));

  OpenForReading("/dev/null", 1, 8192);
  EXPECT_EQ(AtEnd(1), kTrue);
}

// Standard input and output stand in for the keyboard and the screen.
class StandardStreamTest : public TextFileTest {
 protected:
  void Redirect(int which, const std::string& path, int flags) {
    saved_[which] = ::dup(which);
    const int fd = ::open(path.c_str(), flags, 0666);
    ::dup2(fd, which);
    ::close(fd);
  }
  void Redirect(int which, int fd) {
    saved_[which] = ::dup(which);
    ::dup2(fd, which);
    ::close(fd);
  }
  void Restore(int which) {
    ::dup2(saved_[which], which);
    ::close(saved_[which]);
  }
  // Standard input from a pipe that holds `bytes` and then ends.
  void InputFromPipe(const std::string& bytes) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    Redirect(0, ends[0]);
  }
  int saved_[2] = {-1, -1};
};

int typing_begun = 0;
int typing_ended = 0;

TEST_F(TextFileTest, NoDescriptorLeftForTheStandardStreams) {
  ScopedFaultFiles fault;
  for (int error : {EMFILE, ENFILE}) {
    fault.files.duplicate_error = error;
    EXPECT_FAILURE(OpenForReading("KYBD:", 1, kDefaultBufferSize), 53);
    EXPECT_FAILURE(CreateForWriting("SCRN:", 2, kDefaultBufferSize), 67);
    EXPECT_FAILURE(CreateForWriting("CONS:", 2, kDefaultBufferSize), 67);
  }
  fault.files.duplicate_error = EBADF;  // a standard stream that was closed
  EXPECT_FAILURE(OpenForReading("KYBD:", 1, kDefaultBufferSize), 68);
  EXPECT_FALSE(IsOpen(1) || IsOpen(2));
}

// A file on standard input is read as a disk file, CR LF and Ctrl-Z alike,
// and read again from the copy of what the first reading took.
TEST_F(StandardStreamTest, KeyboardFromAFileReadsItAsADiskFile) {
  WriteFile(dir / "keys", "first\r\nsecond\r\n\x1athird\r\n");
  Redirect(0, dir / "keys", O_RDONLY);
  for (const char* name : {"kybd:", "kybd:"}) {
    OpenForReading(name, 1, kDefaultBufferSize);
    EXPECT_EQ(ReadAllLines(1), (std::vector<std::string>{"first", "second"}));
    CloseChannels({1});
  }
  // Another name is another input: standard input has nothing left for it.
  OpenForReading("KYBD:anything", 1, kDefaultBufferSize);
  EXPECT_EQ(AtEnd(1), kTrue);
  CloseAll();
  Restore(0);
}

// A pipe gives its bytes once: every later opening of the same name reads
// the copy of the first reading, by the same rules, whatever its buffer.
TEST_F(StandardStreamTest, KeyboardFromAPipeIsReadAgainFromItsCopy) {
  InputFromPipe(
      "one\r\ntwo\n\r\nthree\r\n\x1a"
      "after");
  for (int buffer : {kDefaultBufferSize, 8192, 1}) {
    OpenForReading("KYBD:", 1, buffer);
    EXPECT_EQ(ReadAllLines(1), (std::vector<std::string>{"one", "two\n\r\nthree"})) << buffer;
    CloseChannels({1});
  }
  CloseAll();  // the copy goes too
  Restore(0);
}

TEST_F(StandardStreamTest, CopyThatCannotBeWrittenConcernsNoFile) {
  struct Case {
    int error, failure;
  };
  for (const Case c : {Case{ENOSPC, 61}, Case{EDQUOT, 61}, Case{EIO, 75}}) {
    InputFromPipe("a\r\nb\r\n");
    ScopedFaultFiles fault;
    OpenForReading("KYBD:", 1, kDefaultBufferSize);
    fault.files.write_room = 0;
    fault.files.write_full_error = c.error;
    Failure raised{0, {}};
    try {
      AtEnd(1);
    } catch (const Failure& failure) {
      raised = failure;
    }
    EXPECT_EQ(raised.number, c.failure) << c.error;
    EXPECT_EQ(raised.file, kPrivateCopy);
    EXPECT_TRUE(IsOpen(1));  // closed by the end, as after any reading failure
    CloseAll();
    Restore(0);
  }
}

// On a terminal, KYBD: is a keyboard: a byte at a time, nothing taken after a
// CR, the LF that Enter gives ends a line too, and Ctrl-D at the start of a
// line ends the text. The typing guards run once around it.
TEST_F(StandardStreamTest, KeyboardOnATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios settings;
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  settings.c_iflag &= static_cast<tcflag_t>(~ICRNL);          // a CR typed stays a CR
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ISIG));  // Ctrl-Z as a byte, no signal
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
  const std::string typed = "A:one\ntwo\rX\n\x1a\n\x04";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  Redirect(0, terminal);
  typing_begun = typing_ended = 0;
  FileHooks hooks;
  hooks.typing_begins = [] { ++typing_begun; };
  hooks.typing_ends = [] { ++typing_ended; };
  SetFileHooks(hooks);

  const std::vector<std::string> lines = {"A:one", "two", "X", "\x1a"};
  OpenForReading("KYBD:", 1, 8192);
  EXPECT_EQ(typing_begun, 1);
  EXPECT_EQ(ReadAllLines(1), lines);
  EXPECT_EQ(typing_ended, 1) << "at Ctrl-D";
  CloseChannels({1});
  OpenForReading("KYBD:", 1, 8192);  // typed once: the copy, by the same rules
  EXPECT_EQ(ReadAllLines(1), lines);
  CloseAll();
  EXPECT_EQ(typing_begun, 1);
  EXPECT_EQ(typing_ended, 1);
  SetFileHooks({});
  Restore(0);
  ::close(master);
}

// A failure raised on a channel says which, so that it can be reported under
// the name of that channel's file.
TEST_F(TextFileTest, FailuresSayTheirChannel) {
  const auto file_of = [](const auto& operation) {
    try {
      operation();
    } catch (const Failure& failure) {
      return failure.file;
    }
    return -99;
  };
  EXPECT_EQ(file_of([&] { OpenForReading(dir / "missing.ans", 1, kDefaultBufferSize); }), 1);
  EXPECT_EQ(file_of([&] { CreateForWriting(dir / "nodir/out.rpt", 2, 8192); }), 2);
  EXPECT_EQ(file_of([&] { CreateForWriting("", 3, 8192); }), 3);
  WriteFile(dir / "in.ans", "x\r\n" + std::string(40000, 'x') + "\r\n");
  OpenForReading(dir / "in.ans", 1, kDefaultBufferSize);
  ReadLine(1);
  EXPECT_EQ(file_of([&] { ReadLine(1); }), 1);
  CreateForWriting(dir / "out.rpt", 2, 8192);
  ScopedFaultFiles fault;
  fault.files.write_room = 0;
  EXPECT_EQ(file_of([&] { WriteText(2, std::string(9000, 'a')); }), 2);
  EXPECT_EQ(file_of([&] { AtEnd(2); }), 2);  // 52: no longer open
  EXPECT_EQ(file_of([&] { TakeUsualLines(2); }), 2);
  CreateForWriting(dir / "out2.rpt", 4, 8192);
  EXPECT_EQ(file_of([&] { TakeUsualLines(4); }), 4);  // 62: a writing channel
}

TEST_F(StandardStreamTest, ScreenWritesStandardOutput) {
  Redirect(1, dir / "screen", O_WRONLY | O_CREAT | O_TRUNC);
  CreateForWriting("SCRN:", 2, 8192);
  WriteLine(2, "to the screen\x1a!");
  CloseChannels({2});
  CreateForWriting("cons:", 2, 8192);
  WriteText(2, "more");
  CloseChannels({2});
  Restore(1);
  EXPECT_EQ(ReadFile(dir / "screen"), "to the screen!\r\nmore");
}

}  // namespace
}  // namespace velshorn::textfile
