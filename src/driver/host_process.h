// What the program takes over from the process at start and gives back at
// the end: signal settings, terminal echo, and direct standard output.
#pragma once

#include <string_view>

namespace velshorn::driver {

struct ConsoleFlags {
  bool input_is_console = false;
  bool output_is_console = false;
};

ConsoleFlags ReadConsoleFlags();

// Ignores SIGINT, SIGQUIT and SIGTSTP (the run goes on), SIGPIPE (a closed
// pipe is an error result) and SIGXFSZ (a size limit is a full disk); lets
// SIGTERM and SIGHUP end the program after putting the terminal back. With
// `quiet_terminal`, echo is off on standard input while the program runs.
void TakeOverProcess(bool quiet_terminal);

// Puts back every setting found at start. Safe to call more than once.
void GiveBackProcess();

// Writes to standard output directly, not through the console.
void WriteStandardOutput(std::string_view bytes);

// Discards keys typed ahead, then waits for one key, not echoed.
void WaitForKey();

[[noreturn]] void ExitProcess(int status);

}  // namespace velshorn::driver
