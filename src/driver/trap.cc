#include "driver/trap.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "driver/host_process.h"
#include "driver/run_sequence.h"
#include "host_output.h"
#include "screen/cp437.h"
#include "screen/output_sink.h"
#include "screen/screen_layout.h"
#include "screen/text_console.h"
#include "textfile/host_files.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

namespace {

constexpr std::string_view kModuleName = "KT43    ";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr int kPauseIterations = 200 * 1000;

ConsoleFlags console_flags;
bool error_is_the_screen = false;    // standard error is the terminal the screen is drawn on
bool failure_line_left_out = false;  // standard error is the input's or the output's file

void Record(const Failure& failure) {
  TrapState& trap = TheTrap();
  trap.failure_number = static_cast<std::uint16_t>(failure.number);
  trap.failure_place = failure.place;
  trap.failure_file = failure.file;
  trap.exit_status = failure.number;
}

// The line for the failure that ended the run names the file it concerns
// as typed, the directory of the private copy, or nothing.
void WriteFailureLineOfRun() {
  const TrapState& trap = TheTrap();
  std::string_view name;
  if (trap.failure_file >= 1 && static_cast<std::size_t>(trap.failure_file) < TheRun().file_names.size()) {
    name = TheRun().file_names[static_cast<std::size_t>(trap.failure_file)];
  }
  if (trap.failure_file == kPrivateCopy) name = textfile::PrivateCopyDirectory();
  WriteFailureLine(name, trap.exit_status);
}

// The report is built without allocating, since it may report that there is
// no room left.
void WriteUntrappedReport(const Failure& failure) {
  try {
    screen::PrepareForForeignOutput();
  } catch (const std::bad_alloc&) {
    // the console could not catch up; the report goes out all the same
  }
  const std::string_view message = FailureMessage(failure.number);
  char report[160];
  const int length =
      std::snprintf(report, sizeof report, "\r\n%.*s in module %.*s at address %04X:%04X\r\n",
                    static_cast<int>(message.size()), message.data(), static_cast<int>(kModuleName.size()),
                    kModuleName.data(), static_cast<unsigned>(failure.place.segment),
                    static_cast<unsigned>(failure.place.offset));
  WriteStandardOutput(std::string_view(report, static_cast<std::size_t>(std::max(length, 0))));
}

void PauseBriefly() {
  volatile int counter = 0;
  for (int i = 0; i < kPauseIterations; ++i) counter = counter + 1;
}

// Runs one step of the end; a failure it raises, or no room, is reported as
// untrapped and the end goes on.
template <typename Step>
bool EndStepDone(Step step) {
  try {
    step();
    return true;
  } catch (const Failure& failure) {
    Record(failure);
    WriteUntrappedReport(failure);
  } catch (const std::bad_alloc&) {
    Record(OutOfRoom());
    WriteUntrappedReport(OutOfRoom());
  }
  return false;
}

// The end from closing the channels on. A channel whose closing fails is
// released before its failure is raised, so each round has fewer to close.
[[noreturn]] void RunEndSteps() {
  TrapState& trap = TheTrap();
  trap.trap_busy = true;
  while (!EndStepDone(textfile::CloseAll)) {
  }
  // A background run never waits for a key: it would stop for its terminal.
  if (trap.failure_number != 0 && console_flags.input_is_console && console_flags.output_is_console &&
      InTerminalForeground()) {
    EndStepDone(screen::PrepareForForeignOutput);
    WriteStandardOutput("\r\n");
    WriteStandardOutput(kKeyPrompt);
    PauseBriefly();
    WaitForKey();
    WriteStandardOutput("\r\n");
  }
  // Ending the console is tried once: with no room for the last picture the
  // terminal still gets the cursor back.
  if (!EndStepDone(screen::EndConsole)) screen::RestoreTerminalFromSignal();
  if (trap.exit_status != 0 && !error_is_the_screen && !failure_line_left_out) WriteFailureLineOfRun();
  GiveBackProcess();
  ExitProcess(trap.exit_status);
}

// While the input has not come: the screen is brought up to date, and
// painted afresh whenever the terminal changes its size.
void WaitShowingTheScreen(int fd) {
  PrepareToWait();
  screen::PresentConsole();
  WaitUntilReadable(fd, screen::PresentConsole);
}

void BeginTyping() {
  BeginTypedInput();
  screen::BeginTypedInput();
}

// The echo changed the terminal behind the screen's back: it is painted
// afresh.
void EndTyping() {
  EndTypedInput();
  screen::EndTypedInput();
}

[[noreturn]] void ReportUntrappedFailure(const Failure& failure) {
  Record(failure);
  WriteUntrappedReport(failure);
  RunEndSteps();
}

}  // namespace

Failure OutOfRoom() { return Failure{14, {}}; }

TrapState& TheTrap() {
  static TrapState trap;
  return trap;
}

void StartProgram() {
  TakeOverSignals();  // first: hiding the cursor may already meet SIGTTOU
  screen::StartConsole();
  console_flags = ReadConsoleFlags();
  error_is_the_screen = screen::ConsoleIsScreen() && ErrorGoesToTheOutputTerminal();
  if (screen::ConsoleIsScreen() && console_flags.input_is_console) QuietTerminal();
  // A shell's fg or bg of the running job sends no signal: each paint looks.
  if (screen::ConsoleIsScreen()) screen::SetPaintCheck([] { FollowForeground(); });
  textfile::FileHooks hooks;
  hooks.before_standard_output = screen::PrepareForForeignOutput;
  hooks.wait_until_readable = WaitShowingTheScreen;
  hooks.typing_begins = BeginTyping;
  hooks.typing_ends = EndTyping;
  // On a terminal the screen device is the console itself: its text goes
  // into the screen, so painting goes on around it, or among the stream's
  // glyphs.
  if (screen::ScreenDeviceIsConsole()) hooks.screen_device = screen::WriteScreenDevice;
  hooks.terminal_glyph = screen::TerminalGlyph;
  textfile::SetFileHooks(hooks);
}

void LeaveOutFailureLine() { failure_line_left_out = true; }

void ArmErrorTrap(TrapRoutine routine) { TheTrap().trap_target = routine; }

void TakeFailure(const Failure& failure) {
  TrapState& trap = TheTrap();
  if (trap.trap_target == nullptr || trap.trap_busy) ReportUntrappedFailure(failure);
  Record(failure);
  trap.trap_busy = true;
  try {
    trap.trap_target();
  } catch (const Failure& later) {
    ReportUntrappedFailure(later);
  } catch (const std::bad_alloc&) {
    ReportUntrappedFailure(OutOfRoom());
  }
  RunEndSteps();  // a trap routine always ends the program; this is only a backstop
}

void ShowUsageScreenAndEnd() {
  screen::ShowUsageScreen(TheRun().version_text);
  EndProgram();
}

void EndProgram() {
  TheTrap().failure_number = 0;
  RunEndSteps();
}

}  // namespace velshorn::driver
