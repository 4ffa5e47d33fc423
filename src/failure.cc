#include "failure.h"

#include <cstdlib>
#include <new>

namespace velshorn {

namespace {

// A stable 16-bit number for a source file: FNV-1a over its base name, so the
// place does not depend on where the tree was built.
std::uint16_t FileNumber(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  std::uint32_t hash = 2166136261u;
  for (const char* p = base; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

// Enough for the exceptions of a failure and what the trap and the end
// allocate, which is little: they are built to need next to nothing.
constexpr std::size_t kRoomForFailures = 64 * 1024;
void* room_for_failures = nullptr;

void GiveBackRoomForFailures() {
  std::free(room_for_failures);
  room_for_failures = nullptr;
}

void NoRoomForNew() {
  GiveBackRoomForFailures();
  throw std::bad_alloc();
}

}  // namespace

bool SetAsideRoomForFailures() {
  room_for_failures = std::malloc(kRoomForFailures);
  if (room_for_failures == nullptr) return false;
  std::set_new_handler(NoRoomForNew);
  return true;
}

Failure FailureHere(int number, const char* source, int line) {
  return Failure{number, FailurePlace{FileNumber(source), static_cast<std::uint16_t>(line)}, kFileNotTold};
}

void RaiseFailure(int number, const char* source, int line) {
  RaiseFailureOf(number, kFileNotTold, source, line);
}

void RaiseFailureOf(int number, int file, const char* source, int line) {
  if (number == 7 || number == 14) GiveBackRoomForFailures();
  Failure failure = FailureHere(number, source, line);
  failure.file = file;
  throw failure;
}

std::string_view FailureMessage(int number) {
  switch (number) {
    case 5: return "Illegal function call";
    case 7: return "Out of memory";
    case 14: return "Out of string space";
    case 24: return "Device timeout";
    case 25: return "Device fault";
    case 27: return "Out of paper";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 54: return "Bad file mode";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 64: return "Bad file name";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    default: return "Unprintable error";
  }
}

}  // namespace velshorn
