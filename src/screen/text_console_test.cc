/*
 * Drives the console through its free functions and compares the shared model's cells, cursor and
 * colours, or the bytes given to a captured stream, with expected values. The model outlives each
 * test, so the fixture resets it to run without an output, and table-driven tests reset it again
 * before each case. The stream tests put a local capture behind the console instead and finish by
 * resetting to no output, so that later tests work on the model alone.
 */
#include "screen/text_console.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "screen/console_model_test.h"
#include "test_support.h"

namespace velshorn::screen {
namespace {

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

class ConsoleModelTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so this runs before every body and no
  // cursor, colour or cell carries over.
  ConsoleModelTest() { ResetConsole(nullptr); }
};

TEST_F(ConsoleModelTest, IntegerForm) {
  struct Case {
    std::int16_t value;
    std::string form;
  };
  // -32768 is the one value whose magnitude does not fit 16 bits, so negating it in the same width
  // would not give its digits.
  const std::vector<Case> cases = {
      {0, " 0 "},  {5, " 5 "},         {-1, "-1 "},         {42, " 42 "},
      {-3, "-3 "}, {32767, " 32767 "}, {-32768, "-32768 "}, {10, " 10 "},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    PutInteger(c.value);
    EXPECT_EQ(RowText(1, 1, static_cast<int>(c.form.size())), c.form) << c.value;
    // The form's length also fixes the cursor: " 32767 " is 7 bytes, so the cursor ends at column
    // 8.
    EXPECT_EQ(Now(), (Cursor{1, 1 + static_cast<int>(c.form.size())})) << c.value;
  }
}

TEST_F(ConsoleModelTest, IntegerThenLineEndOnTheProgressRow) {
  MoveCursor(8, 14);
  // " 10 " fills columns 14 to 17. The " 9 " written later fills only 14 to 16, so column 17 keeps
  // the earlier blank.
  PutInteger(10);
  EndLine();
  MoveCursor(8, 14);
  PutInteger(9);  // the shorter form's trailing blank covers the old last digit
  EndLine();
  EXPECT_EQ(RowText(8, 14, 17), " 9  ");
  EXPECT_EQ(Now(), (Cursor{9, 1}));
}

TEST_F(ConsoleModelTest, FitRule) {
  struct Case {
    const char* name;
    int column;
    std::size_t length;
    Cursor start;  // where the first byte lands
    Cursor end;
  };
  // Column 15 leaves 80 - 15 + 1 = 66 cells, so 66 bytes fit and 67 do not. 256 bytes from row 2
  // fill three rows (240) and 16 cells of row 5, giving column 17; 300 from row 1 leave 60 for row
  // 4.
  const std::vector<Case> cases = {
      {"66 at column 15 fits", 15, 66, {1, 15}, {1, 81}},
      {"67 at column 15 moves down", 15, 67, {2, 1}, {2, 68}},
      {"81 at column 1 wraps", 1, 81, {1, 1}, {2, 2}},
      {"256 at column 2 moves down", 2, 256, {2, 1}, {5, 17}},
      {"300 at column 1 stays", 1, 300, {1, 1}, {4, 61}},
      {"1 at column 81 moves down", 81, 1, {2, 1}, {2, 2}},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    // MoveCursor refuses column 81, so the full-row state is reached by writing 80 blanks.
    if (c.column == 81) {
      PutText(Blanks(80));
    } else {
      MoveCursor(1, c.column);
    }
    PutText(std::string(c.length, 'x'));
    EXPECT_EQ(TheConsole().At(c.start.row, c.start.column).character, 'x') << c.name;
    // A blank just left of the start shows that the text did not begin earlier. Column 1 has no
    // such cell, as At would index into the row before it or ahead of the array.
    if (c.start.column > 1) {
      EXPECT_EQ(TheConsole().At(c.start.row, c.start.column - 1).character, ' ') << c.name;
    }
    EXPECT_EQ(Now(), c.end) << c.name;
  }
}

TEST_F(ConsoleModelTest, LineEndsAndScrolling) {
  MoveCursor(1, 15);
  PutText(std::string(66, 'x'));
  EndLine();  // a text ending in column 80 leaves no empty row
  EXPECT_EQ(Now(), (Cursor{2, 1}));

  PutText(Blanks(80));
  PutText("");  // the empty text at column 81 does nothing
  EXPECT_EQ(Now(), (Cursor{2, 81}));

  ResetConsole(nullptr);
  // Each row is reached by MoveCursor rather than a line end, so filling row 25 scrolls nothing.
  for (int r = 1; r <= kRows; ++r) {
    MoveCursor(r, 1);
    PutText("row " + std::to_string(r));
  }
  SetForeground(12);
  // The line end comes from the middle of row 24, over text written in colour 7, so the blanking
  // must replace both the old characters and their colour.
  MoveCursor(24, 10);
  EndLine();
  EXPECT_EQ(Now(), (Cursor{24, 1}));
  EXPECT_EQ(RowText(1, 1, 6), "row 2 ");
  EXPECT_EQ(RowText(23, 1, 6), "row 24");
  EXPECT_EQ(RowText(24), Blanks(80));
  EXPECT_EQ(TheConsole().At(24, 1).colour, 0x0C);  // blanked in the current colour
  EXPECT_EQ(RowText(25, 1, 6), "row 25");          // row 25 never scrolls

  MoveCursor(25, 3);
  EndLine();  // from row 25: to row 24, and the window scrolls
  EXPECT_EQ(Now(), (Cursor{24, 1}));
  EXPECT_EQ(RowText(1, 1, 6), "row 3 ");
  EXPECT_EQ(RowText(25, 1, 6), "row 25");
}

TEST_F(ConsoleModelTest, BlanksWithoutTheFitRule) {
  struct Case {
    int column;
    std::int16_t count;
    Cursor end;
  };
  // The count is taken mod 80: 80 gives no blanks, 81 gives one, and 32767 = 409 * 80 + 47 gives
  // 47, ending at column 48. Five blanks from column 79 put two on row 1 and three on row 2.
  const std::vector<Case> cases = {
      {14, 1, {1, 15}},    {1, 80, {1, 1}}, {1, 81, {1, 2}},     {1, -1, {1, 1}},
      {1, -32768, {1, 1}}, {79, 5, {2, 4}}, {1, 32767, {1, 48}},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    MoveCursor(1, c.column);
    PutBlanks(c.count);
    EXPECT_EQ(Now(), c.end) << c.column << " " << c.count;
  }
}

TEST_F(ConsoleModelTest, ClearScreenKeepsTheForeground) {
  PutText("something");
  SetForeground(12);
  ClearScreen();
  // Cell equality covers the colour as well, so a blank left in the old 0x07 would fail here.
  for (const Cell& cell : TheConsole().cells) EXPECT_EQ(cell, (Cell{' ', 0x0C}));
  EXPECT_EQ(Now(), (Cursor{1, 1}));
  PutText("A");
  EXPECT_EQ(TheConsole().At(1, 1), (Cell{'A', 0x0C}));
}

TEST_F(ConsoleModelTest, ColoursOfWrittenCells) {
  PutText("a");
  SetForeground(14);  // changes no cell already written
  PutText("b");
  // 26 % 16 is 10, and the blink adds 128, so the cell's colour byte is 0x8A.
  SetForeground(26);  // 16 to 31 blink
  PutText("c");
  EXPECT_EQ(TheConsole().At(1, 1).colour, 0x07);
  EXPECT_EQ(TheConsole().At(1, 2).colour, 0x0E);
  EXPECT_EQ(TheConsole().At(1, 3).colour, 0x8A);
}

TEST_F(ConsoleModelTest, FailuresChangeNothing) {
  SetForeground(11);
  // The far corner is valid, which pins the limits as inclusive before the values just past them
  // are tried.
  MoveCursor(25, 80);
  EXPECT_EQ(Now(), (Cursor{25, 80}));
  MoveCursor(5, 6);
  // A copy by value: a reference to the live model would compare equal to itself whatever the
  // failed calls did.
  const ConsoleState before = TheConsole();
  for (auto [row, column] : std::vector<std::pair<int, int>>{{26, 1}, {0, 1}, {1, 0}, {1, 81}, {-1, -1}}) {
    EXPECT_FAILURE(MoveCursor(row, column), 5);
  }
  EXPECT_FAILURE(SetForeground(32), 5);
  EXPECT_FAILURE(SetForeground(-1), 5);
  EXPECT_EQ(Now(), (Cursor{5, 6}));
  EXPECT_EQ(TheConsole().foreground, 11);
  EXPECT_EQ(TheConsole().cells, before.cells);
}

TEST_F(ConsoleModelTest, Tabs) {
  struct Case {
    int column;
    Cursor end;
  };
  // Stops lie at 1 + 8k. Column 8 needs one blank to reach 9, while column 9 is itself a stop and
  // still moves on to 17. From 73 the next stop is 81, the full-row state.
  const std::vector<Case> cases = {
      {1, {1, 9}}, {2, {1, 9}}, {8, {1, 9}}, {9, {1, 17}}, {73, {1, 81}}, {80, {1, 81}},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    MoveCursor(1, c.column);
    PutText("\t");
    EXPECT_EQ(Now(), c.end) << c.column;
  }
  ResetConsole(nullptr);
  PutText(Blanks(80));
  PutText("\t");  // at column 81 the first blank wraps
  EXPECT_EQ(Now(), (Cursor{2, 9}));
}

TEST_F(ConsoleModelTest, ControlBytes) {
  struct Case {
    const char* name;
    Cursor start;
    std::string text;
    Cursor end;
  };
  const std::vector<Case> cases = {
      {"bell", {3, 3}, "\a", {3, 3}},
      {"line feed", {3, 3}, "\n", {4, 1}},
      {"carriage return", {3, 3}, "\r", {4, 1}},
      {"home", {3, 3}, "\v", {1, 1}},
      {"right", {3, 3}, "\x1c", {3, 4}},
      {"right at the row end", {3, 80}, "\x1c", {4, 1}},
      {"right at the end of row 24", {24, 80}, "\x1c", {24, 80}},
      {"right on row 25", {25, 80}, "\x1c", {25, 80}},
      {"left", {3, 3}, "\x1d", {3, 2}},
      {"left at the row start", {3, 1}, "\x1d", {2, 80}},
      {"left on row 1", {1, 1}, "\x1d", {1, 1}},
      {"left on row 25", {25, 1}, "\x1d", {25, 1}},
      {"up", {3, 3}, "\x1e", {2, 3}},
      {"up on row 1", {1, 3}, "\x1e", {1, 3}},
      {"up on row 25", {25, 3}, "\x1e", {25, 3}},
      {"down", {3, 3}, "\x1f", {4, 3}},
      {"down on row 24", {24, 3}, "\x1f", {24, 3}},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    MoveCursor(c.start.row, c.start.column);
    PutText(c.text);
    EXPECT_EQ(Now(), c.end) << c.name;
    // ASSERT ends the test at the first cell that shows a glyph, where EXPECT could report up to
    // 2000 of them.
    for (const Cell& cell : TheConsole().cells) ASSERT_EQ(cell.character, ' ') << c.name;
  }

  ResetConsole(nullptr);
  PutText("ab\fcd");  // form feed clears as ClearScreen
  EXPECT_EQ(RowText(1, 1, 3), "cd ");
  EXPECT_EQ(TheConsole().bells, 0);
  PutText("\a\a");
  EXPECT_EQ(TheConsole().bells, 2);

  ResetConsole(nullptr);
  // The length is given because the text holds a zero byte, at which a string built from the bare
  // literal would end.
  PutText(std::string("\b\x1b\x00\x7f\x01\x1a", 6));  // shown as glyphs
  EXPECT_EQ(RowText(1, 1, 6), std::string("\b\x1b\x00\x7f\x01\x1a", 6));
  EXPECT_EQ(Now(), (Cursor{1, 7}));

  ResetConsole(nullptr);
  MoveCursor(1, 78);
  // Five bytes do not fit the three cells from column 78, so the line ends first. Counting only
  // "ab" would have left it on row 1.
  PutText("ab\ncd");  // the fit rule counts control bytes too
  EXPECT_EQ(RowText(2, 1, 2), "ab");
  EXPECT_EQ(RowText(3, 1, 2), "cd");
}

TEST(ConsoleStream, BytesAsWritten) {
  CapturedStream out;
  ResetConsole(&out);
  ClearScreen();
  SetForeground(12);
  // This still moves the model's cursor, so a write that wrongly reached the model would show at
  // row 8, column 14, the cell checked at the end.
  MoveCursor(8, 14);  // the model only: nothing in the stream
  PutText("ab\ncd\x1c\x1b[x");
  EndLine();
  // "-5 " and the two blanks after it make the three blanks expected before the last CR LF.
  PutInteger(-5);
  PutBlanks(2);
  PutText("");
  EndLine();
  EXPECT_EQ(out.text, "ab\r\ncd\x1c\x1b[x\r\n-5   \r\n");
  EXPECT_EQ(TheConsole().At(8, 14).character, ' ');  // writes leave the model alone
  ResetConsole(nullptr);
}

TEST(ConsoleStream, FitRuleOnTheStreamsOwnColumn) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string stream;
  };
  const std::string seventy(70, 'x');
  // 81 bytes at column 1 stay whole and leave the column at 82, so "z" needs a line end. A tab
  // counts to column 9, and 72 more bytes reach 81; counted as one byte it would leave room for
  // "d".
  const std::vector<Case> cases = {
      {"no line end at column 80", {std::string(81, 'y'), "z"}, std::string(81, 'y') + "\r\nz"},
      {"does not fit", {seventy, std::string(11, 'b')}, seventy + "\r\n" + std::string(11, 'b')},
      {"fits exactly", {seventy, std::string(10, 'b')}, seventy + std::string(10, 'b')},
      {"a tab goes to the next stop",
       {"\t", std::string(72, 'c'), "d"},
       "\t" + std::string(72, 'c') + "\r\nd"},
      {"LF starts a new column count",
       {seventy + "\n", std::string(20, 'e')},
       seventy + "\r\n" + std::string(20, 'e')},
      {"form feed too", {seventy + "\f", std::string(20, 'e')}, seventy + "\f" + std::string(20, 'e')},
      {"256 bytes or more", {"a", std::string(256, 'f')}, "a\r\n" + std::string(256, 'f')},
  };
  for (const Case& c : cases) {
    CapturedStream out;
    // The reset also puts the stream's column back to 1, so each case counts from a fresh line.
    ResetConsole(&out);
    for (const std::string& text : c.texts) PutText(text);
    EXPECT_EQ(out.text, c.stream) << c.name;
  }
  ResetConsole(nullptr);
}

}  // namespace
}  // namespace velshorn::screen
