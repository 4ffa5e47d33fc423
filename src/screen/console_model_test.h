// What the console tests read back: a row's characters, the cursor, and a
// stream output that keeps every byte.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "screen/text_console.h"

namespace velshorn::screen {

inline std::string RowText(int row, int from = 1, int to = kColumns) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(TheConsole().At(row, c).character);
  return text;
}

struct Cursor {
  int row, column;
  bool operator==(const Cursor&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Cursor& c) {
  return os << "(" << c.row << "," << c.column << ")";
}
inline Cursor Now() { return {TheConsole().row, TheConsole().column}; }

// Stream mode: the write operations' bytes go out as a stream.
class CapturedStream : public ConsoleOutput {
 public:
  bool IsStream() const override { return true; }
  void Stream(std::string_view bytes) override { text.append(bytes); }
  void Changed(const ConsoleState&) override {}
  std::string text;
};

}  // namespace velshorn::screen
