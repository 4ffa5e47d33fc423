#include "screen/terminal_painter.h"

#include <algorithm>

#include "screen/cp437.h"

namespace velshorn::screen {

namespace {

int AnsiColour(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

// Under NO_COLOR cells that differ only in colour look the same.
unsigned char Effective(unsigned char colour, bool use_colour) {
  return use_colour ? colour : static_cast<unsigned char>((colour & 0x80) | 0x07);
}

void AppendNumber(int n, std::string& out) { out += std::to_string(n); }

std::size_t DigitCount(int n) { return n < 10 ? 1 : n < 100 ? 2 : 3; }

// The bytes of the cursor move to `row`, `column`: ESC [ row ; column H.
std::size_t CursorPositionLength(int row, int column) { return 4 + DigitCount(row) + DigitCount(column); }

// When the cursor stands on `row` before `column`, the cells between are
// unchanged (the paint went past them), and writing them again in the colour
// in effect takes fewer bytes than a cursor move: writes them, so that the
// cursor reaches `column`. Gives whether it did.
bool RewriteUnchangedRun(TerminalFrame& shown, const ConsoleState& model, int row, int column,
                         bool use_colour, std::string& out) {
  const int from = shown.cursor_column;
  if (shown.cursor_row != row || from < 1 || from >= column || shown.colour < 0) return false;
  const unsigned char colour = Effective(static_cast<unsigned char>(shown.colour), use_colour);
  const std::size_t move = CursorPositionLength(row, column);
  std::size_t bytes = 0;
  for (int c = from; c < column; ++c) {
    const Cell& cell = model.At(row, c);
    if (Effective(cell.colour, use_colour) != colour) return false;
    bytes += Cp437Glyph(cell.character).size();
    if (bytes >= move) return false;
  }
  for (int c = from; c < column; ++c) out += Cp437Glyph(model.At(row, c).character);
  shown.cursor_column = column;
  return true;
}

}  // namespace

std::string SgrFor(unsigned char colour, bool use_colour) {
  std::string sgr = "\x1b[0";
  if (colour & 0x80) sgr += ";5";
  if (use_colour) {
    const int foreground = colour & 0x0F;
    const int background = (colour >> 4) & 0x07;
    sgr += ';';
    AppendNumber(foreground < 8 ? 30 + AnsiColour(foreground) : 90 + AnsiColour(foreground - 8), sgr);
    sgr += ';';
    AppendNumber(40 + AnsiColour(background), sgr);
  }
  sgr += 'm';
  return sgr;
}

void AppendCursorPosition(int row, int column, std::string& out) {
  out += "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(column, out);
  out += 'H';
}

EndPlace PlaceAtEnd(int logical_row, int logical_column, const TerminalSize& size) {
  if (logical_row <= size.rows) {
    return EndPlace{logical_row, std::min({logical_column, kColumns, size.columns}), false};
  }
  return EndPlace{size.rows, 1, true};
}

void AppendEndPlace(const EndPlace& place, std::string& out) {
  AppendCursorPosition(place.row, place.column, out);
  if (place.new_line) out += "\r\n";
}

void PaintFrame(TerminalFrame& shown, const ConsoleState& model, const PaintOptions& options,
                std::string& out) {
  const bool use_colour = options.colour;
  // Not every terminal erases in the current colours: after a clear, every
  // cell is written, blanks too, so that black is drawn and not assumed.
  const bool every_cell =
      !shown.drawn || shown.size.rows != options.size.rows || shown.size.columns != options.size.columns;
  if (every_cell) {
    const unsigned char blank_colour = 0x07;
    out += SgrFor(blank_colour, use_colour);
    out += "\x1b[H\x1b[2J";
    shown.cells.fill(Cell{' ', blank_colour});
    shown.drawn = true;
    shown.cursor_row = 1;
    shown.cursor_column = 1;
    shown.colour = blank_colour;
    shown.size = options.size;
  }
  if (model.bells != shown.bells) {
    out += '\a';
    shown.bells = model.bells;
  }

  const int rows = std::min(kRows, options.size.rows);
  const int columns = std::min(kColumns, options.size.columns);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const Cell& want = model.At(r, c);
      Cell& have = shown.cells[static_cast<std::size_t>((r - 1) * kColumns + (c - 1))];
      const unsigned char colour = Effective(want.colour, use_colour);
      if (!every_cell && have.character == want.character && Effective(have.colour, use_colour) == colour) {
        continue;
      }
      if ((shown.cursor_row != r || shown.cursor_column != c) &&
          !RewriteUnchangedRun(shown, model, r, c, use_colour, out)) {
        AppendCursorPosition(r, c, out);
      }
      if (shown.colour < 0 || Effective(static_cast<unsigned char>(shown.colour), use_colour) != colour) {
        out += SgrFor(want.colour, use_colour);
        shown.colour = want.colour;
      }
      out += Cp437Glyph(want.character);
      have = want;
      shown.cursor_row = r;
      // After the terminal's last column the cursor waits to wrap: not known.
      shown.cursor_column = c < options.size.columns ? c + 1 : 0;
    }
  }
}

}  // namespace velshorn::screen
