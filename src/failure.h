// Numbered failures: every failing operation raises one, and only the trap
// and the program's end catch it.
#pragma once

#include <cstdint>
#include <string_view>

namespace velshorn {

// Where a failure arose: two numbers that tell the failing steps apart, shown
// only in the report of a failure the trap does not take.
struct FailurePlace {
  std::uint16_t segment = 0;  // which source file
  std::uint16_t offset = 0;   // which line in it
};

// Which file a failure concerns, for the line that names it on standard
// error: the number of the channel it was met on, or one of these.
constexpr int kFileNotTold = 0;   // the channel it was met on, if any, tells
constexpr int kPrivateCopy = -1;  // the private copy of an input, even on a channel

struct Failure {
  int number;
  FailurePlace place;
  int file = kFileNotTold;
};

// The failure with this number at the caller's file and line, not raised.
Failure FailureHere(int number, const char* source = __builtin_FILE(), int line = __builtin_LINE());

// The place defaults to the caller's file and line. Failures 7 and 14 (no
// room) first give back the room set aside for failures.
[[noreturn]] void RaiseFailure(int number, const char* source = __builtin_FILE(),
                               int line = __builtin_LINE());

// The same, saying which file the failure concerns.
[[noreturn]] void RaiseFailureOf(int number, int file, const char* source = __builtin_FILE(),
                                 int line = __builtin_LINE());

// Sets aside room at start for raising failures once memory has run out:
// the C++ runtime needs room for every exception it throws and aborts the
// program when it has none. Any allocation by new that finds no room then
// gives that room back and raises std::bad_alloc, which now has room to be
// thrown. False when not even that room is there.
bool SetAsideRoomForFailures();

// The fixed message text of a failure number; "Unprintable error" for others.
std::string_view FailureMessage(int number);

}  // namespace velshorn
