#include "screen/terminal_painter.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "screen/cp437.h"

namespace velshorn::screen {
namespace {

const std::string kFirstClear = "\x1b[0;37;40m\x1b[H\x1b[2J";

std::string Paint(TerminalFrame& shown, const ConsoleState& model, PaintOptions options = {}) {
  std::string out;
  PaintFrame(shown, model, options, out);
  return out;
}

ConsoleState Blank() { return ConsoleState{}; }

// A terminal that understands what the painter sends: cursor moves, colours,
// clearing, bells and UTF-8 glyphs, wrapping after its last column. It
// erases to colours of its own, not the current ones.
class TestTerminal {
 public:
  static constexpr const char* kOwnColours = "(erased)";

  explicit TestTerminal(TerminalSize size)
      : size_(size), cells_(static_cast<std::size_t>(size.rows * size.columns)) {}

  void Feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\a') {
        ++bells;
        ++i;
      } else if (bytes[i] == '\x1b') {
        const std::size_t final = bytes.find_first_of("HJm", i + 2);
        ASSERT_NE(final, std::string::npos);
        const std::string sequence = bytes.substr(i, final + 1 - i);
        const std::string params = bytes.substr(i + 2, final - i - 2);
        if (bytes[final] == 'm') {
          sgr_ = sequence;
        } else if (bytes[final] == 'J') {
          for (auto& cell : cells_) cell = {" ", kOwnColours};  // erased in colours of its own
        } else {
          const std::size_t semicolon = params.find(';');
          row_ = params.empty() ? 1 : std::stoi(params.substr(0, semicolon));
          column_ = params.empty() ? 1 : std::stoi(params.substr(semicolon + 1));
        }
        i = final + 1;
      } else {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (column_ > size_.columns) {
          column_ = 1;
          ++row_;
        }
        ASSERT_LE(row_, size_.rows);
        At(row_, column_) = {bytes.substr(i, length), sgr_};
        ++column_;
        i += length;
      }
    }
  }

  // The glyph and the colour sequence a cell was written with.
  std::pair<std::string, std::string>& At(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * size_.columns + (column - 1))];
  }

  int bells = 0;

 private:
  TerminalSize size_;
  std::vector<std::pair<std::string, std::string>> cells_;
  std::string sgr_;
  int row_ = 1, column_ = 1;
};

// Every cell the terminal shows is the model's, glyph and colour.
void ExpectShowsTheModel(TestTerminal& terminal, const ConsoleState& model, TerminalSize size, bool colour) {
  for (int r = 1; r <= std::min(kRows, size.rows); ++r) {
    for (int c = 1; c <= std::min(kColumns, size.columns); ++c) {
      const Cell& cell = model.At(r, c);
      ASSERT_EQ(terminal.At(r, c).first, Cp437Glyph(cell.character)) << r << "," << c;
      ASSERT_EQ(terminal.At(r, c).second, SgrFor(cell.colour, colour)) << r << "," << c;
    }
  }
}

// The first paint clears, then writes every cell, blanks on black too:
// one row after another, a cursor move only where a row begins.
TEST(TerminalPainter, FromABlankFrame) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  model.At(1, 3) = Cell{'A', 0x0E};
  model.At(1, 4) = Cell{0xAE, 0x0E};
  model.At(2, 1) = Cell{'z', 0x07};
  const std::string first = Paint(shown, model);
  EXPECT_TRUE(first.starts_with(kFirstClear + "  \x1b[0;93;40mA\xC2\xAB\x1b[0;37;40m" + std::string(76, ' ') +
                                "\x1b[2;1Hz" + std::string(79, ' ') + "\x1b[3;1H" + std::string(80, ' ') +
                                "\x1b[4;1H"))
      << first.substr(0, 300);
  TestTerminal terminal(TerminalSize{});
  terminal.Feed(first);
  ExpectShowsTheModel(terminal, model, TerminalSize{}, true);
  EXPECT_EQ(Paint(shown, model), "");  // nothing changed, nothing sent
}

