// Drives the text console through a fixed series of operations, so a test
// can read back in a real terminal what it shows. With "--fail-a-write" one
// write to the terminal fails (EIO) in the middle instead.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "screen/output_sink.h"
#include "screen/text_console.h"

namespace {

using namespace velshorn::screen;

bool fail_next_write = false;

long WriteFailingOnce(const char* bytes, std::size_t count) {
  if (fail_next_write) {
    fail_next_write = false;
    errno = EIO;
    return -1;
  }
  return ::write(1, bytes, count);
}

// Painting stops at the failed write; the end still gives the terminal its
// cursor and colours back.
void FailAWrite() {
  UseOutputWrite(WriteFailingOnce);
  StartConsole();
  ClearScreen();
  SetForeground(12);
  PutText("drawn");
  PresentConsole();
  fail_next_write = true;
  PutText(" lost");
  PresentConsole();
  PutText(" never");
  PresentConsole();
  EndConsole();
}

void DrawSeries() {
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
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--fail-a-write") == 0) {
    FailAWrite();
  } else {
    DrawSeries();
  }
  return 0;
}
