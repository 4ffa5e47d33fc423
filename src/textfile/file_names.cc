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

namespace {

// 0, or the failure of a device name used in `direction`; `device` is the
// device named, kNone for a disk file name.
int DeviceNameFailure(std::string_view name, Direction direction, NamedDevice& device) {
  device = NamedDevice::kNone;
  if (name.size() < 5 || name[4] != ':') return 0;
  std::string word;
  for (int i = 0; i < 4; ++i) word += static_cast<char>(Capital(static_cast<unsigned char>(name[i])));

  const bool reading = direction == Direction::kRead;
  if (word == "KYBD") {
    device = NamedDevice::kKeyboard;
    return reading ? 0 : 54;
  }
  if (word == "SCRN" || word == "CONS") {
    device = NamedDevice::kScreen;
    return reading ? 54 : 0;
  }
  if (word == "LPT1" || word == "LPT2" || word == "LPT3") return reading ? 54 : 68;
  if (word == "COM1" || word == "COM2" || word == "PIPE") return 68;
  return 0;
}

// 0, or the failure of a disk file name that breaks the naming rules.
int DiskNameFailure(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == ':' && i == 1) continue;  // a drive prefix, judged below
    if (IsForbiddenByte(c)) return 64;
  }
  if (name.size() > kLongestName) return 64;
  std::size_t part = 0;
  for (char c : name) {
    part = IsSeparator(c) ? 0 : part + 1;
    if (part > kLongestComponent) return 64;
  }
  if (name.size() >= 2 && name[1] == ':') {
    // A drive letter names a drive this host has not got; anything else
    // before the colon is an ordinary forbidden colon.
    return IsLetter(static_cast<unsigned char>(name[0])) ? 68 : 64;
  }
  return 0;
}

}  // namespace

int NameFailure(std::string_view name, Direction direction, NamedDevice& device) {
  const int failure = DeviceNameFailure(name, direction, device);
  return failure != 0 || device != NamedDevice::kNone ? failure : DiskNameFailure(name);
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

int ResolveDiskNameInto(std::string_view name, Direction direction, HostFiles& files, std::string& path) {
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
  path.clear();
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
      if (found < 0 && found != -ENOENT && found != -ENOTDIR) return HostErrorFailure(-found, direction);
      if (found == -ENOENT) {
        listed = files.ListDirectory(path.empty() ? "." : path, entries);
        // A directory on the way that is missing is left for the opening to report.
        if (listed < 0 && listed != -ENOENT && listed != -ENOTDIR)
          return HostErrorFailure(-listed, direction);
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
  return 0;
}

std::string ResolveDiskName(std::string_view name, Direction direction, HostFiles& files) {
  std::string path;
  if (const int failure = ResolveDiskNameInto(name, direction, files, path); failure != 0)
    RaiseFailure(failure);
  return path;
}

}  // namespace velshorn::textfile
