#include "driver/passes.h"

#include "answers/scan_pass.h"
#include "answers/strip_pass.h"
#include "screen/output_sink.h"
#include "screen/screen_layout.h"
#include "textfile/text_file.h"

namespace velshorn::driver {

namespace {

using answers::kReportChannel;
using textfile::UsualLines;

// A line the usual-line cursor leaves to the full rules, which raise its
// failures.
void ReadByFullRules(RunState& run) {
  run.current_line = textfile::ReadLineView(kInputChannel, run.line_storage);
}

void ScanLineByFullRules(RunState& run) {
  ReadByFullRules(run);
  run.line_counter = CountUp(run.line_counter);
  screen::ShowScanProgress(run.line_counter);
  answers::ScanStep(run.current_line, run.stamps);
}

void StripLineByFullRules(RunState& run) {
  ReadByFullRules(run);
  run.line_counter = CountDown(run.line_counter);
  screen::ShowStripProgress(run.line_counter);
  answers::StripStep(run.current_line);
}

// On a screen only what is painted is seen, and no paint comes while a run is
// stripped: its count goes on as a bare number and the screen is brought up
// to it after the run. The first line's row is shown first, so that a
// failure finds the colours that row sets.
void StripCountingBetweenPaints(RunState& run, const UsualLines& lines) {
  run.line_counter = CountDown(run.line_counter);
  screen::ShowStripProgress(run.line_counter);
  answers::StripLines(lines);
  run.line_counter = screen::ShowStripProgressOfLines(run.line_counter, lines.size() - 1);
}

// A stream gets every row before its line's step could show anything or
// fail: lines whose body lines are sure to fit the report's block are
// stripped first and their rows follow; a line that may write the block out
// gets its row first.
void StripEachRowBeforeItsWriteOut(RunState& run, UsualLines lines) {
  while (!lines.empty()) {
    const std::size_t stripped = answers::StripLinesBeforeWriteOut(lines);
    run.line_counter = screen::ShowStripProgressOfLines(run.line_counter, stripped);
    lines = lines.After(stripped);
    if (lines.empty()) return;
    run.line_counter = CountDown(run.line_counter);
    screen::ShowStripProgress(run.line_counter);
    answers::StripStep(lines[0]);
    lines = lines.After(1);
  }
}

}  // namespace

// The usual lines of each buffer are scanned at once: the scan step needs only
// the first and last stamp among them, and cannot fail, so their rows may
// follow it.
void ScanPass(RunState& run) {
  while (textfile::AtEnd(kInputChannel) == textfile::kFalse) {
    const UsualLines lines = textfile::TakeUsualLines(kInputChannel);
    if (lines.empty()) {
      ScanLineByFullRules(run);
      continue;
    }
    answers::ScanLines(lines, run.stamps);
    run.line_counter = screen::ShowScanProgressOfLines(run.line_counter, lines.size());
    run.current_line = lines[lines.size() - 1];
  }
}

// The usual lines of each buffer are stripped as runs. Counting between
// paints needs a screen, where rows are only seen when painted, and a report
// that gets whole blocks; a stream, or a report onto a device (which gets each
// line at its end), needs each row before what its line could show.
void StripPass(RunState& run) {
  const bool count_between_paints = screen::ConsoleIsScreen() && textfile::WritesWholeBlocks(kReportChannel);
  while (textfile::AtEnd(kInputChannel) == textfile::kFalse) {
    const UsualLines lines = textfile::TakeUsualLines(kInputChannel);
    if (lines.empty()) {
      StripLineByFullRules(run);
      continue;
    }
    run.current_line = lines[lines.size() - 1];
    if (count_between_paints) {
      StripCountingBetweenPaints(run, lines);
    } else {
      StripEachRowBeforeItsWriteOut(run, lines);
    }
  }
}

}  // namespace velshorn::driver
