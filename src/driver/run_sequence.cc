#include "driver/run_sequence.h"

#include "answers/strip_pass.h"
#include "driver/host_process.h"
#include "driver/passes.h"
#include "driver/trap.h"
#include "failure.h"
#include "screen/screen_layout.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

RunState& TheRun() {
  static RunState run;
  return run;
}

std::int16_t CountUp(std::int16_t count) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + 1u);
}

std::int16_t CountDown(std::int16_t count) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) - 1u);
}

namespace {

constexpr int kReportChannel = answers::kReportChannel;
constexpr int kPassBufferSize = 8192;

// Splits the command line into the run's two tables and names the channels'
// files as typed, for the failures raised on them.
void TakeCommandLine(const HostCommand& command, RunState& run) {
  // A third word, or a blank that the split would cut into names that were
  // never typed.
  if (const int word = RefusedWord(command); word != 0) {
    run.file_names[static_cast<std::size_t>(word)] = command.words[static_cast<std::size_t>(word)];
    RaiseFailureOf(64, word);
  }
  SplitCommandTail(ReadCommandTail(command.tail), run.arguments);
  SplitCommandTail(ReadCommandTailAsTyped(command.tail), run.typed_arguments);
  run.file_names[kInputChannel] = run.typed_arguments.slots[1];
  run.file_names[kReportChannel] = run.typed_arguments.slots[2];
}

// Standard output redirected into the input's or the output's own file
// would write the screen's text into it: over the report, or onto the end of
// the input while it is read. Such a run is refused before anything is shown
// or opened, and not one byte goes to that file. Nor does the failure line
// go into either file through standard error.
void KeepStandardStreamsOffTheFiles(const RunState& run) {
  // The channel whose file the standard stream writes to, 0 for neither.
  const auto channel_written_by = [&run](int stream) {
    if (textfile::NamesFileOfStream(run.typed_arguments.slots[1], true, stream)) return kInputChannel;
    if (textfile::NamesFileOfStream(run.typed_arguments.slots[2], false, stream)) return kReportChannel;
    return 0;
  };
  if (channel_written_by(2) != 0) LeaveOutFailureLine();
  if (const int channel = channel_written_by(1); channel != 0) {
    SendStandardStreamNowhere(1);
    RaiseFailureOf(55, channel);
  }
}

}  // namespace

void RunSequence(const HostCommand& command) {
  using namespace textfile;
  RunState& run = TheRun();

  run.version_text = kVersionText;
  ArmErrorTrap(ShowUsageScreenAndEnd);
  TakeCommandLine(command, run);
  KeepStandardStreamsOffTheFiles(run);
  run.line_counter = 0;
  run.stamps = answers::StampRange{};
  const std::string& input = run.typed_arguments.slots[1];
  const std::string& output = run.typed_arguments.slots[2];

  OpenForReading(input, kInputChannel, kDefaultBufferSize);
  screen::ShowBanner(run.arguments.slots[1], run.arguments.slots[2], run.version_text);
  ScanPass(run);
  CloseChannels({kInputChannel});

  OpenForReading(input, kInputChannel, kPassBufferSize);
  CreateForWriting(output, kReportChannel, kPassBufferSize);
  answers::WriteReportHeader(run.arguments.slots[1], run.stamps);
  StripPass(run);
  CloseChannels({kInputChannel, kReportChannel});

  screen::ShowDone();
  EndProgram();
}

}  // namespace velshorn::driver
