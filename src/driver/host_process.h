// What the program takes over from the process at start and gives back at
// the end: signal settings, terminal echo, and direct standard output.
#pragma once

#include <initializer_list>
#include <string_view>

namespace velshorn::driver {

struct ConsoleFlags {
  bool input_is_console = false;
  bool output_is_console = false;
};

ConsoleFlags ReadConsoleFlags();

// Whether standard error is the very terminal that standard output is.
bool ErrorGoesToTheOutputTerminal();

// Ignores SIGINT, SIGQUIT and SIGTSTP (the run goes on), SIGPIPE (a closed
// pipe is an error result), SIGXFSZ (a size limit is a full disk) and
// SIGTTOU (a background run paints and never stops for its terminal); lets
// SIGTERM and SIGHUP end the program after putting the terminal back, unless
// they were ignored at start (nohup); notes SIGWINCH, and SIGCONT after a
// stop from outside, for a repaint in full.
// Comes before anything is written to the terminal.
void TakeOverSignals();

// Echo off on standard input while the program runs, so that keys typed
// during the run do not garble the screen. Only in the terminal's
// foreground process group: a background run leaves the settings alone.
void QuietTerminal();

// Whether this process is in the foreground process group of the terminal
// on standard input.
bool InTerminalForeground();

// Foreground and background change without a signal (a shell's fg of a
// running job sends none): looked at now and then while the run goes on.
// On a change the terminal is repainted in full, and in the foreground the
// run's settings are set again (echo off, or line mode while text is
// typed); in the background they are left to the shell. Gives whether it
// changed.
bool FollowForeground();

// Opens, at the first call, what a resize wakes a wait for input with. A
// resize before that is seen only by the next paint: called before the paint
// that comes ahead of a wait.
void PrepareToWait();

// Waits until `fd` has something to read (data, its end or an error),
// running `on_resize` each time the terminal changes size, or the run moves
// to or from the foreground, meanwhile. A run in the background that waits
// for its own terminal is stopped by the kernel (SIGTTIN) at once, as any
// reader of it is, until it is brought back.
void WaitUntilReadable(int fd, void (*on_resize)());

// Puts back every setting found at start; what was typed unseen while echo
// was off is discarded. Safe to call more than once.
void GiveBackProcess();

// While text is typed at the terminal for the input: line mode with echo
// on, whatever the run set; then the run's settings again.
void BeginTypedInput();
void EndTypedInput();

// Nothing more that the program writes to standard output (1) or error (2)
// reaches its file: the descriptor is pointed at /dev/null (closed when that
// cannot be opened; what the program opens never takes its number).
void SendStandardStreamNowhere(int stream);

// Writes to standard output directly, not through the console.
void WriteStandardOutput(std::string_view bytes);

// Writes the text of --help or --version, in parts, to standard output; gives 0, or
// the failure number when it could not all be written, as a run's write to
// that file would give it: on a disk file 61 when it is full or at a
// file-size limit, else 75; on anything else 57.
int WriteOptionText(std::initializer_list<std::string_view> parts);

// Discards keys typed ahead, then waits for one key, not echoed.
void WaitForKey();

[[noreturn]] void ExitProcess(int status);

}  // namespace velshorn::driver
