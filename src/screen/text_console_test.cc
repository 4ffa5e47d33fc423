#include "screen/text_console.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace velshorn::screen {
namespace {

std::string RowText(int row, int from = 1, int to = kColumns) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(TheConsole().At(row, c).character);
  return text;
}

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

struct Cursor {
  int row, column;
  bool operator==(const Cursor&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cursor& c) {
  return os << "(" << c.row << "," << c.column << ")";
}
Cursor Now() { return {TheConsole().row, TheConsole().column}; }

class ConsoleModelTest : public ::testing::Test {
 protected:
  ConsoleModelTest() { ResetConsole(nullptr); }
};

TEST_F(ConsoleModelTest, IntegerForm) {
  struct Case {
    std::int16_t value;
    std::string form;
  };
  const std::vector<Case> cases = {
      {0, " 0 "},  {5, " 5 "},         {-1, "-1 "},         {42, " 42 "},
      {-3, "-3 "}, {32767, " 32767 "}, {-32768, "-32768 "}, {10, " 10 "},
  };
  for (const Case& c : cases) {
    ResetConsole(nullptr);
    PutInteger(c.value);
    EXPECT_EQ(RowText(1, 1, static_cast<int>(c.form.size())), c.form) << c.value;
    EXPECT_EQ(Now(), (Cursor{1, 1 + static_cast<int>(c.form.size())})) << c.value;
  }
}

TEST_F(ConsoleModelTest, IntegerThenLineEndOnTheProgressRow) {
  MoveCursor(8, 14);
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
    if (c.column == 81) {
      PutText(Blanks(80));
    } else {
      MoveCursor(1, c.column);
    }
    PutText(std::string(c.length, 'x'));
    EXPECT_EQ(TheConsole().At(c.start.row, c.start.column).character, 'x') << c.name;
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
  for (int r = 1; r <= kRows; ++r) {
    MoveCursor(r, 1);
    PutText("row " + std::to_string(r));
  }
  SetForeground(12);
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
  for (const Cell& cell : TheConsole().cells) EXPECT_EQ(cell, (Cell{' ', 0x0C}));
  EXPECT_EQ(Now(), (Cursor{1, 1}));
  PutText("A");
  EXPECT_EQ(TheConsole().At(1, 1), (Cell{'A', 0x0C}));
}

TEST_F(ConsoleModelTest, ColoursOfWrittenCells) {
  PutText("a");
  SetForeground(14);  // changes no cell already written
  PutText("b");
  SetForeground(26);  // 16 to 31 blink
  PutText("c");
  EXPECT_EQ(TheConsole().At(1, 1).colour, 0x07);
  EXPECT_EQ(TheConsole().At(1, 2).colour, 0x0E);
  EXPECT_EQ(TheConsole().At(1, 3).colour, 0x8A);
}

TEST_F(ConsoleModelTest, FailuresChangeNothing) {
  SetForeground(11);
  MoveCursor(25, 80);
  EXPECT_EQ(Now(), (Cursor{25, 80}));
  MoveCursor(5, 6);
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
    for (const Cell& cell : TheConsole().cells) ASSERT_EQ(cell.character, ' ') << c.name;
  }

  ResetConsole(nullptr);
  PutText("ab\fcd");  // form feed clears as ClearScreen
  EXPECT_EQ(RowText(1, 1, 3), "cd ");
  EXPECT_EQ(TheConsole().bells, 0);
  PutText("\a\a");
  EXPECT_EQ(TheConsole().bells, 2);

  ResetConsole(nullptr);
  PutText(std::string("\b\x1b\x00\x7f\x01\x1a", 6));  // shown as glyphs
  EXPECT_EQ(RowText(1, 1, 6), std::string("\b\x1b\x00\x7f\x01\x1a", 6));
  EXPECT_EQ(Now(), (Cursor{1, 7}));

  ResetConsole(nullptr);
  MoveCursor(1, 78);
  PutText("ab\ncd");  // the fit rule counts control bytes too
  EXPECT_EQ(RowText(2, 1, 2), "ab");
  EXPECT_EQ(RowText(3, 1, 2), "cd");
}

// The one-call progress row is the series of six operations, cell for cell.
struct RowCall {
  int row, count_column, count_colour, label_column;
  std::string label;
  int label_colour;
};

void Series(const RowCall& call, std::int16_t count) {
  if (call.count_colour != kKeepColour) SetForeground(call.count_colour);
  MoveCursor(call.row, call.count_column);
  PutInteger(count);
  EndLine();
  if (call.label_colour != kKeepColour) SetForeground(call.label_colour);
  MoveCursor(call.row, call.label_column);
  PutText(call.label);
  EndLine();
}

ProgressRow RowOf(const RowCall& call) {
  return ProgressRow(call.row, call.count_column, call.count_colour, call.label_column, call.label,
                     call.label_colour);
}

void Prepare() {
  SetForeground(3);
  PutText("some text on row 1, and more");
  MoveCursor(8, 1);
  PutText(std::string(80, '#'));
}

