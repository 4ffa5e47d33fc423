// The one failure trap and the program's end, shared by the normal end and
// the usage screen.
#pragma once

#include <cstdint>

#include "failure.h"

namespace velshorn::driver {

using TrapRoutine = void (*)();

struct TrapState {
  TrapRoutine trap_target = nullptr;
  bool trap_busy = false;
  std::uint16_t failure_number = 0;
  FailurePlace failure_place;
  int failure_file = kFileNotTold;  // the channel of the file the last failure concerns
  int exit_status = 0;              // 0 after a normal run, else the number of the failure
};

TrapState& TheTrap();

// Before the run: the console, the console flags, and the signal and
// terminal settings the run needs.
void StartProgram();

void ArmErrorTrap(TrapRoutine routine);

// Standard error is open on the input's or the output's file: the failure
// line is not written, and the descriptor stays as it is, since a name such
// as /dev/stderr reaches the file through it.
void LeaveOutFailureLine();

// The failure for an allocation that found no room, where no more precise
// number was raised: no room left for a text.
Failure OutOfRoom();

// Takes a failure raised out of the run: fires the trap when it is armed and
// not busy, otherwise reports it as untrapped and ends.
[[noreturn]] void TakeFailure(const Failure& failure);

// The routine the run arms the trap with.
[[noreturn]] void ShowUsageScreenAndEnd();

[[noreturn]] void EndProgram();

}  // namespace velshorn::driver
