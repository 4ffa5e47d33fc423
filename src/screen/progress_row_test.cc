#include "screen/progress_row.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "screen/console_model_test.h"
#include "screen/text_console.h"

namespace velshorn::screen {
namespace {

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
  CountStep way;
};

constexpr CountStep kUp = CountStep::kUp;
constexpr CountStep kDown = CountStep::kDown;

const std::vector<CountRun>& CountRuns() {
  static const std::vector<CountRun> runs = {
      {0, 25, kUp},        {5, 200, kUp},        {32760, 20, kUp},  {-12, 30, kUp},    {1005, 1010, kDown},
      {-32760, 20, kDown}, {3, 70000, kUp},      {12, 1, kDown},    {7, 0, kUp},       {10, 2, kDown},
      {-9, 3, kDown},      {99, 2, kUp},         {10000, 2, kDown}, {-99, 200, kDown}, {20000, 70000, kDown},
      {32700, 200, kUp},   {-32700, 200, kDown}, {250, 300, kDown}, {-250, 300, kUp},  {-1000, 990, kUp},
  };
  return runs;
}

std::int16_t Stepped(std::int16_t count, CountStep way) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + (way == kUp ? 1u : 0xFFFFu));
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
        for (std::size_t i = 0; i < run.lines; ++i) row.Show(count = Stepped(count, run.way));
        const ConsoleState expected = TheConsole();
        ResetConsole(nullptr);
        Prepare();
        if (shown_before) row.Show(run.from);
        const std::int16_t last = row.ShowCounts(run.from, run.lines, run.way);
        const std::string name = call.label + " from " + std::to_string(run.from) + ", " +
                                 std::to_string(run.lines) + (run.way == kUp ? " lines up" : " lines down");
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
      for (std::size_t i = 0; i < run.lines; ++i) Series(call, count = Stepped(count, run.way));
      const ConsoleState expected = TheConsole();

      LentBuffer one_by_one;
      ResetConsole(&one_by_one);
      count = run.from;
      for (std::size_t i = 0; i < run.lines; ++i) row.Show(count = Stepped(count, run.way));
      EXPECT_EQ(one_by_one.Text(), series_out.text) << call.label << " from " << run.from;

      LentBuffer at_once;
      ResetConsole(&at_once);
      row.ShowCounts(run.from, run.lines, run.way);
      EXPECT_EQ(at_once.Text(), series_out.text) << call.label << " from " << run.from;
      EXPECT_EQ(Now(), (Cursor{expected.row, expected.column})) << call.label;
      EXPECT_EQ(TheConsole().foreground, expected.foreground) << call.label;
    }
  }
  ResetConsole(nullptr);
}

// Every count of the 16-bit range once, up and down, straight into the
// stream's buffer: each run of rows starts and ends at every place in the
// table of digit pairs, and the step is one of two ways, never a number (a
// step of 2 read past the table).
TEST(ProgressRow, EveryCountBothWaysIntoTheStreamsBuffer) {
  static_assert(!std::is_convertible_v<int, CountStep>);
  const RowCall call{8, 14, 10, 3, "Stripping :", 12};
  const ProgressRow row = RowOf(call);
  for (const CountStep way : {kUp, kDown}) {
    const std::size_t lines = 65536 + 2;
    CapturedStream series_out;
    ResetConsole(&series_out);
    std::int16_t count = 5;
    for (std::size_t i = 0; i < lines; ++i) Series(call, count = Stepped(count, way));

    LentBuffer at_once;
    ResetConsole(&at_once);
    EXPECT_EQ(row.ShowCounts(5, lines, way), count);
    EXPECT_EQ(at_once.Text(), series_out.text) << (way == kUp ? "up" : "down");
  }
  ResetConsole(nullptr);
}

// A stream that paces its rows, as one to a person's terminal does: it is
// handed each row by itself, and of a run of counts shown at once only the
// last, which is all it would write of them.
class PacedStream : public CapturedStream {
 public:
  void StreamRow(std::uint64_t row, std::string_view bytes) override { rows.emplace_back(row, bytes); }
  bool PacesRows() const override { return true; }
  std::vector<std::pair<std::uint64_t, std::string>> rows;
};

TEST(ProgressRow, PacedStreamIsHandedTheLastRowOfARun) {
  const RowCall call{8, 14, 10, 3, "Stripping :", 12};
  const ProgressRow row = RowOf(call);
  const ProgressRow other = RowOf(RowCall{8, 14, 10, 5, "Working :", 10});
  for (const CountStep way : {kUp, kDown}) {
    std::int16_t last = 5;
    for (int i = 0; i < 70000; ++i) last = Stepped(last, way);
    CapturedStream series_out;
    ResetConsole(&series_out);
    Series(call, last);

    PacedStream paced;
    ResetConsole(&paced);
    EXPECT_EQ(row.ShowCounts(5, 70000, way), last);
    ASSERT_EQ(paced.rows.size(), 1u);
    EXPECT_EQ(paced.rows[0].second, series_out.text);
    EXPECT_EQ(paced.text, "") << "every byte of the run is a row's";
    other.Show(1);
    ASSERT_EQ(paced.rows.size(), 2u);
    EXPECT_NE(paced.rows[1].first, paced.rows[0].first) << "rows of two kinds are told apart";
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