const std::vector<RowCall>& RowCalls() {
  static const std::vector<RowCall> calls = {
      {8, 14, kKeepColour, 5, "Working :", kKeepColour},
      {8, 9, kKeepColour, 15, "the label's colour only", 4},  // later counts in the label's colour
      {8, 14, 10, 3, "Stripping :", 12},
      {8, 14, 10, 15, "over the count", 20},  // the label covers the count
      {24, 14, 10, 3, "scrolls", 12},         // line ends on row 24 scroll
      {25, 14, 10, 3, "bottom", 12},
      {8, 76, 10, 3, "count does not fit", 12},
      {8, 14, 10, 75, "label does not fit", 12},
      {8, 14, 10, 80, "", 12},
      {8, 14, 10, 3, "tab\there", 12},
      {8, 14, 10, 3, "line\nfeed", 12},
      {23, 1, 10, 1, "row 23", 12},
  };
  return calls;
}

const std::vector<std::int16_t> kCounts = {1, 9, 10, 11, 99, 100, 9, 10, -1, -10, 32767, -32768, 5, 0};

TEST(ProgressRow, IsTheSeriesInTheModel) {
  for (const RowCall& call : RowCalls()) {
    const ProgressRow row = RowOf(call);
    for (std::size_t steps = 1; steps <= kCounts.size(); ++steps) {
      ResetConsole(nullptr);
      Prepare();
      for (std::size_t i = 0; i < steps; ++i) Series(call, kCounts[i]);
      const ConsoleState expected = TheConsole();
      ResetConsole(nullptr);
      Prepare();
      for (std::size_t i = 0; i < steps; ++i) row.Show(kCounts[i]);
      const ConsoleState& got = TheConsole();
      ASSERT_EQ(got.cells, expected.cells) << call.label << " after " << steps;
      ASSERT_EQ(Now(), (Cursor{expected.row, expected.column})) << call.label << " after " << steps;
      ASSERT_EQ(got.foreground, expected.foreground) << call.label;
    }
  }
}

TEST(ProgressRow, ThenOtherOperationsSeeTheRow) {
  ResetConsole(nullptr);
  const ProgressRow row(8, 14, 10, 3, "Stripping :", 12);
  row.Show(123);
  row.Show(124);
  MoveCursor(8, 15);
  PutText("9");  // writes over the stored count, not under a pending one
  EXPECT_EQ(RowText(8, 1, 20), "  Stripping : 924   ");
}

// Stream mode: the write operations' bytes go out as a stream.
class CapturedStream : public ConsoleOutput {
 public:
  bool IsStream() const override { return true; }
  void Stream(std::string_view bytes) override { text.append(bytes); }
  void Changed(const ConsoleState&) override {}
  std::string text;
};

TEST(ConsoleStream, BytesAsWritten) {
  CapturedStream out;
  ResetConsole(&out);
  ClearScreen();
  SetForeground(12);
  MoveCursor(8, 14);  // the model only: nothing in the stream
  PutText("ab\ncd\x1c\x1b[x");
  EndLine();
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
    ResetConsole(&out);
    for (const std::string& text : c.texts) PutText(text);
    EXPECT_EQ(out.text, c.stream) << c.name;
  }
  ResetConsole(nullptr);
}

TEST(ProgressRow, IsTheSeriesInTheStream) {
  for (const RowCall& call : RowCalls()) {
    const ProgressRow row = RowOf(call);
    for (bool start_mid_line : {false, true}) {
      CapturedStream series_out;
      ResetConsole(&series_out);
      if (start_mid_line) PutText(std::string(79, 'x'));
      for (std::int16_t count : kCounts) Series(call, count);
      const ConsoleState expected = TheConsole();

      CapturedStream fast_out;
      ResetConsole(&fast_out);
      if (start_mid_line) PutText(std::string(79, 'x'));
      for (std::int16_t count : kCounts) row.Show(count);
      EXPECT_EQ(fast_out.text, series_out.text) << call.label;
      EXPECT_EQ(Now(), (Cursor{expected.row, expected.column})) << call.label;
      EXPECT_EQ(TheConsole().foreground, expected.foreground) << call.label;
    }
  }
  ResetConsole(nullptr);
}

// A stream output that lends the console a small buffer, so that rows go
// straight into it while it has room and the other way when it has not.
class LentBuffer : public ConsoleOutput {
 public:
  bool IsStream() const override { return true; }
  void Stream(std::string_view bytes) override {
    if (buffer_.used + bytes.size() > buffer_.size) Flush();
    if (bytes.size() >= buffer_.size) {
      text_.append(bytes);
    } else {
      std::memcpy(buffer_.bytes + buffer_.used, bytes.data(), bytes.size());
      buffer_.used += bytes.size();
    }
  }
  void Changed(const ConsoleState&) override {}
  StreamBuffer* DirectBuffer() override { return &buffer_; }
  std::string Text() {
    Flush();
    return text_;
  }

 private:
  void Flush() {
    text_.append(buffer_.bytes, buffer_.used);
    buffer_.used = 0;
  }
  std::array<char, 150> storage_{};
  StreamBuffer buffer_{storage_.data(), 0, storage_.size()};
  std::string text_;
};

