// The report: a three-line header, then the stamp lines and the answers
// without their markers, written through the report channel.
#pragma once

#include <string_view>

#include "answers/scan_pass.h"

namespace velshorn::answers {

constexpr int kReportChannel = 2;

void WriteReportHeader(std::string_view input_name, const StampRange& range);

// Writes the zero to three body lines that one input line gives. The line
// must be followed by textfile::kLineViewSlack readable bytes, as a line view
// from the reader is.
void StripStep(std::string_view line);

// The same, applying the rules one after another; for any line.
void StripStepByTheRules(std::string_view line);

}  // namespace velshorn::answers
