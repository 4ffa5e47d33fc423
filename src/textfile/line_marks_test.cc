#include "textfile/line_marks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velshorn::textfile {
namespace {

using namespace std::string_literals;

struct Marks {
  UsualStretch stretch;
  std::vector<std::uint32_t> crs;
  bool operator==(const Marks&) const = default;
};

// The usual lines from `from` on, found one byte at a time.
Marks MarksByHand(const std::string& block, std::size_t from) {
  Marks marks{{from, 0}, {}};
  std::size_t at = from;
  for (;;) {
    std::size_t end = at;
    while (end < block.size() && block[end] != '\r' && block[end] != '\n' && block[end] != '\0' &&
           block[end] != '\x1a') {
      ++end;
    }
    if (end + 1 >= block.size() || block[end] != '\r' || block[end + 1] != '\n') return marks;
    marks.crs.push_back(static_cast<std::uint32_t>(end));
    at = end + 2;
    marks.stretch = {at, marks.crs.size()};
  }
}

using Mark = UsualStretch (*)(const unsigned char*, std::size_t, std::size_t, std::uint32_t*);

// Marks the block from `from` with its slack holding `slack` again and again; only the
// entries of the lines it gives count.
Marks MarksBy(Mark mark, const std::string& block, std::size_t from, const std::string& slack) {
  std::string stored = block;
  while (stored.size() < block.size() + kMarkSlack) stored += slack;
  std::vector<std::uint32_t> list((block.size() - from) / 2 + 1 + kMarkListSlack, 0xFFFFFFFF);
  Marks marks;
  marks.stretch =
      mark(reinterpret_cast<const unsigned char*>(stored.data()), from, block.size(), list.data());
  marks.crs.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(marks.stretch.lines));
  return marks;
}

std::vector<Mark> WaysOfMarking() {
  std::vector<Mark> ways = {line_marks_detail::MarkWithSse2, MarkUsualLines};
  if (line_marks_detail::HasAvx2()) ways.push_back(line_marks_detail::MarkWithAvx2);
  if (line_marks_detail::HasAvx512()) ways.push_back(line_marks_detail::MarkWithAvx512);
  return ways;
}

// From the block's start, and from a few places after it, as when a line
// that began in the block before ends there.
void ExpectSameMarks(const std::string& block, const std::string& name) {
  for (std::size_t from : {0, 1, 2, 5, 70}) {
    if (from > block.size()) break;
    const Marks expected = MarksByHand(block, from);
    for (Mark mark : WaysOfMarking()) {
      for (const char* slack : {"\n", "\r", "x", "\r\n", "\nx\r\n"}) {
        EXPECT_EQ(MarksBy(mark, block, from, slack), expected)
            << name << " from " << from << ", slack " << ::testing::PrintToString(std::string(slack));
      }
    }
  }
}

TEST(LineMarks, EdgesOfChunksAndBreaks) {
  std::vector<std::pair<std::string, std::string>> blocks = {
      {"empty", ""},
      {"one CR LF", "\r\n"},
      {"last line open", "a\r\nb"},
      {"CR alone ends the stretch", "a\r\nb\rc\r\n"},
      {"LF alone", "a\r\nb\nc\r\n"},
      {"CR at the fill", "a\r\nb\r"},
      {"NUL", "a\r\nb\0c\r\n"s},
      {"Ctrl-Z", "a\r\n\x1a\r\n"},
      {"tab and other controls", "\t\x01\x1b\r\n\x0b\r\n"},
      {"CR CR LF", "a\r\r\n"},
      {"bare CRs", std::string(150, '\r')},
  };
  std::string short_lines;
  for (int i = 0; i < 60; ++i) short_lines += i % 3 == 0 ? "\r\n" : "y\r\n";
  blocks.emplace_back("short lines", short_lines);
  for (std::size_t cr_at : {62u, 63u, 64u, 127u, 128u}) {
    // A line end across the boundary of two 64-byte chunks, then one more line.
    blocks.emplace_back("CR at " + std::to_string(cr_at), std::string(cr_at, 'z') + "\r\nnext\r\n");
    blocks.emplace_back("break at " + std::to_string(cr_at), std::string(cr_at, 'z') + "\n\r\n");
  }
  for (std::size_t size : {64u, 128u}) {  // the last chunk full
    blocks.emplace_back(std::to_string(size) + " bytes", std::string(size - 5, 'w') + "\r\nw\r\n");
  }
  for (const auto& [name, block] : blocks) ExpectSameMarks(block, name);
}

TEST(LineMarks, RandomBlocks) {
  std::mt19937 random(20261222);
  const std::string alphabet = "aaaaaaaab \r\n\r\n\r\n\t"s + '\0' + '\x1a';
  for (int round = 0; round < 3000; ++round) {
    std::string block(random() % 400, ' ');
    // Mostly usual text, so that the stretch runs long before it breaks.
    const bool usual = round % 2 == 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = alphabet[random() % (usual ? 10 : alphabet.size())];
      if (usual && block[i] == '\r') block[i] = 'a';
      if (usual && block[i] == '\n' && i > 0) block[i - 1] = '\r';
    }
    ExpectSameMarks(block, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace velshorn::textfile
