#include <new>
#include <string>

#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "driver/trap.h"
#include "failure.h"

int main(int argc, char** argv) {
  using namespace velshorn;
  // From the first allocation on, no room is a numbered failure like any
  // other: before the trap is armed it is reported as untrapped.
  try {
    driver::StartProgram();
    const std::string tail = driver::JoinArguments(argc, argv);
    driver::RunSequence(tail);
  } catch (const Failure& failure) {
    driver::TakeFailure(failure);
  } catch (const std::bad_alloc&) {
    driver::TakeFailure(driver::OutOfRoom());
  }
  return 0;
}
