#include "answers/line_rules.h"

namespace velshorn::answers {

bool IsDateStampLine(std::string_view line) {
  return line.size() >= 6 && line[2] == '/' && line[5] == '/';
}

std::string_view StampPrefix(std::string_view line) { return line.substr(0, 15); }

std::string_view TrimLeadingBlanks(std::string_view line) { return StripLeadingSet(line, " "); }

std::string_view StripLeadingSet(std::string_view text, std::string_view set) {
  const std::size_t first_kept = text.find_first_not_of(set);
  return first_kept == std::string_view::npos ? std::string_view{} : text.substr(first_kept);
}

}  // namespace velshorn::answers
