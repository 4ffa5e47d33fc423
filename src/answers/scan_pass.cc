#include "answers/scan_pass.h"

#include "answers/line_rules.h"

namespace velshorn::answers {

void ScanStep(std::string_view line, StampRange& range) {
  if (!IsDateStampLine(line)) return;
  range.LastStamp.assign(StampPrefix(line));
  if (range.StampPending) {
    range.FirstStamp.assign(StampPrefix(line));
    range.StampPending = false;
  }
}

void ScanLines(const textfile::UsualLines& lines, StampRange& range) {
  std::size_t last = lines.size();
  while (last > 0 && !IsDateStampLine(lines[last - 1])) --last;
  if (last == 0) return;  // no stamp in the run
  range.LastStamp.assign(StampPrefix(lines[last - 1]));
  if (!range.StampPending) return;
  std::size_t first = 0;
  while (!IsDateStampLine(lines[first])) ++first;
  range.FirstStamp.assign(StampPrefix(lines[first]));
  range.StampPending = false;
}

}  // namespace velshorn::answers
