#include "textfile/file_names.h"

#include <array>
#include <cerrno>
#include <vector>

#include "failure.h"
#include "host_output.h"

namespace velshorn::textfile {

namespace {

constexpr std::size_t kLongestComponent = 255;
constexpr std::size_t kLongestName = 4095;

unsigned char Capital(unsigned char c) { return (c >= 'a' && c <= 'z') ? c & ~0x20 : c; }

bool IsForbiddenByte(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '*':
    case '?':
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|': return true;
    default: return false;
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Capital(static_cast<unsigned char>(a[i])) != Capital(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

NamedDevice ClassifyDeviceName(std::string_view name, Direction direction) {
  if (name.size() < 5 || name[4] != ':') return NamedDevice::kNone;
  std::string device;
  for (int i = 0; i < 4; ++i) device += static_cast<char>(Capital(static_cast<unsigned char>(name[i])));

  const bool reading = direction == Direction::kRead;
  if (device == "KYBD") {
    if (!reading) RaiseFailure(54);
    return NamedDevice::kKeyboard;
  }
  if (device == "SCRN" || device == "CONS") {
    if (reading) RaiseFailure(54);
    return NamedDevice::kScreen;
  }
  if (device == "LPT1" || device == "LPT2" || device == "LPT3") {
    if (reading) RaiseFailure(54);
    RaiseFailure(68);
  }
  if (device == "COM1" || device == "COM2" || device == "PIPE") RaiseFailure(68);
  return NamedDevice::kNone;
}

void CheckDiskName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == ':' && i == 1) continue;  // a drive prefix, judged below
    if (IsForbiddenByte(c)) RaiseFailure(64);
  }
  if (name.size() > kLongestName) RaiseFailure(64);
  std::size_t part = 0;
  for (char c : name) {
    part = IsSeparator(c) ? 0 : part + 1;
    if (part > kLongestComponent) RaiseFailure(64);
  }
  if (name.size() >= 2 && name[1] == ':') {
    // A drive letter names a drive this host has not got; anything else
    // before the colon is an ordinary forbidden colon.
    RaiseFailure(IsLetter(static_cast<unsigned char>(name[0])) ? 68 : 64);
  }
}

int HostErrorFailure(int error, Direction direction) {
  switch (error) {
    case ENOTDIR: return 76;
    case EACCES:
    case EPERM:
    case EISDIR: return 75;
    case EROFS:
    case ETXTBSY:
    case EBUSY: return 70;
    case ENAMETOOLONG:
    case ELOOP: return 64;
    case ENXIO:
    case ENODEV: return 68;
    case ENOMEM: return 7;
    default: return direction == Direction::kRead ? 53 : 67;  // EMFILE, ENFILE, ENOSPC, EDQUOT and the rest
  }
}

int WriteFailure(int error, bool device) {
  if (device) return 57;
  return IsFullMedium(error) ? 61 : 75;
}

std::string ResolveDiskName(std::string_view name, Direction direction, HostFiles& files) {
  std::vector<std::string> components;
  std::string current;
  for (char c : name) {
    if (IsSeparator(c)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) components.push_back(current);

  const bool absolute = !name.empty() && IsSeparator(name.front());
  const bool trailing_separator = !name.empty() && IsSeparator(name.back());
  std::string path;
  if (absolute) path += '/';
  std::vector<std::string> entries;

  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string component = components[i];
    // The final part of a name to write is used as typed: a file whose name
    // differs only in case is never written in its place.
    const bool last = i + 1 == components.size() && !trailing_separator;
    if (component != "." && component != ".." && !(last && direction == Direction::kWrite)) {
      FileStatus status;
      int listed = -1;
      const int found = files.StatPath(path + component, status);
      // A name that cannot be looked up is not taken for a missing one.
      if (found < 0 && found != -ENOENT && found != -ENOTDIR)
        RaiseFailure(HostErrorFailure(-found, direction));
      if (found == -ENOENT) {
        listed = files.ListDirectory(path.empty() ? "." : path, entries);
        // A directory on the way that is missing is left for the opening to report.
        if (listed < 0 && listed != -ENOENT && listed != -ENOTDIR) {
          RaiseFailure(HostErrorFailure(-listed, direction));
        }
      }
      if (listed == 0) {
        const std::string* best = nullptr;
        for (const std::string& entry : entries) {
          if (EqualIgnoringCase(entry, component) && (best == nullptr || entry < *best)) {
            best = &entry;
          }
        }
        if (best != nullptr) component = *best;
      }
    }
    path += component;
    if (i + 1 < components.size() || trailing_separator) path += '/';
  }
  return path;
}

}  // namespace velshorn::textfile
