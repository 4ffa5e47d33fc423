// The first pass: the first and last date stamps of the file, in file order.
#pragma once

#include <string>
#include <string_view>

namespace velshorn::answers {

struct StampRange {
  std::string FirstStamp;
  std::string LastStamp;
  bool StampPending = true;
};

void ScanStep(std::string_view line, StampRange& range);

}  // namespace velshorn::answers
