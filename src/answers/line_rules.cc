/*
 * Recognises and trims lines by byte position and leading run without copying; TrimLeadingBlanks
 * is StripLeadingSet with a blank as its set.
 */
#include "answers/line_rules.h"

namespace velshorn::answers {

// The length test comes first so that indexes 2 and 5 exist: "12/31" has five bytes and stops
// there.
bool IsDateStampLine(std::string_view line) { return line.size() >= 6 && line[2] == '/' && line[5] == '/'; }

std::string_view StampPrefix(std::string_view line) { return line.substr(0, 15); }

std::string_view TrimLeadingBlanks(std::string_view line) { return StripLeadingSet(line, " "); }

namespace {

bool InSet(char c, std::string_view set) {
  for (char member : set) {
    if (member == c) return true;
  }
  return false;
}

}  // namespace

std::string_view StripLeadingSet(std::string_view text, std::string_view set) {
  std::size_t first_kept = 0;
  while (first_kept < text.size() && InSet(text[first_kept], set)) ++first_kept;
  return text.substr(first_kept);
}

}  // namespace velshorn::answers
