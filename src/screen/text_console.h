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
// The buffer a stream output gathers its bytes in: `used` of `size` bytes.
struct StreamBuffer {
  char* bytes = nullptr;
  std::size_t used = 0;
  std::size_t size = 0;
};

class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual bool IsStream() const = 0;
  virtual void Stream(std::string_view bytes) = 0;
  virtual void Changed(const ConsoleState& state) = 0;
  // The buffer Stream appends to, when the output keeps one: the console may
  // put bytes at its end itself, within its room, and move `used` on, as if
  // it had passed them to Stream.
  virtual StreamBuffer* DirectBuffer() { return nullptr; }
  // The stream bytes of one progress row, `row` telling the rows apart. An
  // output that paces its rows may keep only the latest of them for a while.
  virtual void StreamRow(std::uint64_t /*row*/, std::string_view bytes) { Stream(bytes); }
  // Whether rows written in a run may be left out but for the last of it.
  virtual bool PacesRows() const { return false; }
};

// The model with every cell stored, a progress row not yet written included.
ConsoleState& TheConsole();

// Puts the model back to its state at start and sends it to `output`
// (nullptr: the model alone, as in screen mode with nothing drawn).
void ResetConsole(ConsoleOutput* output);

// The seven operations. A line end puts the cursor at column 1 of the next
// row; on row 24, or on row 25 (to row 24), rows 2 to 24 move up, row 24 is
// blanked in the current colour and row 25 stays. Only SetForeground and
// MoveCursor can fail: 5, before anything has changed. In stream mode the
// write operations send their bytes (a line end as CR LF, LF in a text too)
// and leave the model alone; the others act on the model as ever.

// Every cell a blank in the current colour, the cursor at row 1, column 1.
void ClearScreen();

// 0 to 15, or 16 to 31 for the same colours blinking; cells already written
// keep theirs. Any other colour raises 5.
void SetForeground(int colour);

// Row 1 to 25, column 1 to 80; anything else raises 5. Writes nothing.
void MoveCursor(int row, int column);

// The fit rule: an item that does not fit the rest of the row (or is 256
// bytes or more) ends the line first, unless the cursor is at column 1; then
// its bytes go in one by one, wrapping at column 80. An empty text writes
// nothing, not even that line end. In the text, bytes 7 (bell), 9 (tab to
// the next column 1 + 8k, at least one blank), 10 and 13 (line end), 11
// (row 1, column 1), 12 (clear), 28 to 31 (cursor right, left, up, down)
// act instead of showing; every other byte shows as its glyph. In stream
// mode the fit rule counts the stream's own column (tabs to the next stop,
// back to 1 after bytes 10 to 12) and no line end is put in at column 80.
void PutText(std::string_view text);

// The integer form under the fit rule: a blank or "-", the digits without
// leading zeros, a blank; " 0 " for 0, "-32768 " at most.
void PutInteger(std::int16_t value);

// `count` mod 80 blanks, none for a negative count, wrapping like any
// character, without the fit rule.
void PutBlanks(std::int16_t count);

// A line end; after a text that ended in column 80 it leaves no empty row.
void EndLine();

}  // namespace velshorn::screen
