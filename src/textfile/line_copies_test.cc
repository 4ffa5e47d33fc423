#include "textfile/line_copies.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/line_marks.h"

namespace velshorn::textfile {
namespace {

using namespace std::string_literals;

std::string Repeat(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<std::string> Lines(std::initializer_list<std::pair<std::size_t, std::string>> runs) {
  std::vector<std::string> lines;
  for (const auto& [times, line] : runs) lines.insert(lines.end(), times, line);
  return lines;
}

struct Copied {
  std::vector<std::string> lines;
  std::size_t next = 0;
  bool usual_next = false;
  bool operator==(const Copied&) const = default;
};

void PrintTo(const Copied& copied, std::ostream* out) {
  *out << "next " << copied.next << (copied.usual_next ? ", usual next" : "") << ", lines:";
  for (const std::string& line : copied.lines) *out << " [" << ::testing::PrintToString(line) << "]";
}

using Copy = CopiedRun (*)(const unsigned char*, std::size_t, std::size_t, LineCopies&);

std::vector<Copy> WaysOfCopying() {
  std::vector<Copy> ways = {line_copies_detail::CopyWithSse2, CopyWholeLines};
  if (line_marks_detail::HasAvx2()) ways.push_back(line_copies_detail::CopyWithAvx2);
  if (line_marks_detail::HasAvx512()) ways.push_back(line_copies_detail::CopyWithAvx512);
  return ways;
}

// Copies from `from` to the end of `block`, with slack after it that is
// not to be read as the block's, and checks that each copy has its CR LF.
Copied CopyFrom(Copy copy, const std::string& block, std::size_t from = 0) {
  std::string stored = block + std::string(LineView::kSlack, '\r');
  auto copies = std::make_unique<LineCopies>();
  const CopiedRun run =
      copy(reinterpret_cast<const unsigned char*>(stored.data()), from, block.size(), *copies);
  Copied copied{{}, run.next, run.usual_next};
  std::size_t begin = 0;
  for (std::size_t k = 0; k < run.lines; ++k) {
    const std::size_t end = copies->ends[k];
    copied.lines.emplace_back(reinterpret_cast<const char*>(copies->bytes) + begin, end - begin);
    EXPECT_EQ(copies->bytes[end], '\r');
    EXPECT_EQ(copies->bytes[end + 1], '\n');
    begin = end + 2;
  }
  return copied;
}

struct CopyCase {
  const char* name;
  std::string block;
  Copied copied;
};

TEST(LineCopies, TakesWhatTheFullRulesReadAlikeWhateverFollows) {
  const std::string longest(kLongestLine, 'x');
  const std::string near_longest(kLongestLine - 128, 'n');
  constexpr std::size_t kUsual = kUsualLinesBeforeMarking;
  const std::vector<CopyCase> cases = {
      {"NULs dropped", "a\0b\r\n\0\0c\r\nz"s, {{"ab", "c"}, 10, false}},
      {"CR alone ends a line", "a\rb\rz", {{"a", "b"}, 4, false}},
      {"LF and a CR right after it are data", "a\n\rb\r\nz", {{"a\n\rb"}, 6, false}},
      {"a NUL between LF and CR: the CR ends", "a\n\0\rb\r\nz"s, {{"a\n", "b"}, 7, false}},
      {"CR at the line's start ends it", "\r\n\rz", {{"", ""}, 3, false}},
      {"stops where the next byte is not there", "a\0\r\nb\0\r"s, {{"a"}, 4, false}},
      {"stops at a line running to the end", "a\0\r\nbcd"s, {{"a"}, 4, false}},
      {"stops at a NUL as the last byte", "a\0\r\nb\0"s, {{"a"}, 4, false}},
      {"stops at a Ctrl-Z in a line", "a\r\nb\x1a\r\nc\r\nz", {{"a"}, 3, false}},
      {"stops at a Ctrl-Z right after the CR", "a\rb\r\x1az", {{"a"}, 2, false}},
      {"a line after CR LF may begin with Ctrl-Z", "a\r\n\x1a\r\n", {{"a"}, 3, false}},
      {"nothing to copy", "", {{}, 0, false}},
      {"NULs do not count to the limit",
       std::string(300, '\0') + near_longest + "\0\r\nz"s,
       {{near_longest}, near_longest.size() + 303, false}},
      // The full rules read a line close to the limit, and fail one over it.
      {"the longest line is left to the full rules", "a\r" + longest + "\r\nz", {{"a"}, 2, false}},
      {"so is one a byte longer", "a\r" + longest + "y\r\nz", {{"a"}, 2, false}},
      {"a few usual lines in a row end a run",
       "x\0\r\n"s + Repeat("u\r\n", kUsual + 1) + "v\0\r\n"s,
       {Lines({{1, "x"}, {kUsual, "u"}}), 4 + 3 * kUsual, true}},
      {"fewer are copied on",
       "x\0\r\n"s + Repeat("u\r\n", kUsual - 1) + "v\0\r\nz"s,
       {Lines({{1, "x"}, {kUsual - 1, "u"}, {1, "v"}}), 8 + 3 * (kUsual - 1), false}},
      {"usual lines first", Repeat("u\r\n", kUsual + 1), {Lines({{kUsual, "u"}}), 3 * kUsual, true}},
      {"a long line with a NUL far from its end is no usual one",
       "x\0"s + std::string(100, 'y') + "\r\n" + Repeat("u\r\n", kUsual - 1) + Repeat("v\0\r\n"s, 20) + "z",
       {Lines({{1, "x" + std::string(100, 'y')}, {kUsual - 1, "u"}, {20, "v"}}), 104 + 3 * (kUsual - 1) + 80,
        false}},
      {"nor is a long line with a CR alone as its end",
       "x\0\r\n"s + Repeat("u\r\n", kUsual - 1) + std::string(100, 'y') + "\r" + Repeat("u\r\n", kUsual - 1) +
           Repeat("v\0\r\n"s, 20) + "z",
       {Lines({{1, "x"}, {kUsual - 1, "u"}, {1, std::string(100, 'y')}, {kUsual - 1, "u"}, {20, "v"}}),
        4 + 6 * (kUsual - 1) + 101 + 80, false}},
      // The next 64 bytes after the usual lines hold a Ctrl-Z.
      {"usual lines counted on where a Ctrl-Z comes near",
       Repeat("v\0\r\n"s, 15) + Repeat("u\r\n", kUsual + 1) + "w\0\r\n\x1a"s + std::string(60, 'z'),
       {Lines({{15, "v"}, {kUsual, "u"}}), 60 + 3 * kUsual, true}},
  };
  for (const Copy copy : WaysOfCopying()) {
    for (const CopyCase& c : cases) EXPECT_EQ(CopyFrom(copy, c.block), c.copied) << c.name;
    EXPECT_EQ(CopyFrom(copy, "skip\rab\0\rz"s, 5), (Copied{{"ab"}, 9, false})) << "from a line start inside";
  }
}

TEST(LineCopies, RunsStopWhenFull) {
  for (const Copy copy : WaysOfCopying()) {
    // The shortest copies, as many as the list holds.
    const Copied shortest = CopyFrom(copy, Repeat("\0\r"s, LineCopies::kRunLines + 10));
    EXPECT_EQ(shortest.lines.size(), LineCopies::kRunBytes / 2);
    EXPECT_EQ(shortest.next, LineCopies::kRunBytes);
    // The same ending in CR LF, over 16 of them in each 64 bytes.
    const Copied shortest_with_lf = CopyFrom(copy, Repeat("\0\r\n"s, LineCopies::kRunLines + 10));
    EXPECT_EQ(shortest_with_lf.lines.size(), LineCopies::kRunBytes / 2);
    EXPECT_EQ(shortest_with_lf.next, 3 * LineCopies::kRunBytes / 2);
    // A run that comes to kRunBytes exactly at a line's end ends there.
    const std::size_t to_full = (LineCopies::kRunBytes - 2) / 3;
    const Copied exactly_full = CopyFrom(copy, "\0\r\n"s + Repeat("x\0\r\n"s, to_full + 10) + "z");
    EXPECT_EQ(exactly_full.lines.size(), to_full + 1);
    const std::string line(1000, 'w');
    const Copied by_bytes = CopyFrom(copy, Repeat(line + "\0\r"s, 20));
    // Lines are begun while the copies hold fewer than kRunBytes.
    EXPECT_EQ(by_bytes.lines.size(), (LineCopies::kRunBytes + 1001) / 1002);
    // The fullest run: its last line begun just short of kRunBytes and
    // about as long as a copy may be (a sanitized build sees a store past
    // the room).
    const std::string long_line(kLongestLine - 64, 'l');
    const std::size_t short_lines = (LineCopies::kRunBytes - 1) / 3;
    const Copied fullest = CopyFrom(copy, Repeat("x\0\r"s, short_lines) + long_line + "\0\rz"s);
    ASSERT_EQ(fullest.lines.size(), short_lines + 1);
    EXPECT_EQ(fullest.lines.back(), long_line);
    // A run that fills on a few usual lines in a row ends on them.
    const std::size_t before_usual = (LineCopies::kRunBytes - 3 * kUsualLinesBeforeMarking) / 3 + 1;
    const Copied usual_last =
        CopyFrom(copy, Repeat("x\0\r\n"s, before_usual) + Repeat("u\r\n", kUsualLinesBeforeMarking + 1) +
                           std::string(64, 'z'));
    EXPECT_EQ(usual_last.lines.size(), before_usual + kUsualLinesBeforeMarking);
    EXPECT_TRUE(usual_last.usual_next);
  }
}

// The lines read from `bytes` by the reader, which follows the full rules.
std::vector<std::string> ReadByTheReader(const std::string& bytes, const velshorn::testing::TempDir& dir) {
  const std::string path = dir / "lines.txt";
  velshorn::testing::WriteFile(path, bytes);
  OpenForReading(path, 1, 8192);
  std::vector<std::string> lines;
  while (AtEnd(1) == kFalse) lines.push_back(ReadLine(1));
  CloseChannels({1});
  return lines;
}

// Whatever bytes come after a block, the reader gives the lines copied
// first, and then what it gives from where the copies end. The second mix
// is of short lines with NULs and LFs in them and no Ctrl-Z, as a dense
// file of them has, in blocks long enough for many runs of 64 bytes; the
// third of lines that go on over 64 bytes and more; the fourth of long runs
// of CRs and LFs in turn, whose CRs end lines or not by how the run begins;
// the fifth of lines so short that many share each 64 bytes.
TEST(LineCopies, CopiesAreTheReadersLinesOnRandomBlocks) {
  const velshorn::testing::TempDir dir;
  std::mt19937 random(2026);
  struct Mix {
    std::string alphabet;
    std::size_t longest_block;
    int rounds;
  };
  const std::vector<Mix> mixes = {{"ab:;\r\r\n\n\0\0\x1a"s, 200, 600},
                                  {"abcdefA:;  \r\r\r\r\n\n\n\0\0"s, 3000, 300},
                                  {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\r\n\0"s, 3000, 300},
                                  {"\r\n\r\n\r\n\r\n\r\n\r\na\0"s, 3000, 300},
                                  {"\r\n\r\n\0\0a"s, 3000, 300}};
  for (const Mix& mix : mixes) {
    const auto random_bytes = [&](std::size_t most) {
      std::string bytes(random() % (most + 1), ' ');
      for (char& c : bytes) c = mix.alphabet[random() % mix.alphabet.size()];
      return bytes;
    };
    for (int round = 0; round < mix.rounds; ++round) {
      const std::string block = random_bytes(mix.longest_block);
      const Copied copied = CopyFrom(CopyWholeLines, block);
      for (const Copy copy : WaysOfCopying()) ASSERT_EQ(CopyFrom(copy, block), copied);
      for (int ending = 0; ending < 2; ++ending) {
        const std::string after = random_bytes(8);
        const std::vector<std::string> whole = ReadByTheReader(block + after, dir);
        const std::vector<std::string> rest = ReadByTheReader(block.substr(copied.next) + after, dir);
        std::vector<std::string> joined = copied.lines;
        joined.insert(joined.end(), rest.begin(), rest.end());
        ASSERT_EQ(joined, whole) << ::testing::PrintToString(block) << " then "
                                 << ::testing::PrintToString(after);
      }
    }
  }
}

// The copies of every way are those of the SSE2 way, and the reader's
// lines, for a line of every length up to two windows and more, begun where
// a window begins (after a CR alone) or inside one (after lines ending in
// CR LF), with each way it can end, in blocks that stop at each byte near
// that end.
TEST(LineCopies, LinesEndingAtEveryPlaceInTheirWindows) {
  const velshorn::testing::TempDir dir;
  const std::vector<std::string> before = {"", "\0\r"s, "x\0\r\n"s, Repeat("x\0\r\n"s, 15)};
  // A CR after an LF is data; a Ctrl-Z after the end stops the run.
  const std::vector<std::string> ends = {"\r\n", "\r", "\r\x1a", "\r\n\x1a", "\n\r\r"};
  for (const std::string& lines_before : before) {
    for (std::size_t length = 0; length <= 140; ++length) {
      for (const std::string& end : ends) {
        const std::string block = lines_before + std::string(length, 'a') + end + "b\0\r\nc\0\r"s;
        for (std::size_t fill = lines_before.size() + length; fill <= block.size(); ++fill) {
          const std::string cut = block.substr(0, fill);
          const Copied copied = CopyFrom(line_copies_detail::CopyWithSse2, cut);
          for (const Copy copy : WaysOfCopying())
            ASSERT_EQ(CopyFrom(copy, cut), copied) << ::testing::PrintToString(cut);
        }
        const Copied copied = CopyFrom(CopyWholeLines, block);
        std::vector<std::string> joined = copied.lines;
        const std::vector<std::string> rest = ReadByTheReader(block.substr(copied.next), dir);
        joined.insert(joined.end(), rest.begin(), rest.end());
        ASSERT_EQ(joined, ReadByTheReader(block, dir)) << ::testing::PrintToString(block);
      }
    }
  }
}

// Where a run stops among the lines of a window: after usual lines in a
// row that began before the window (in the one before, or in a long line
// followed through windows), where it comes to its size at a line's end
// with a few bytes to spare or none, and in windows that take 16, 17 and
// more lines. Every way stops at the line the SSE2 way stops at.
TEST(LineCopies, RunsStopAtTheSameLineAcrossWindows) {
  // What follows the lines keeps 64 bytes ahead of every window.
  const std::string kTail(128, 'z');
  std::vector<std::string> blocks;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    blocks.push_back("x\0\r\n"s + std::string(shift, 'y') + "\r\n" + Repeat("a\r\n", 6) + kTail);
    blocks.push_back("x\0\r\n"s + std::string(shift, 'y') + "\r\nb\0\r\n"s + Repeat("a\r\n", 6) + kTail);
  }
  for (std::size_t length = 60; length <= 140; ++length)
    blocks.push_back("x\0\r\n"s + std::string(length, 'l') + "\r\n" + Repeat("a\r\n", 5) + kTail);
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::size_t lines = LineCopies::kRunBytes / 3 + 10;
    blocks.push_back(std::string(shift, 'a') + "\0\r\n"s + Repeat("x\0\r\n"s, lines) + kTail);
    blocks.push_back(std::string(shift, 'a') + "\0\r\n"s + Repeat("x\0\r\n"s, lines - 40) +
                     Repeat("u\r\n", 60));
  }
  for (std::size_t many = 14; many <= 22; ++many)
    blocks.push_back(Repeat("\0\r\n"s, many) + "\0\ry\0\r\n"s + Repeat("\0\r"s, 30));
  // Long enough that the windows take the run's last lines.
  blocks.push_back(Repeat("\0\r"s, LineCopies::kRunLines + 64));
  blocks.push_back(Repeat("\0\r\n"s, LineCopies::kRunLines + 64));
  for (const std::string& block : blocks) {
    const Copied copied = CopyFrom(line_copies_detail::CopyWithSse2, block);
    for (const Copy copy : WaysOfCopying())
      ASSERT_EQ(CopyFrom(copy, block), copied) << ::testing::PrintToString(block.substr(0, 200));
  }
}

}  // namespace
}  // namespace velshorn::textfile
