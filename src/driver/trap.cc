#include "driver/trap.h"

#include <cstdlib>

#include "driver/run_sequence.h"
#include "screen/screen_layout.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

namespace {

void Record(const Failure& failure) {
  TrapState& trap = TheTrap();
  trap.FailureNumber = static_cast<std::uint16_t>(failure.number);
  trap.Place = failure.place;
  trap.ExitStatus = failure.number;
}

[[noreturn]] void ReportUntrappedFailure(const Failure& failure);

// The end from closing the channels on. A channel whose closing fails is
// released before its failure is raised, so each round has fewer to close.
[[noreturn]] void RunEndSteps() {
  TheTrap().TrapBusy = true;
  try {
    textfile::CloseAll();
  } catch (const Failure& failure) {
    ReportUntrappedFailure(failure);
  }
  std::exit(TheTrap().ExitStatus);
}

void ReportUntrappedFailure(const Failure& failure) {
  Record(failure);
  RunEndSteps();
}

}  // namespace

TrapState& TheTrap() {
  static TrapState trap;
  return trap;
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
  std::exit(trap.ExitStatus);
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
