#include <new>

#include "driver/command_line.h"
#include "driver/host_process.h"
#include "driver/run_sequence.h"
#include "driver/trap.h"
#include "failure.h"
#include "host_output.h"

int main(int argc, char** argv) {
  using namespace velshorn;
  if (const driver::LoneOption option = driver::FindLoneOption(argc, argv);
      option != driver::LoneOption::kNone) {
    // No screen, no run; a text that did not get out is a failure, named
    // on standard error. Nothing here allocates.
    const int failure = option == driver::LoneOption::kHelp
                            ? driver::WriteOptionText({driver::UsageText()})
                            : driver::WriteOptionText({"velshorn ", driver::kVersionText, "\n"});
    if (failure != 0) WriteFailureLine({}, failure);
    return failure;
  }
  // From the first allocation on, no room is a numbered failure like any
  // other: before the trap is armed it is reported as untrapped. Without
  // room to raise a failure there is no run.
  if (!SetAsideRoomForFailures()) driver::TakeFailure(FailureHere(7));
  try {
    driver::StartProgram();
    driver::RunSequence(driver::ReadHostCommand(argc, argv));
  } catch (const Failure& failure) {
    driver::TakeFailure(failure);
  } catch (const std::bad_alloc&) {
    driver::TakeFailure(driver::OutOfRoom());
  }
  return 0;
}
