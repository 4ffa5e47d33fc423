// The two passes of a run over the input on channel 1: counting up while the
// stamp range is found, counting down while the report is written.
#pragma once

#include "driver/run_sequence.h"

namespace velshorn::driver {

constexpr int kInputChannel = 1;

// Reads every line of the input, counts it, shows the count and takes its
// stamp into the run's range.
void ScanPass(RunState& run);

// Reads every line again, counts down, shows the count and writes the line's
// body lines into the report channel.
void StripPass(RunState& run);

}  // namespace velshorn::driver