// Runs of counts shown at once: from a count, so many lines, up or down.
struct CountRun {
  std::int16_t from;
  std::size_t lines;
  int step;
};

const std::vector<CountRun>& CountRuns() {
  static const std::vector<CountRun> runs = {
      {0, 25, 1},       {5, 200, 1},       {32760, 20, 1}, {-12, 30, 1},   {1005, 1010, -1},
      {-32760, 20, -1}, {3, 70000, 1},     {12, 1, -1},    {7, 0, 1},      {10, 2, -1},
      {-9, 3, -1},      {99, 2, 1},        {10000, 2, -1}, {-99, 200, -1}, {20000, 70000, -1},
      {32700, 200, 1},  {-32700, 200, -1}, {250, 300, -1}, {-250, 300, 1}, {-1000, 990, 1},
  };
  return runs;
}

std::int16_t Stepped(std::int16_t count, int step) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + static_cast<std::uint16_t>(step));
}

TEST(ProgressRow, CountsShownAtOnceLeaveTheModelAsEachShown) {
  for (const RowCall& call : RowCalls()) {
    const ProgressRow row = RowOf(call);
    for (const CountRun& run : CountRuns()) {
      for (bool shown_before : {false, true}) {
        ResetConsole(nullptr);
        Prepare();
        if (shown_before) row.Show(run.from);
        std::int16_t count = run.from;
        for (std::size_t i = 0; i < run.lines; ++i) row.Show(count = Stepped(count, run.step));
        const ConsoleState expected = TheConsole();
        ResetConsole(nullptr);
        Prepare();
        if (shown_before) row.Show(run.from);
        const std::int16_t last = row.ShowCounts(run.from, run.lines, run.step);
        const std::string name = call.label + " from " + std::to_string(run.from) + ", " +
                                 std::to_string(run.lines) + " lines by " + std::to_string(run.step);
        EXPECT_EQ(last, count) << name;
        const ConsoleState& got = TheConsole();
        ASSERT_EQ(got.cells, expected.cells) << name;
        ASSERT_EQ(Now(), (Cursor{expected.row, expected.column})) << name;
        ASSERT_EQ(got.foreground, expected.foreground) << name;
      }
    }
  }
}

TEST(ProgressRow, StraightIntoTheStreamsBufferAsTheSeries) {
  for (const RowCall& call : RowCalls()) {
    const ProgressRow row = RowOf(call);
    for (const CountRun& run : CountRuns()) {
      if (run.lines > 1000) continue;
      CapturedStream series_out;
      ResetConsole(&series_out);
      std::int16_t count = run.from;
      for (std::size_t i = 0; i < run.lines; ++i) Series(call, count = Stepped(count, run.step));
      const ConsoleState expected = TheConsole();

      LentBuffer one_by_one;
      ResetConsole(&one_by_one);
      count = run.from;
      for (std::size_t i = 0; i < run.lines; ++i) row.Show(count = Stepped(count, run.step));
      EXPECT_EQ(one_by_one.Text(), series_out.text) << call.label << " from " << run.from;

      LentBuffer at_once;
      ResetConsole(&at_once);
      row.ShowCounts(run.from, run.lines, run.step);
      EXPECT_EQ(at_once.Text(), series_out.text) << call.label << " from " << run.from;
      EXPECT_EQ(Now(), (Cursor{expected.row, expected.column})) << call.label;
      EXPECT_EQ(TheConsole().foreground, expected.foreground) << call.label;
    }
  }
  ResetConsole(nullptr);
}

// Rows whose labels come in turn from one buffer, overwritten in place, and
// each made in the storage of the row before: each shows its own label, in
// the model and in the stream, also across a reset of the console.
TEST(ProgressRow, EachRowIsItsOwnValue) {
  const auto run = [](ConsoleOutput* out, bool as_series) {
    ResetConsole(out);
    std::string buffer;
    buffer.reserve(16);                                                        // one storage for every label
    const char* const labels[] = {"Scanning  ", "Stripping ", "Strip\nping"};  // the last with a line feed
    std::optional<ProgressRow> row;
    for (std::int16_t count = 1; count <= 12; ++count) {
      if ((count - 1) % 4 == 0) {
        buffer.assign(labels[(count - 1) / 4]);
        row.emplace(8, 14, 10, 3, buffer, 12);
      }
      if (as_series) {
        Series({8, 14, 10, 3, buffer, 12}, count);
      } else {
        row->Show(count);
      }
      if (count == 6) ResetConsole(out);
    }
    return TheConsole();
  };
  const ConsoleState series = run(nullptr, true);
  const ConsoleState rows = run(nullptr, false);
  EXPECT_EQ(rows.cells, series.cells);
  EXPECT_EQ(rows.row, series.row);

  CapturedStream series_out;
  run(&series_out, true);
  CapturedStream rows_out;
  run(&rows_out, false);
  EXPECT_EQ(rows_out.text, series_out.text);
  EXPECT_NE(rows_out.text.find(" 12 \r\nStrip\r\nping\r\n"), std::string::npos);
  ResetConsole(nullptr);
}

}  // namespace
}  // namespace velshorn::screen
