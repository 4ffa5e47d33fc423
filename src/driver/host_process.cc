#include "driver/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host_output.h"
#include "host_retry.h"
#include "host_status.h"
#include "screen/output_sink.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"

namespace velshorn::driver {

namespace {

int GetTerminal(termios& settings) {
  return RetryInterrupted([&] { return ::tcgetattr(0, &settings); });
}

int SetTerminal(int when, const termios& settings) {
  return RetryInterrupted([&] { return ::tcsetattr(0, when, &settings); });
}

constexpr int kIgnoredSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ, SIGTTOU};
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

struct sigaction saved_ignored[std::size(kIgnoredSignals)];
struct sigaction saved_ending[std::size(kEndingSignals)];
bool ending_caught[std::size(kEndingSignals)] = {};
struct sigaction saved_resize;
struct sigaction saved_continue;
termios saved_terminal;
// Read by the signal handlers, with saved_terminal and resize_pipe.
volatile std::sig_atomic_t terminal_saved = 0;
bool signals_taken = false;
termios before_typing;
volatile std::sig_atomic_t typing = 0;        // line mode with echo is set for text being typed
bool typing_wanted = false;                   // text is being typed, whether in the foreground or not
volatile std::sig_atomic_t quiet_wanted = 0;  // echo off while the run is in the foreground
bool seen_in_foreground = false;

// The resize handler writes a byte here, so that a wait for input wakes up
// and repaints; both ends are non-blocking. Opened at the first wait: a run
// that never waits for its input never needs it.
volatile std::sig_atomic_t resize_pipe[2] = {-1, -1};
bool resize_pipe_tried = false;

void PutBackTerminal() {
  // TCSAFLUSH: keys typed unseen during the run are dropped, not run by the
  // shell afterwards. A run no longer in the foreground leaves the terminal
  // to the shell that now owns it.
  if (terminal_saved && InTerminalForeground()) SetTerminal(TCSAFLUSH, saved_terminal);
}

void EndOnSignal(int signal_number) {
  screen::RestoreTerminalFromSignal();
  // TCSAFLUSH would wait for the output to drain, which a terminal held by
  // flow control never does: the settings go back at once, and what was
  // typed unseen is dropped apart.
  if (terminal_saved && InTerminalForeground()) {
    ::tcsetattr(0, TCSANOW, &saved_terminal);
    ::tcflush(0, TCIFLUSH);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

void NoteResize(int) {
  const int saved_errno = errno;
  screen::NoteTerminalResized();
  if (resize_pipe[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = ::write(resize_pipe[1], &byte, 1);  // a full pipe already wakes the wait
    (void)ignored;
  }
  errno = saved_errno;
}

// Stopped from outside (SIGSTOP) and continued: the shell has written on the
// screen and put its own settings back meanwhile. The screen is painted
// afresh and echo is off again where the run keeps it off, unless text is
// being typed for the input.
void NoteContinued(int signal_number) {
  const int saved_errno = errno;
  termios settings;
  if (quiet_wanted && terminal_saved && !typing && InTerminalForeground() && ::tcgetattr(0, &settings) == 0) {
    settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(0, TCSANOW, &settings);
  }
  errno = saved_errno;
  NoteResize(signal_number);
}

void OpenResizePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Above the standard three, so that a standard stream closed at start is
  // never taken for the pipe.
  ends[0] = AboveStandard(ends[0]);
  ends[1] = AboveStandard(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    if (ends[0] >= 0) ::close(ends[0]);
    if (ends[1] >= 0) ::close(ends[1]);
    return;
  }
  resize_pipe[0] = ends[0];
  resize_pipe[1] = ends[1];
}

void DrainResizePipe() {
  char bytes[64];
  while (::read(resize_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

ConsoleFlags ReadConsoleFlags() {
  ConsoleFlags flags;
  flags.output_is_console = ::isatty(1) == 1;
  flags.input_is_console = ::isatty(0) == 1;
  return flags;
}

void TakeOverSignals() {
  seen_in_foreground = InTerminalForeground();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    ::sigaction(kIgnoredSignals[i], &ignore, &saved_ignored[i]);
  }
  struct sigaction ending {};
  ending.sa_handler = EndOnSignal;
  sigemptyset(&ending.sa_mask);
  for (int signal_number : kEndingSignals) sigaddset(&ending.sa_mask, signal_number);
  ending.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    // A signal ignored at start stays ignored: nohup keeps a run alive so.
    ::sigaction(kEndingSignals[i], nullptr, &saved_ending[i]);
    ending_caught[i] = saved_ending[i].sa_handler != SIG_IGN;
    if (ending_caught[i]) ::sigaction(kEndingSignals[i], &ending, nullptr);
  }
  struct sigaction resize {};
  resize.sa_handler = NoteResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, &saved_resize);
  resize.sa_handler = NoteContinued;
  ::sigaction(SIGCONT, &resize, &saved_continue);
  signals_taken = true;
}

bool InTerminalForeground() {
  const pid_t group = ::tcgetpgrp(0);
  return group > 0 && group == ::getpgrp();
}

// Also when standard error was opened on that terminal by another of its
// names (2> /dev/tty), as a terminal named as a file is recognised.
bool ErrorGoesToTheOutputTerminal() { return textfile::CurrentHostFiles().IsTerminalOf(2, 1); }

namespace {

// The settings found first in the foreground are the ones the end puts back.
bool TakeSettings(termios& settings) {
  if (GetTerminal(settings) != 0) return false;
  if (!terminal_saved) {
    saved_terminal = settings;
    std::atomic_signal_fence(std::memory_order_release);  // the settings before the flag a handler reads
    terminal_saved = 1;
  }
  return true;
}

void TurnEchoOff() {
  termios quiet;
  if (!TakeSettings(quiet)) return;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  SetTerminal(TCSANOW, quiet);
}

// Line mode with echo for the text being typed; afterwards the run's own
// settings again, echo off when the run keeps it off.
void SetTypingMode() {
  if (!TakeSettings(before_typing)) return;
  if (quiet_wanted) before_typing.c_lflag &= static_cast<tcflag_t>(~ECHO);
  termios line_mode = before_typing;
  line_mode.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
  typing = SetTerminal(TCSANOW, line_mode) == 0;
}

// A background reader of its terminal: the kernel stops it (SIGTTIN) at
// any read, one of no bytes too, until it is brought to the foreground.
bool ReadsItsTerminalFromTheBackground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group > 0 && group != ::getpgrp();
}

}  // namespace

void QuietTerminal() {
  quiet_wanted = 1;
  if (InTerminalForeground()) TurnEchoOff();
}

bool FollowForeground() {
  const bool now = InTerminalForeground();
  if (now == seen_in_foreground) return false;
  seen_in_foreground = now;
  // In the background the settings belong to the shell that has the terminal.
  if (now && typing_wanted && !typing) {
    SetTypingMode();
  } else if (now && quiet_wanted && !typing) {
    TurnEchoOff();
  }
  screen::NoteTerminalResized();
  return true;
}

void BeginTypedInput() {
  if (typing_wanted) return;
  typing_wanted = true;
  if (InTerminalForeground()) SetTypingMode();
}

void EndTypedInput() {
  typing_wanted = false;
  if (!typing) return;
  typing = 0;
  if (InTerminalForeground()) SetTerminal(TCSANOW, before_typing);
}

void PrepareToWait() {
  if (resize_pipe_tried) return;
  resize_pipe_tried = true;
  OpenResizePipe();
}

void WaitUntilReadable(int fd, void (*on_resize)()) {
  // Often enough that a shell's fg of the running job, which sends no
  // signal, is seen at once.
  constexpr int kForegroundCheckMilliseconds = 100;
  PrepareToWait();
  for (;;) {
    if (ReadsItsTerminalFromTheBackground(fd)) {
      char none;
      const ssize_t ignored = ::read(fd, &none, 0);  // stops here; never races the shell for keys
      (void)ignored;
    }
    pollfd waits[2] = {{fd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
    const nfds_t count = resize_pipe[0] >= 0 ? 2 : 1;
    // The read that follows meets whatever is wrong.
    const int ready = RetryInterrupted([&] { return ::poll(waits, count, kForegroundCheckMilliseconds); });
    if (ready < 0) return;
    if (ready == 0) {
      if (FollowForeground()) on_resize();
      continue;
    }
    if (count == 2 && waits[1].revents != 0) {
      DrainResizePipe();
      on_resize();
    }
    if (waits[0].revents != 0) return;
  }
}

void GiveBackProcess() {
  PutBackTerminal();
  terminal_saved = 0;
  if (!signals_taken) return;
  signals_taken = false;
  ::sigaction(SIGWINCH, &saved_resize, nullptr);
  ::sigaction(SIGCONT, &saved_continue, nullptr);
  if (resize_pipe[1] >= 0) {
    ::close(resize_pipe[0]);
    ::close(resize_pipe[1]);
    resize_pipe[0] = -1;
    resize_pipe[1] = -1;
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (ending_caught[i]) ::sigaction(kEndingSignals[i], &saved_ending[i], nullptr);
  }
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    ::sigaction(kIgnoredSignals[i], &saved_ignored[i], nullptr);
  }
}

void SendStandardStreamNowhere(int stream) {
  const int nowhere = RetryInterrupted([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); });
  if (nowhere < 0 || ::dup2(nowhere, stream) < 0) ::close(stream);
  if (nowhere >= 0 && nowhere != stream) ::close(nowhere);
}

void WriteStandardOutput(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }

int WriteOptionText(std::initializer_list<std::string_view> parts) {
  // A file-size limit is a full disk here too, not the end of the process.
  ::signal(SIGXFSZ, SIG_IGN);
  int error = 0;
  for (const std::string_view part : parts) {
    if (error == 0) error = WriteAll(STDOUT_FILENO, part);
  }
  if (error == 0) return 0;
  struct stat status {};
  const bool disk_file = StatusOfDescriptor(STDOUT_FILENO, status) == 0 && S_ISREG(status.st_mode);
  return textfile::WriteFailure(error, !disk_file);
}

void WaitForKey() {
  termios before;
  const bool is_terminal = GetTerminal(before) == 0;
  if (is_terminal) {
    termios raw = before;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SetTerminal(TCSAFLUSH, raw);  // keys typed ahead are discarded
  }
  char key;
  RetryInterrupted([&] { return ::read(0, &key, 1); });
  if (is_terminal) SetTerminal(TCSANOW, before);
}

void ExitProcess(int status) { std::exit(status); }

}  // namespace velshorn::driver
