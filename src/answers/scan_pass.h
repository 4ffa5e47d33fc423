// The first pass: the first and last date stamps of the file, in file order.
#pragma once

#include <string>
#include <string_view>

#include "textfile/text_file.h"

namespace velshorn::answers {

struct StampRange {
  std::string first_stamp;
  std::string last_stamp;
  bool stamp_pending = true;
};

void ScanStep(std::string_view line, StampRange& range);

// The scan step on each of a run of lines, in order: only the first stamp
// line (while one is pending) and the last one are looked for, from either
// end of the run.
void ScanLines(const textfile::UsualLines& lines, StampRange& range);

}  // namespace velshorn::answers
