// The PC colour text screen as a plain model: 25 rows of 80 cells, a
// logical cursor and the current colours. Every operation changes the model
// at once; an output behind it shows the model on a terminal, or takes the
// written bytes as a stream when standard output is not a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velshorn::screen {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kWindowBottom = 24;  // rows 1 to 24 scroll; row 25 never does

struct Cell {
  unsigned char character = ' ';
  unsigned char colour = 0x07;
  bool operator==(const Cell&) const = default;
};

struct ConsoleState {
  std::array<Cell, kRows * kColumns> cells{};
  int row = 1;
  int column = 1;  // 81: the row is full, the next character goes to the next row
  int foreground = 7;
  int background = 0;
  int bells = 0;          // bells sounded and not yet passed to the terminal
  bool cleared = false;   // a ClearScreen has happened
  int stream_column = 1;  // column count of the stream in stream mode

  Cell& At(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * kColumns + (c - 1))]; }
  const Cell& At(int r, int c) const { return cells[static_cast<std::size_t>((r - 1) * kColumns + (c - 1))]; }
  unsigned char ColourByte() const {
    return static_cast<unsigned char>((foreground % 16) + 16 * background + (foreground >= 16 ? 128 : 0));
  }
};

// Where the console's results go. The console calls `Changed` now and then
// as operations change the model (every few hundred of them), and `Stream`
// with the bytes of the write operations in stream mode.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual bool IsStream() const = 0;
  virtual void Stream(std::string_view bytes) = 0;
  virtual void Changed(const ConsoleState& state) = 0;
};

ConsoleState& TheConsole();

// Puts the model back to its state at start and sends it to `output`
// (nullptr: the model alone, as in screen mode with nothing drawn).
void ResetConsole(ConsoleOutput* output);

void ClearScreen();
void SetForeground(int colour);
void MoveCursor(int row, int column);
void PutText(std::string_view text);
void PutInteger(std::int16_t value);
void PutBlanks(std::int16_t count);
void EndLine();

constexpr int kKeepColour = -1;

namespace console_detail {

// A progress row whose cells are not stored yet. A pass shows one for every
// line and only the last before a repaint is ever seen, so its cells are
// stored when something reads the model or another operation comes. A count
// whose form is shorter than the pending one stores the pending one first,
// so the cells come out as if every row had been written.
struct PendingRow {
  bool active = false;
  int repeats_left = 0;   // calls that may repeat the row before the output hears of it
  std::uint64_t key = 0;  // the places, colours and label length asked for
  // Counts in [same_form_low, same_form_low + same_form_span] have the
  // pending count's sign and form length, and may simply replace it.
  int same_form_low = 0;
  unsigned same_form_span = 0;
  int row = 0;
  int count_column = 0;
  int label_column = 0;
  unsigned char count_colour = 0;
  unsigned char label_colour = 0;
  const char* label_source = nullptr;  // the caller's text, to know it again
  std::size_t label_length = 0;
  std::array<char, kColumns> label{};
  std::int16_t count = 0;
  std::size_t form_length = 0;
};
extern PendingRow pending;

inline std::size_t IntegerFormLength(std::int16_t value) {
  const int magnitude = value < 0 ? -static_cast<int>(value) : value;
  const std::size_t digits = magnitude < 10      ? 1
                             : magnitude < 100   ? 2
                             : magnitude < 1000  ? 3
                             : magnitude < 10000 ? 4
                                                 : 5;
  return digits + 2;
}

inline std::uint64_t RowKey(int row, int count_column, int count_colour, int label_column, int label_colour,
                            std::size_t label_length) {
  const auto byte = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(v)); };
  return byte(row) | byte(count_column) << 8 | byte(count_colour + 1) << 16 | byte(label_column) << 24 |
         byte(label_colour + 1) << 32 | static_cast<std::uint64_t>(label_length) << 40;
}

void PutCountedLabelInFull(int row, int count_column, std::int16_t count, int count_colour, int label_column,
                           std::string_view label, int label_colour);

}  // namespace console_detail

// A progress row in one call, exactly the series
//   [SetForeground(count_colour)] MoveCursor(row, count_column) PutInteger(count) EndLine()
//   [SetForeground(label_colour)] MoveCursor(row, label_column) PutText(label) EndLine()
// (a colour of kKeepColour sets none). A pass shows one for every line: the
// same row again with another count only replaces the pending count. The
// label is known again by where it is stored, so it must be text that does
// not change there (a constant, as the screen layouts pass).
inline void PutCountedLabel(int row, int count_column, std::int16_t count, int count_colour, int label_column,
                            std::string_view label, int label_colour) {
  console_detail::PendingRow& p = console_detail::pending;
  if (p.repeats_left > 0 && p.label_source == label.data() &&
      p.key ==
          console_detail::RowKey(row, count_column, count_colour, label_column, label_colour, label.size())) {
    if (static_cast<unsigned>(count - p.same_form_low) <= p.same_form_span) {
      p.count = count;
      --p.repeats_left;
      return;
    }
  }
  console_detail::PutCountedLabelInFull(row, count_column, count, count_colour, label_column, label,
                                        label_colour);
}

}  // namespace velshorn::screen
