#include <new>
#include <string>

#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "driver/trap.h"
#include "failure.h"

int main(int argc, char** argv) {
  using namespace velshorn;
  driver::StartProgram();
  const std::string tail = driver::JoinArguments(argc, argv);
  try {
    driver::RunSequence(tail);
  } catch (const Failure& failure) {
    driver::TakeFailure(failure);
  } catch (const std::bad_alloc&) {
    driver::TakeFailure(Failure{14, {}});  // no room left for a text
  }
  return 0;
}
