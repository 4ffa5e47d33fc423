// The program's whole control flow: one straight line through both passes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "answers/scan_pass.h"
#include "driver/command_line.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

constexpr std::string_view kVersionText = "4.3";

struct RunState {
  std::string version_text;
  ArgumentTable arguments;        // in capitals: what is shown and reported
  ArgumentTable typed_arguments;  // as typed: what is looked up on disk
  // By channel (1 input, 2 report): the name as typed that a failure on it
  // is reported under; 3 the third word, when it refuses the run.
  std::array<std::string, 4> file_names;
  std::int16_t line_counter = 0;
  textfile::LineView current_line;  // the line last read, good until the next read
  std::string line_storage;         // holds it when it is not in the read buffer
  answers::StampRange stamps;
};

RunState& TheRun();

// Runs from the version text to the end message; every failure is raised out
// of it.
void RunSequence(const HostCommand& command);

// 16-bit counting that wraps from 32767 to -32768 without failing.
std::int16_t CountUp(std::int16_t count);
std::int16_t CountDown(std::int16_t count);

}  // namespace velshorn::driver
