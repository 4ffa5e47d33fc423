/*
 * Builds the one-line failure notice in a fixed buffer and writes it to standard error, beside
 * small helpers for complete writes, decimal digits and descriptor numbers. The name is filtered
 * so that no control byte or broken UTF-8 reaches the terminal, then the message and number
 * follow. Nothing allocates, so the notice can still go out when memory has run out.
 */
#include "host_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "failure.h"
#include "large_storage.h"

namespace velshorn {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence of two to four bytes that begins
// `text`, 0 when it begins none: no overlong form, no surrogate, nothing
// past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte decides the special cases: E0 80 would be overlong, ED A0 would start
    // surrogate U+D800, and F4 90 would be U+110000.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the text is never read past.
  if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, data, left);
    if (put > 0) {
      data += put;
      left -= static_cast<std::size_t>(put);
    } else if (!(put < 0 && errno == EINTR)) {
      // A write that takes nothing sets no errno; it counts as a full disk instead of being
      // retried forever.
      return put < 0 ? errno : ENOSPC;
    }
  }
  return 0;
}

std::size_t FormatDecimal(unsigned value, char* to) {
  char reversed[kLongestDecimal];
  std::size_t count = 0;
  // Runs at least once, so 0 gives "0".
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (std::size_t i = 0; i < count; ++i) to[i] = reversed[count - 1 - i];
  return count;
}

// A negative descriptor passes through unchanged. The old descriptor is closed even when
// duplication fails, and the result is then -1 with errno from fcntl.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

std::size_t FormatFailureLine(std::string_view name, int number, char* line, std::size_t room) {
  std::size_t length = 0;
  const auto add = [&](std::string_view text) {
    for (const char c : text) {
      if (length < room) line[length++] = c;
    }
  };
  // Room kept for everything after the name: ": ", the message, the number.
  constexpr std::size_t kRoomForTheRest = 128;
  add("velshorn: ");
  // With 33024 bytes of room the name must end by 32896; with 138 or fewer it is left out.
  const std::size_t name_end = room > length + kRoomForTheRest ? room - kRoomForTheRest : length;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    std::size_t take = 1;
    bool printable = c >= 0x20 && c < 0x7F;
    if (c >= 0x80) {
      take = Utf8SequenceLength(name.substr(at));
      // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
      printable = take != 0 && !(c == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F);
      if (take == 0) take = 1;
    }
    if (length + take > name_end) break;  // only whole characters
    for (std::size_t i = 0; i < take; ++i) line[length++] = printable ? name[at + i] : '?';
    at += take;
  }
  if (!name.empty()) add(": ");
  add(FailureMessage(number));
  add(" (");
  char digits[kLongestDecimal];
  add(std::string_view(digits, FormatDecimal(number < 0 ? 0u : static_cast<unsigned>(number), digits)));
  add(")\n");
  return length;
}

void WriteFailureLine(std::string_view name, int number) {
  VELSHORN_LARGE_STORAGE static char line[32768 + 256];
  WriteAll(STDERR_FILENO, std::string_view(line, FormatFailureLine(name, number, line, sizeof line)));
}

}  // namespace velshorn
