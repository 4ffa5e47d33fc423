// The few host calls every part of the program shares for writing: all of a
// text to a descriptor, descriptors kept off the standard three, the errors
// that mean a full medium, and the one line that names a failure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace velshorn {

// Writes every byte, retrying what a signal interrupts; gives 0, or the
// errno of the write that failed (ENOSPC for one that took nothing).
int WriteAll(int fd, std::string_view bytes);

// A descriptor that is one of the standard three (closed at start) is moved
// above them, so that nothing written to those numbers reaches the file;
// the old number is closed. Negative stays as it is; errno is kept.
int AboveStandard(int fd);

inline bool IsFullMedium(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The longest decimal form of an unsigned value.
constexpr std::size_t kLongestDecimal = 10;

// The decimal digits of `value` at `to`, which has room for kLongestDecimal;
// gives how many. Calls nothing, so that a signal handler may use it too.
std::size_t FormatDecimal(unsigned value, char* to);

// "velshorn: NAME: MESSAGE (N)" and a line end, NAME left out with its colon
// when it is empty. Every byte of NAME that is not printable text becomes
// "?": C0 controls, DEL, the C1 controls (raw 0x80 to 0x9F, and U+0080 to
// U+009F in UTF-8) and every byte outside a valid UTF-8 sequence, so that
// the line stays one line and sends a terminal nothing but text. A NAME
// too long for `room` is cut, the rest of the line never. Gives the length.
std::size_t FormatFailureLine(std::string_view name, int number, char* line, std::size_t room);

// The same line on standard error, built without allocating: it may report
// that there is no room left.
void WriteFailureLine(std::string_view name, int number);

}  // namespace velshorn
