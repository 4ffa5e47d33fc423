// Drawing as a pure function: from what the terminal shows and what the
// model holds, the bytes that bring the terminal there (ECMA-48 cursor moves,
// SGR colours, UTF-8 glyphs), writing only the cells that differ, and the
// unchanged ones between them where that is shorter than a cursor move.
#pragma once

#include <array>
#include <string>

#include "screen/text_console.h"

namespace velshorn::screen {

struct TerminalSize {
  int rows = kRows;
  int columns = kColumns;
};

// What the terminal is known to show.
struct TerminalFrame {
  std::array<Cell, kRows * kColumns> cells{};
  bool drawn = false;  // cleared once by us; the cells are then known
  int cursor_row = 0;  // where the next glyph lands; 0: not known
  int cursor_column = 0;
  int colour = -1;  // colour byte of the SGR in effect; -1: not known
  int bells = 0;    // bells of the model already sounded
  TerminalSize size;
};

struct PaintOptions {
  bool colour = true;  // false when NO_COLOR asks for none
  TerminalSize size;
};

// Appends to `out` what brings the terminal from `shown` to `model`, and
// makes `shown` the new state. The first paint clears the whole terminal
// and then writes every cell that fits it, blanks included, since a terminal
// may erase in colours of its own; so does one after the terminal changed
// its size. Cells outside a smaller terminal are not drawn.
void PaintFrame(TerminalFrame& shown, const ConsoleState& model, const PaintOptions& options,
                std::string& out);

// SGR for a colour byte: PC colour numbers to ANSI (blue and red bits
// swapped), bright colours as 90-97, blink as 5.
std::string SgrFor(unsigned char colour, bool use_colour);

void AppendCursorPosition(int row, int column, std::string& out);

// Where the terminal's cursor goes when the console ends: at the logical
// cursor when its row lies within the terminal; else on the terminal's last
// row, followed by CR LF, so that what comes next (the shell's prompt) starts
// on a line of its own below everything drawn.
struct EndPlace {
  int row = 1;
  int column = 1;
  bool new_line = false;
};
EndPlace PlaceAtEnd(int logical_row, int logical_column, const TerminalSize& size);
void AppendEndPlace(const EndPlace& place, std::string& out);

inline constexpr const char* kHideCursor = "\x1b[?25l";
inline constexpr const char* kShowCursor = "\x1b[?25h";
inline constexpr const char* kResetSgr = "\x1b[0m";

}  // namespace velshorn::screen
