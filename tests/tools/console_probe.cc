// Drives the text console through a fixed series of operations, so a test
// can read back in a real terminal what it shows.
#include <string>

#include "screen/output_sink.h"
#include "screen/text_console.h"

int main() {
  using namespace velshorn::screen;
  StartConsole();
  ClearScreen();
  MoveCursor(24, 1);
  PutText("will scroll");
  EndLine();  // row 24 moves up to row 23
  MoveCursor(25, 1);
  PutText("bottom row");
  MoveCursor(1, 1);
  for (int colour = 0; colour < 16; ++colour) {
    SetForeground(colour);
    PutText(std::string(1, static_cast<char>('A' + colour)));
  }
  EndLine();
  SetForeground(14);
  PutText("\x01\xAE\xAF\xCD\xDB\xB0\x7F\x1b\x08\xE1\xFE");
  EndLine();
  SetForeground(26);
  PutText("blink");
  SetForeground(7);
  PutText("\ttab");
  EndLine();
  MoveCursor(5, 1);
  PutText(std::string(80, 'w') + "over");  // fills row 5 and wraps to row 6
  MoveCursor(12, 30);
  EndConsole();
  return 0;
}
