// Pure rules that recognise and trim the lines of an answer file. Byte-exact
// and case-sensitive; only 0x20 is a blank. Results are views into the line.
#pragma once

#include <string_view>

namespace velshorn::answers {

// A "/" at positions 3 and 6; nothing else is looked at.
bool IsDateStampLine(std::string_view line);

// The first 15 bytes, or the whole line when it is shorter.
std::string_view StampPrefix(std::string_view line);

std::string_view TrimLeadingBlanks(std::string_view line);

// The text without its leading run of bytes that occur in `set`.
std::string_view StripLeadingSet(std::string_view text, std::string_view set);

}  // namespace velshorn::answers
