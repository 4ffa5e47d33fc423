/*
 * Records date stamps in a StampRange that carries over between calls: the latest stamp line
 * replaces last_stamp, while first_stamp is set once, when stamp_pending turns false.
 */
#include "answers/scan_pass.h"

#include "answers/line_rules.h"

namespace velshorn::answers {

void ScanStep(std::string_view line, StampRange& range) {
  if (!IsDateStampLine(line)) return;
  range.last_stamp.assign(StampPrefix(line));
  if (range.stamp_pending) {
    range.first_stamp.assign(StampPrefix(line));
    range.stamp_pending = false;
  }
}

void ScanLines(const textfile::UsualLines& lines, StampRange& range) {
  std::size_t last = lines.size();
  while (last > 0 && !IsDateStampLine(lines[last - 1])) --last;
  if (last == 0) return;  // no stamp in the run
  range.last_stamp.assign(StampPrefix(lines[last - 1]));
  if (!range.stamp_pending) return;
  // This search needs no bound: the line at last - 1 is a stamp line, so it stops there at the
  // latest.
  std::size_t first = 0;
  while (!IsDateStampLine(lines[first])) ++first;
  range.first_stamp.assign(StampPrefix(lines[first]));
  range.stamp_pending = false;
}

}  // namespace velshorn::answers
