#include "driver/host_process.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host_retry.h"
#include "screen/output_sink.h"

namespace velshorn::driver {

namespace {

int GetTerminal(termios& settings) {
  return RetryInterrupted([&] { return ::tcgetattr(0, &settings); });
}

int SetTerminal(int when, const termios& settings) {
  return RetryInterrupted([&] { return ::tcsetattr(0, when, &settings); });
}

constexpr int kIgnoredSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ};
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

struct sigaction saved_ignored[std::size(kIgnoredSignals)];
struct sigaction saved_ending[std::size(kEndingSignals)];
termios saved_terminal;
bool terminal_saved = false;
bool taken_over = false;

void EndOnSignal(int signal_number) {
  screen::RestoreTerminalFromSignal();
  if (terminal_saved) SetTerminal(TCSANOW, saved_terminal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

}  // namespace

ConsoleFlags ReadConsoleFlags() {
  ConsoleFlags flags;
  flags.output_is_console = ::isatty(1) == 1;
  flags.input_is_console = ::isatty(0) == 1;
  return flags;
}

void TakeOverProcess(bool quiet_terminal) {
  if (quiet_terminal && GetTerminal(saved_terminal) == 0) {
    terminal_saved = true;
    termios quiet = saved_terminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    SetTerminal(TCSANOW, quiet);
  }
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
    ::sigaction(kEndingSignals[i], &ending, &saved_ending[i]);
  }
  taken_over = true;
}

void GiveBackProcess() {
  if (!taken_over) return;
  taken_over = false;
  if (terminal_saved) SetTerminal(TCSANOW, saved_terminal);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &saved_ending[i], nullptr);
  }
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    ::sigaction(kIgnoredSignals[i], &saved_ignored[i], nullptr);
  }
}

void WriteStandardOutput(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(1, data, left);
    if (put > 0) {
      data += put;
      left -= static_cast<std::size_t>(put);
    } else if (!(put < 0 && errno == EINTR)) {
      return;  // nowhere left to report to
    }
  }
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