TEST(TerminalPainter, OnlyTheCellsThatDiffer) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  for (int c = 1; c <= 20; ++c) model.At(8, c) = Cell{'x', 0x0A};
  Paint(shown, model);

  model.At(8, 15) = Cell{'9', 0x0A};  // one cell: one cell written, after the blanks' colour
  EXPECT_EQ(Paint(shown, model), "\x1b[8;15H\x1b[0;92;40m9");

  model.At(8, 15) = Cell{'8', 0x0A};  // no colour change
  EXPECT_EQ(Paint(shown, model), "\x1b[8;15H8");

  model.At(8, 15) = Cell{'1', 0x0A};
  model.At(8, 16) = Cell{'0', 0x0A};  // neighbours: one cursor move
  EXPECT_EQ(Paint(shown, model), "\x1b[8;15H10");

  model.At(8, 3) = Cell{'x', 0x0C};  // same glyph, other colour
  EXPECT_EQ(Paint(shown, model), "\x1b[8;3H\x1b[0;91;40mx");
}

TEST(TerminalPainter, ColoursAndBlink) {
  struct Case {
    unsigned char colour;
    std::string sgr;
  };
  const std::vector<Case> cases = {
      {0x00, "\x1b[0;30;40m"}, {0x01, "\x1b[0;34;40m"}, {0x02, "\x1b[0;32;40m"}, {0x03, "\x1b[0;36;40m"},
      {0x04, "\x1b[0;31;40m"}, {0x05, "\x1b[0;35;40m"}, {0x06, "\x1b[0;33;40m"}, {0x07, "\x1b[0;37;40m"},
      {0x08, "\x1b[0;90;40m"}, {0x09, "\x1b[0;94;40m"}, {0x0A, "\x1b[0;92;40m"}, {0x0B, "\x1b[0;96;40m"},
      {0x0C, "\x1b[0;91;40m"}, {0x0E, "\x1b[0;93;40m"}, {0x0F, "\x1b[0;97;40m"}, {0x8C, "\x1b[0;5;91;40m"},
      {0x17, "\x1b[0;37;44m"},
  };
  for (const Case& c : cases) EXPECT_EQ(SgrFor(c.colour, true), c.sgr) << int(c.colour);
  EXPECT_EQ(SgrFor(0x0C, false), "\x1b[0m");
  EXPECT_EQ(SgrFor(0x8C, false), "\x1b[0;5m");
}

TEST(TerminalPainter, NoColourSendsNone) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  model.At(1, 1) = Cell{'a', 0x0C};
  PaintOptions plain;
  plain.colour = false;
  const std::string first = Paint(shown, model, plain);
  EXPECT_TRUE(first.starts_with("\x1b[0m\x1b[H\x1b[2Ja" + std::string(79, ' ') + "\x1b[2;1H")) << first;
  EXPECT_EQ(first.find("\x1b[0;"), std::string::npos) << "a colour";
  model.At(1, 1) = Cell{'a', 0x0E};  // a colour alone changes nothing to see
  EXPECT_EQ(Paint(shown, model, plain), "");
}

TEST(TerminalPainter, Glyphs) {
  EXPECT_EQ(Cp437Glyph(0x00), " ");
  EXPECT_EQ(Cp437Glyph(0xFF), " ");
  EXPECT_EQ(Cp437Glyph('A'), "A");
  EXPECT_EQ(Cp437Glyph(0x01), "\u263A");
  EXPECT_EQ(Cp437Glyph(0x1B), "\u2190");
  EXPECT_EQ(Cp437Glyph(0x7F), "\u2302");
  EXPECT_EQ(Cp437Glyph(0xAE), "\u00AB");
  EXPECT_EQ(Cp437Glyph(0xAF), "\u00BB");
  EXPECT_EQ(Cp437Glyph(0xCD), "\u2550");
  EXPECT_EQ(Cp437Glyph(0xE1), "\u00DF");
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(Cp437Glyph(static_cast<unsigned char>(b)).empty()) << b;
}

