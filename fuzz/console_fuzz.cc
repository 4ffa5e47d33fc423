// The console model under arbitrary operations and texts: no crash, the
// cursor and colours always in range, failures only for values out of range,
// and a progress row always the same as its series.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure.h"
#include "screen/progress_row.h"
#include "screen/text_console.h"

namespace {

namespace screen = velshorn::screen;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  int byte() { return at < size ? data[at++] : 0; }
  int small(int range) { return byte() % range; }
};

void CheckState() {
  const screen::ConsoleState& s = screen::TheConsole();
  if (s.row < 1 || s.row > screen::kRows || s.column < 1 || s.column > screen::kColumns + 1) std::abort();
  if (s.foreground < 0 || s.foreground > 31 || s.background != 0) std::abort();
  for (const screen::Cell& cell : s.cells) {
    if ((cell.colour & 0x70) != 0) std::abort();  // the background stays black
  }
}

struct RowCall {
  int row, count_column, count_colour, label_column;
  std::string label;
  int label_colour;
};

void ShowAsSeries(const RowCall& call, std::int16_t count) {
  if (call.count_colour != screen::kKeepColour) screen::SetForeground(call.count_colour);
  screen::MoveCursor(call.row, call.count_column);
  screen::PutInteger(count);
  screen::EndLine();
  if (call.label_colour != screen::kKeepColour) screen::SetForeground(call.label_colour);
  screen::MoveCursor(call.row, call.label_column);
  screen::PutText(call.label);
  screen::EndLine();
}

// Runs the operations; the progress rows as rows made once at the start, or
// as their series.
void Run(const std::uint8_t* data, std::size_t size, bool rows_as_series) {
  Reader in{data, size};
  static const std::string labels[] = {"Working :", "Stripping :", "", "a\tb", "x\ny"};
  std::vector<RowCall> calls;
  std::vector<screen::ProgressRow> rows;
  for (int k = 0; k < 3; ++k) {
    RowCall call;
    call.row = in.small(26) + 1;
    call.count_column = in.small(80) + 1;
    call.count_colour = in.small(33) - 1;
    call.label_column = in.small(80) + 1;
    call.label = labels[in.small(5)];
    call.label_colour = in.small(33) - 1;
    rows.emplace_back(call.row, call.count_column, call.count_colour, call.label_column, call.label,
                      call.label_colour);
    calls.push_back(call);
  }
  screen::ResetConsole(nullptr);
  while (in.more()) {
    const int op = in.small(10);
    try {
      switch (op) {
        case 0: screen::ClearScreen(); break;
        case 1: screen::SetForeground(in.small(40) - 4); break;
        case 2: screen::MoveCursor(in.small(28) - 1, in.small(84) - 1); break;
        case 3: {
          const int length = in.small(100) == 0 ? 300 : in.small(90);
          std::string text;
          for (int i = 0; i < length; ++i) text += static_cast<char>(in.byte());
          screen::PutText(text);
          break;
        }
        case 4: screen::PutInteger(static_cast<std::int16_t>(in.byte() << 8 | in.byte())); break;
        case 5: screen::PutBlanks(static_cast<std::int16_t>(in.byte() << 8 | in.byte())); break;
        case 6: screen::EndLine(); break;
        case 9: {  // the rows of many counts at once, up or down from a count
          const auto which = static_cast<std::size_t>(in.small(3));
          auto count = static_cast<std::int16_t>(in.byte() << 8 | in.byte());
          const std::size_t lines = in.small(8) == 0 ? 2000 : in.small(300);
          const auto way = in.small(2) == 0 ? screen::CountStep::kUp : screen::CountStep::kDown;
          const int step = way == screen::CountStep::kUp ? 1 : -1;
          if (rows_as_series) {
            for (std::size_t i = 0; i < lines; ++i) {
              count = static_cast<std::int16_t>(static_cast<std::uint16_t>(count) +
                                                static_cast<std::uint16_t>(step));
              ShowAsSeries(calls[which], count);
            }
          } else {
            rows[which].ShowCounts(count, lines, way);
          }
          break;
        }
        default: {
          const auto which = static_cast<std::size_t>(in.small(3));
          // Mostly counts close to each other, as a pass gives them.
          const auto count =
              static_cast<std::int16_t>(in.small(4) == 0 ? in.byte() << 8 | in.byte() : in.small(24) - 4);
          const RowCall& call = calls[which];
          if (rows_as_series) {
            ShowAsSeries(call, count);
          } else {
            rows[which].Show(count);
          }
        }
      }
    } catch (const velshorn::Failure& failure) {
      // Only colours and places can fail: SetForeground, MoveCursor, a progress row.
      if (failure.number != 5 || (op > 2 && op < 7)) std::abort();  // and the rows: 7 to 9
    }
    CheckState();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size, false);
  const screen::ConsoleState one_call = screen::TheConsole();
  Run(data, size, true);
  const screen::ConsoleState& series = screen::TheConsole();
  if (one_call.cells != series.cells || one_call.row != series.row || one_call.column != series.column ||
      one_call.foreground != series.foreground) {
    std::abort();
  }
  return 0;
}
