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
  const Cell& At(int r, int c) const {
    return cells[static_cast<std::size_t>((r - 1) * kColumns + (c - 1))];
  }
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

// A progress row in one call, exactly the series
//   [SetForeground(count_colour)] MoveCursor(row, count_column) PutInteger(count) EndLine()
//   [SetForeground(label_colour)] MoveCursor(row, label_column) PutText(label) EndLine()
// (a colour of kKeepColour sets none). A pass shows one for every line, so the
// usual case is done with a few stores; any other goes through the series.
void PutCountedLabel(int row, int count_column, std::int16_t count, int count_colour,
                     int label_column, std::string_view label, int label_colour);

}  // namespace velshorn::screen
