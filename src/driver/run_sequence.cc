#include "driver/run_sequence.h"

#include "answers/strip_pass.h"
#include "driver/trap.h"
#include "failure.h"
#include "screen/output_sink.h"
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

  run.version_text = kVersionText;
  ArmErrorTrap(ShowUsageScreenAndEnd);
  // The split would cut such a word into names that were never typed.
  if (const int word = WordHoldingBlank(command); word != 0) {
    run.file_names[static_cast<std::size_t>(word)] = command.words[static_cast<std::size_t>(word)];
    RaiseFailureOf(64, word);
  }
  SplitCommandTail(ReadCommandTail(command.tail), run.arguments);
  SplitCommandTail(ReadCommandTailAsTyped(command.tail), run.typed_arguments);
  run.file_names[kInputChannel] = run.typed_arguments.slots[1];
  run.file_names[kReportChannel] = run.typed_arguments.slots[2];
  run.line_counter = 0;
  run.stamps = answers::StampRange{};

  const std::string& input = run.typed_arguments.slots[1];
  const std::string& output = run.typed_arguments.slots[2];
  OpenForReading(input, kInputChannel, kDefaultBufferSize);
  screen::ShowBanner(run.arguments.slots[1], run.arguments.slots[2], run.version_text);

  // The usual lines of each buffer are scanned at once: the scan step needs
  // only the first and last stamp among them, and no row shows until all
  // of theirs are shown.
  while (AtEnd(kInputChannel) == kFalse) {
    const UsualLines lines = TakeUsualLines(kInputChannel);
    if (!lines.empty()) {
      answers::ScanLines(lines, run.stamps);
      run.line_counter = screen::ShowScanProgressOfLines(run.line_counter, lines.size());
      run.current_line = lines[lines.size() - 1];
      continue;
    }
    run.current_line = ReadLineView(kInputChannel, run.line_storage);
    run.line_counter = CountUp(run.line_counter);
    screen::ShowScanProgress(run.line_counter);
    answers::ScanStep(run.current_line, run.stamps);
  }
  CloseChannels({kInputChannel});

  OpenForReading(input, kInputChannel, kPassBufferSize);
  CreateForWriting(output, kReportChannel, kPassBufferSize);
  answers::WriteReportHeader(run.arguments.slots[1], run.stamps);

  // The usual lines of each buffer are stripped as runs. On a screen, only
  // what is painted is seen, and no paint comes while a run is stripped: its
  // count goes on as a bare number and the screen is brought up to it after
  // the run. The first line's row is shown first, so that a failure finds
  // the colours it sets. A stream gets every row before its line's step
  // could show anything or fail: lines whose body is sure to fit the
  // report's block are stripped first and their rows follow; a line that
  // may write the block out gets its row first.
  const bool count_between_rows = screen::ConsoleIsScreen() && WritesWholeBlocks(kReportChannel);
  while (AtEnd(kInputChannel) == kFalse) {
    UsualLines lines = TakeUsualLines(kInputChannel);
    if (lines.empty()) {  // a line for the full rules
      run.current_line = ReadLineView(kInputChannel, run.line_storage);
      run.line_counter = CountDown(run.line_counter);
      screen::ShowStripProgress(run.line_counter);
      answers::StripStep(run.current_line);
      continue;
    }
    run.current_line = lines[lines.size() - 1];
    if (count_between_rows) {
      run.line_counter = CountDown(run.line_counter);
      screen::ShowStripProgress(run.line_counter);
      answers::StripLines(lines);
      run.line_counter = screen::ShowStripProgressOfLines(run.line_counter, lines.size() - 1);
      continue;
    }
    while (!lines.empty()) {
      const std::size_t stripped = answers::StripLinesBeforeWriteOut(lines);
      run.line_counter = screen::ShowStripProgressOfLines(run.line_counter, stripped);
      lines = lines.After(stripped);
      if (lines.empty()) break;
      // This line may write a block out: its row, then its step.
      run.line_counter = CountDown(run.line_counter);
      screen::ShowStripProgress(run.line_counter);
      answers::StripStep(lines[0]);
      lines = lines.After(1);
    }
  }
  CloseChannels({kInputChannel, kReportChannel});

  screen::ShowDone();
  EndProgram();
}

}  // namespace velshorn::driver
