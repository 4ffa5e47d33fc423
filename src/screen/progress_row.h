// A progress row of the text console: a count and a label on one row, shown
// for every line a pass reads, in the model or straight into the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/text_console.h"

namespace velshorn::screen {

constexpr int kKeepColour = -1;

// The way a run of counts goes: each count one above the one before, or one
// below.
enum class CountStep { kUp, kDown };

// A progress row: a count and a label on one row, which a pass shows for
// every line it reads. Built once, it holds a copy of its label and of the
// bytes it sends in stream mode, and it never changes: every row gets an
// identity of its own at construction, which its copies share, so that rows
// of the same identity are always equal. The console knows the row again by
// that identity and then only replaces the count it has not stored yet.
class ProgressRow {
 public:
  ProgressRow(int row, int count_column, int count_colour, int label_column, std::string_view label,
              int label_colour);

  // Exactly the series
  //   [SetForeground(count_colour)] MoveCursor(row, count_column) PutInteger(count) EndLine()
  //   [SetForeground(label_colour)] MoveCursor(row, label_column) PutText(label) EndLine()
  // (a colour of kKeepColour sets none), with its failures: 5 for a colour
  // or a place out of range, at the operation that would raise it.
  void Show(std::int16_t count) const;

  // Show of each of the `lines` counts after `count`, counting up or down
  // with 16-bit wrapping; gives the last. A stream gets
  // every row; a screen, whose model need only be exact when painted, gets
  // the last of each run of counts whose form has one length, which leaves
  // the same cells: a shorter form leaves the trailing blank of the one
  // before it, and the last of that run wrote the same blank.
  std::int16_t ShowCounts(std::int16_t count, std::size_t lines, CountStep way) const;

 private:
  void ShowInFull(std::int16_t count) const;
  bool PutInStream(std::int16_t count) const;
  void LeaveModelAsStreamed() const;
  std::size_t PutCountsInStream(std::int16_t count, std::size_t lines, CountStep way) const;
  void ShowAsSeries(std::int16_t count) const;

  const std::uint64_t identity_;
  const int row_, count_column_, count_colour_, label_column_, label_colour_;
  const std::string label_;
  // "\r\n", the label, "\r\n": what follows the count in the stream, copied
  // whole; a length of 0 when the label holds a byte that the stream counts
  // otherwise, or does not fit the row.
  struct StreamTail {
    std::array<char, kColumns + 4> bytes{};
    std::size_t length = 0;
  };
  static StreamTail StreamTailOf(std::string_view label);
  const StreamTail stream_tail_;
  // The places and colours are valid, the label fits its row, and no line
  // end scrolls: then the row can be stored without the series.
  const bool usual_;
  const bool label_has_control_;  // the label acts as well as shows
};

}  // namespace velshorn::screen
