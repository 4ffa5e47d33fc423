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

struct Failure {
  int number;
  FailurePlace place;
};

// The place defaults to the caller's file and line.
[[noreturn]] void RaiseFailure(int number, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The fixed message text of a failure number; "Unprintable error" for others.
std::string_view FailureMessage(int number);

}  // namespace velshorn
