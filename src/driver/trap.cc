#include "driver/trap.h"

#include <cstdio>
#include <string>

#include "driver/host_process.h"
#include "driver/run_sequence.h"
#include "screen/output_sink.h"
#include "screen/screen_layout.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

namespace {

constexpr std::string_view kModuleName = "KT43    ";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr int kPauseIterations = 200 * 1000;

ConsoleFlags console_flags;

void Record(const Failure& failure) {
  TrapState& trap = TheTrap();
  trap.FailureNumber = static_cast<std::uint16_t>(failure.number);
  trap.Place = failure.place;
  trap.ExitStatus = failure.number;
}

std::string Hex4(std::uint16_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value);
  return digits;
}

void WriteUntrappedReport(const Failure& failure) {
  screen::PrepareForForeignOutput();
  std::string report = "\r\n";
  report += FailureMessage(failure.number);
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += Hex4(failure.place.segment) + ":" + Hex4(failure.place.offset);
  report += "\r\n";
  WriteStandardOutput(report);
}

void PauseBriefly() {
  volatile int counter = 0;
  for (int i = 0; i < kPauseIterations; ++i) counter = counter + 1;
}

// The end from closing the channels on. A channel whose closing fails is
// released before its failure is raised, so each round has fewer to close.
[[noreturn]] void RunEndSteps() {
  TrapState& trap = TheTrap();
  trap.TrapBusy = true;
  for (;;) {
    try {
      textfile::CloseAll();
      break;
    } catch (const Failure& failure) {
      Record(failure);
      WriteUntrappedReport(failure);
    }
  }
  if (trap.FailureNumber != 0 && console_flags.input_is_console && console_flags.output_is_console) {
    screen::PrepareForForeignOutput();
    WriteStandardOutput("\r\n");
    WriteStandardOutput(kKeyPrompt);
    PauseBriefly();
    WaitForKey();
    WriteStandardOutput("\r\n");
  }
  screen::EndConsole();
  GiveBackProcess();
  ExitProcess(trap.ExitStatus);
}

[[noreturn]] void ReportUntrappedFailure(const Failure& failure) {
  Record(failure);
  WriteUntrappedReport(failure);
  RunEndSteps();
}

}  // namespace

TrapState& TheTrap() {
  static TrapState trap;
  return trap;
}

void StartProgram() {
  screen::StartConsole();
  console_flags = ReadConsoleFlags();
  TakeOverProcess(screen::ConsoleIsScreen() && console_flags.input_is_console);
  textfile::SetStandardOutputGuard(screen::PrepareForForeignOutput);
  textfile::SetWaitGuard(screen::PresentConsole);
}

void ArmErrorTrap(TrapRoutine routine) { TheTrap().TrapTarget = routine; }

void TakeFailure(const Failure& failure) {
  TrapState& trap = TheTrap();
  if (trap.TrapTarget == nullptr || trap.TrapBusy) ReportUntrappedFailure(failure);
  Record(failure);
  trap.TrapBusy = true;
  try {
    trap.TrapTarget();
  } catch (const Failure& later) {
    ReportUntrappedFailure(later);
  }
  RunEndSteps();  // a trap routine always ends the program; this is only a backstop
}

void ShowUsageScreenAndEnd() {
  screen::ShowUsageScreen(TheRun().VersionText);
  EndProgram();
}

void EndProgram() {
  TheTrap().FailureNumber = 0;
  RunEndSteps();
}

}  // namespace velshorn::driver
