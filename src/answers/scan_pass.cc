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

}  // namespace velshorn::answers