// A terminal that must get no controls: the line ends stay, no glyph is a
// control byte and none is longer than three bytes.
TEST(TerminalPainter, TerminalGlyphs) {
  EXPECT_EQ(TerminalGlyph('\r'), "\r");
  EXPECT_EQ(TerminalGlyph('\n'), "\n");
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (byte == '\r' || byte == '\n') continue;
    const std::string_view glyph = TerminalGlyph(byte);
    EXPECT_EQ(glyph, Cp437Glyph(byte)) << b;
    EXPECT_LE(glyph.size(), 3u) << b;
    for (const char c : glyph) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << b;
  }
}

TEST(TerminalPainter, SmallerTerminalShowsWhatFits) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  model.At(3, 40) = Cell{'e', 0x07};  // the last column that fits
  model.At(3, 41) = Cell{'f', 0x07};  // beyond the right edge
  model.At(3, 50) = Cell{'g', 0x07};
  model.At(11, 1) = Cell{'h', 0x07};  // below the bottom edge
  model.At(4, 1) = Cell{'i', 0x07};
  PaintOptions small;
  small.size = TerminalSize{10, 40};
  // After the last column the cursor is not known, so the next row moves it.
  const std::string first = Paint(shown, model, small);
  EXPECT_TRUE(first.starts_with(kFirstClear + std::string(40, ' ') + "\x1b[2;1H")) << first.substr(0, 100);
  EXPECT_NE(first.find(std::string(39, ' ') + "e\x1b[4;1Hi"), std::string::npos);
  TestTerminal small_terminal(small.size);  // it fails on a row below its own
  small_terminal.Feed(first);
  ExpectShowsTheModel(small_terminal, model, small.size, true);

  PaintOptions full;  // the terminal grew: cleared and drawn whole again
  TestTerminal terminal(full.size);
  terminal.Feed(Paint(shown, model, full));
  ExpectShowsTheModel(terminal, model, full.size, true);
}

TEST(TerminalPainter, RowEndAndBells) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  model.At(1, 80) = Cell{'a', 0x07};
  model.At(2, 1) = Cell{'b', 0x07};
  model.bells = 1;
  EXPECT_TRUE(Paint(shown, model).starts_with(kFirstClear + "\a" + std::string(79, ' ') + "a\x1b[2;1Hb"));
}

