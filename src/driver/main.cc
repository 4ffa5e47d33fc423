#include <new>
#include <string>

#include "driver/command_line.h"
#include "driver/host_process.h"
#include "driver/run_sequence.h"
#include "driver/trap.h"
#include "failure.h"

int main(int argc, char** argv) {
  using namespace velshorn;
  if (const driver::LoneOption option = driver::FindLoneOption(argc, argv);
      option != driver::LoneOption::kNone) {
    if (option == driver::LoneOption::kHelp) {
      driver::WriteStandardOutput(driver::UsageText());
    } else {
      driver::WriteStandardOutput("velshorn ");
      driver::WriteStandardOutput(driver::kVersionText);
      driver::WriteStandardOutput("\n");
    }
    return 0;  // no screen, no run
  }
  // From the first allocation on, no room is a numbered failure like any
  // other: before the trap is armed it is reported as untrapped.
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
