#include "driver/run_sequence.h"

#include "answers/strip_pass.h"
#include "driver/trap.h"
#include "failure.h"
#include "screen/screen_layout.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

namespace {

constexpr int kInputChannel = 1;
constexpr int kReportChannel = answers::kReportChannel;
constexpr int kPassBufferSize = 8192;

}  // namespace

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

void RunSequence(const HostCommand& command) {
  using namespace textfile;
  RunState& run = TheRun();

  run.VersionText = kVersionText;
  ArmErrorTrap(ShowUsageScreenAndEnd);
  // The split would cut such a word into names that were never typed.
  if (const int word = WordHoldingBlank(command); word != 0) {
    run.FileNames[static_cast<std::size_t>(word)] = command.words[static_cast<std::size_t>(word)];
    RaiseFailureOf(64, word);
  }
  SplitCommandTail(ReadCommandTail(command.tail), run.Arguments);
  SplitCommandTail(ReadCommandTailAsTyped(command.tail), run.TypedArguments);
  run.FileNames[kInputChannel] = run.TypedArguments.slots[1];
  run.FileNames[kReportChannel] = run.TypedArguments.slots[2];
  run.LineCounter = 0;
  run.Stamps = answers::StampRange{};

  const std::string& input = run.TypedArguments.slots[1];
  const std::string& output = run.TypedArguments.slots[2];
  OpenForReading(input, kInputChannel, kDefaultBufferSize);
  screen::ShowBanner(run.Arguments.slots[1], run.Arguments.slots[2], run.VersionText);

  while (AtEnd(kInputChannel) == kFalse) {
    run.CurrentLine = ReadLineView(kInputChannel, run.LineStorage);
    run.LineCounter = CountUp(run.LineCounter);
    screen::ShowScanProgress(run.LineCounter);
    answers::ScanStep(run.CurrentLine, run.Stamps);
  }
  CloseChannels({kInputChannel});

  OpenForReading(input, kInputChannel, kPassBufferSize);
  CreateForWriting(output, kReportChannel, kPassBufferSize);
  answers::WriteReportHeader(run.Arguments.slots[1], run.Stamps);

  while (AtEnd(kInputChannel) == kFalse) {
    run.CurrentLine = ReadLineView(kInputChannel, run.LineStorage);
    run.LineCounter = CountDown(run.LineCounter);
    screen::ShowStripProgress(run.LineCounter);
    answers::StripStep(run.CurrentLine);
  }
  CloseChannels({kInputChannel, kReportChannel});

  screen::ShowDone();
  EndProgram();
}

}  // namespace velshorn::driver