TEST(TerminalPainter, EndPlaceKeepsThePromptOffWhatWasDrawn) {
  struct Case {
    int row, column;
    TerminalSize size;
    std::string bytes;
  };
  const Case cases[] = {
      {9, 1, {25, 80}, "\x1b[9;1H"},     // within the terminal: the logical cursor
      {9, 1, {9, 80}, "\x1b[9;1H"},      // on its last row
      {9, 1, {8, 40}, "\x1b[8;1H\r\n"},  // below it: a line of its own
      {9, 1, {6, 80}, "\x1b[6;1H\r\n"},    {25, 81, {25, 80}, "\x1b[25;80H"},  // a full row: its last column
      {12, 70, {30, 40}, "\x1b[12;40H"},  // cut at a narrower terminal's edge
      {25, 1, {24, 80}, "\x1b[24;1H\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEndPlace(PlaceAtEnd(c.row, c.column, c.size), out);
    EXPECT_EQ(out, c.bytes) << c.row << "," << c.column << " in " << c.size.columns << "x" << c.size.rows;
  }
}

// Between two cells that differ on a row, the unchanged ones are written
// again when that is shorter than the cursor move over them, and only in the
// colour in effect.
TEST(TerminalPainter, ShortUnchangedRunsWrittenAgain) {
  TerminalFrame shown;
  ConsoleState model = Blank();
  const std::string title = "VELSHORN Answer";
  for (std::size_t i = 0; i < title.size(); ++i)
    model.At(2, 1 + static_cast<int>(i)) = Cell{static_cast<unsigned char>(title[i]), 0x07};
  Paint(shown, model);
  for (int c = 1; c <= kColumns; ++c) model.At(2, c) = Cell{' ', 0x07};
  EXPECT_EQ(Paint(shown, model), "\x1b[2;1H" + std::string(title.size(), ' '));
  for (std::size_t i = 0; i < title.size(); ++i)
    model.At(2, 1 + static_cast<int>(i)) = Cell{static_cast<unsigned char>(title[i]), 0x07};
  EXPECT_EQ(Paint(shown, model), "\x1b[2;1HVELSHORN Answer");  // the blank, not ESC[2;10H

  const auto row = [&](const std::string& text, const std::vector<unsigned char>& colours) {
    for (std::size_t i = 0; i < text.size(); ++i)
      model.At(8, 1 + static_cast<int>(i)) = Cell{static_cast<unsigned char>(text[i]), colours[i]};
  };
  struct Case {
    const char* name;
    std::string before, after;
    std::vector<unsigned char> colours;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"one cell between", "xxx", "yxz", {0x0A, 0x0A, 0x0A}, "\x1b[8;1Hyxz"},
      {"five cells", "x     x", "y     z", std::vector<unsigned char>(7, 0x0A), "\x1b[8;1Hy     z"},
      {"six cost as much as the move", "x      x", "y      z", std::vector<unsigned char>(8, 0x0A),
       "\x1b[8;1Hy\x1b[8;8Hz"},
      {"a cell in another colour", "xbx", "ybz", {0x0A, 0x0C, 0x0A}, "\x1b[8;1Hy\x1b[8;3Hz"},
      {"a glyph of three bytes", "x\xCDx", "y\xCDz", {0x0A, 0x0A, 0x0A}, "\x1b[8;1Hy\xE2\x95\x90z"},
  };
  for (const Case& c : cases) {
    row(c.before, c.colours);
    Paint(shown, model);
    row(c.after, c.colours);
    EXPECT_EQ(Paint(shown, model), c.bytes) << c.name;
    row(std::string(c.before.size(), ' '), std::vector<unsigned char>(c.before.size(), 0x07));
    Paint(shown, model);
  }
}

// Frames that change a few cells at random, painted one after another in
// colour and without, on a full and on a small terminal: the terminal shows
// every cell of the model that fits it, in its colour, blanks included.
TEST(TerminalPainter, TheTerminalShowsTheModel) {
  std::mt19937 random(14);
  const unsigned char colours[] = {0x07, 0x0A, 0x0C, 0x0E, 0x8C};
  const unsigned char characters[] = {' ', 'x', 'A', 0xCD, 0x01, 0xAE, '9'};
  for (const bool colour : {true, false}) {
    for (const TerminalSize size : {TerminalSize{}, TerminalSize{10, 40}}) {
      TerminalFrame shown;
      ConsoleState model = Blank();
      PaintOptions options;
      options.colour = colour;
      options.size = size;
      TestTerminal terminal(size);
      for (int frame = 0; frame < 200; ++frame) {
        const int changes = static_cast<int>(random() % 12);
        for (int k = 0; k < changes; ++k) {
          const int row = 1 + static_cast<int>(random() % 3) * 7;  // rows 1, 8 and 15
          const int column = 1 + static_cast<int>(random() % kColumns);
          model.At(row, column) =
              Cell{characters[random() % sizeof characters], colours[random() % sizeof colours]};
        }
        if (random() % 10 == 0) ++model.bells;
        terminal.Feed(Paint(shown, model, options));
        ASSERT_EQ(terminal.bells, model.bells);
        SCOPED_TRACE("frame " + std::to_string(frame));
        ExpectShowsTheModel(terminal, model, size, colour);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace velshorn::screen
