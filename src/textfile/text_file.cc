#include "textfile/text_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "failure.h"
#include "textfile/channel.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
#include "textfile/line_marks.h"

namespace velshorn::textfile {

std::array<std::unique_ptr<Channel>, 256> channels;

Channel& OpenChannel(int number) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) RaiseFailure(52);
  return *channel;
}

int Release(Channel& channel) {
  const int number = channel.number;
  const int result = CurrentHostFiles().Close(channel.fd);
  channels[static_cast<std::size_t>(number)].reset();
  return result;
}

namespace {

constexpr int kDefaultBytes = 512;
// Regular files are fetched in large host blocks; the channel's own buffer
// size stays its logical block. No line, end or Ctrl-Z result can tell.
constexpr std::size_t kHostReadBlock = 128 * 1024;
static_assert(LineView::kSlack >= kMarkSlack);

// What one read of a regular file of `size` bytes asks for: the whole file
// while it is small, so that a small file needs a small buffer.
std::size_t ReadBlockFor(std::size_t size) {
  const std::size_t pages = (std::max<std::size_t>(size, 1) + kPageSize - 1) / kPageSize;
  return std::min(kHostReadBlock, pages * kPageSize);
}

// The failure for a host error met while opening `path`.
int OpenFailure(int error, Direction direction, const std::string& path, HostFiles& files) {
  if (error != ENOENT) return HostErrorFailure(error, direction);
  if (direction == Direction::kWrite) return 76;  // creating: a directory on the way is missing
  // Missing final component, or a missing directory on the way to it.
  const std::size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileStatus status;
  files.StatPath(parent, status);
  return status.kind == FileKind::kDirectory ? 53 : 76;
}

bool IsOpenDiskFile(const FileStatus& status) {
  for (const auto& channel : channels) {
    if (channel && !channel->device && channel->identity.kind != FileKind::kMissing &&
        channel->identity.device == status.device && channel->identity.inode == status.inode) {
      return true;
    }
  }
  return false;
}

struct OpenedFile {
  int fd = -1;
  FileStatus status;
  bool named_device = false;
  bool standard_output = false;
};

OpenedFile OpenNamed(NamedDevice device, HostFiles& files) {
  const int which = device == NamedDevice::kKeyboard ? 0 : 1;
  OpenedFile opened;
  opened.fd = files.DuplicateStandard(which);
  if (opened.fd == -EMFILE || opened.fd == -ENFILE) RaiseFailure(which == 0 ? 53 : 67);
  if (opened.fd < 0) RaiseFailure(68);
  opened.named_device = true;
  opened.standard_output = which == 1;
  return opened;
}

OpenedFile OpenDiskForReading(const std::string& path, HostFiles& files) {
  OpenedFile opened;
  opened.fd = files.Open(path, OpenMode::kRead);
  if (opened.fd < 0) RaiseFailure(OpenFailure(-opened.fd, Direction::kRead, path, files));
  if (files.StatDescriptor(opened.fd, opened.status) < 0 || opened.status.kind == FileKind::kDirectory) {
    files.Close(opened.fd);
    RaiseFailure(75);
  }
  return opened;
}

OpenedFile OpenDiskForWriting(const std::string& path, HostFiles& files) {
  OpenedFile opened;
  // The same file as an open disk channel, whatever path, link or letter case
  // names it, is refused before anything is touched.
  if (files.StatPath(path, opened.status) == 0 && IsOpenDiskFile(opened.status)) RaiseFailure(55);

  opened.fd = files.Open(path, OpenMode::kWrite);  // an existing file is not cut here
  if (opened.fd == -ENOENT) {
    opened.fd = files.Open(path, OpenMode::kCreate);
    if (opened.fd == -EEXIST) opened.fd = files.Open(path, OpenMode::kWrite);
  }
  if (opened.fd < 0) RaiseFailure(OpenFailure(-opened.fd, Direction::kWrite, path, files));
  if (files.StatDescriptor(opened.fd, opened.status) < 0) {
    files.Close(opened.fd);
    RaiseFailure(75);
  }
  if (IsOpenDiskFile(opened.status)) {
    files.Close(opened.fd);
    RaiseFailure(55);
  }
  return opened;
}

void Open(std::string_view name, int number, int buffer_size, Direction direction) {
  if (name.empty()) RaiseFailure(52);
  const NamedDevice device = ClassifyDeviceName(name, direction);
  if (device == NamedDevice::kNone) CheckDiskName(name);
  if (number < 1 || number > 255) RaiseFailure(52);
  if (channels[number]) RaiseFailure(55);
  if (buffer_size != kDefaultBufferSize && buffer_size < 1) RaiseFailure(5);

  HostFiles& files = CurrentHostFiles();
  OpenedFile opened;
  if (device != NamedDevice::kNone) {
    opened = OpenNamed(device, files);
  } else {
    const std::string path = ResolveDiskName(name, direction, files);
    opened =
        direction == Direction::kRead ? OpenDiskForReading(path, files) : OpenDiskForWriting(path, files);
  }

  auto channel = std::unique_ptr<Channel>(new (std::nothrow) Channel);
  if (!channel) {
    files.Close(opened.fd);
    RaiseFailure(7);
  }
  channel->number = number;
  channel->writing = direction == Direction::kWrite;
  channel->fd = opened.fd;
  channel->identity = opened.status;
  channel->named_device = opened.named_device;
  channel->standard_output = opened.standard_output;
  channel->device = opened.named_device || opened.status.kind == FileKind::kCharacterDevice;
  channel->regular = !channel->device && opened.status.kind == FileKind::kRegular;
  channel->buffer_size = channel->device                     ? 1
                         : buffer_size == kDefaultBufferSize ? kDefaultBytes
                                                             : static_cast<std::size_t>(buffer_size);
  std::size_t storage = channel->buffer_size;
  if (!channel->writing && channel->regular) storage = std::max(storage, ReadBlockFor(opened.status.size));
  channel->read_size = storage;
  // Room past the data: a line view's slack when reading, the whole
  // vectors of WriteLineIfWanted when writing.
  channel->buffer = AllocateStorage<unsigned char>(storage + LineView::kSlack);
  const bool marks = !channel->writing && !channel->device;
  // A usual line holds a CR and an LF: at most one CR in two bytes.
  if (marks) channel->line_ends = AllocateStorage<std::uint32_t>(storage / 2 + 1 + kMarkListSlack);
  if (!channel->buffer || (marks && !channel->line_ends)) {
    files.Close(opened.fd);
    RaiseFailure(7);
  }
  channel->more_data = !channel->writing;
  channel->truncate_pending = channel->writing && channel->regular;
  if (channel->writing) {
    channel->write.block = channel->buffer.get();
    channel->write.block_size = channel->buffer_size;
  } else {
    channel->read.bytes = channel->buffer.get();
    channel->read.line_ends = channel->line_ends.get();
  }
  channels[number] = std::move(channel);
}

void Close(int number) {
  Channel* open = FindChannel(number);
  if (open == nullptr) return;
  Channel& channel = *open;
  try {
    if (channel.writing) {
      WriteOut(channel);
      if (channel.regular && CurrentHostFiles().SeekToEnd(channel.fd) < 0) RaiseFailure(75);
    }
  } catch (const Failure&) {
    if (channels[number]) Release(*channels[number]);  // released all the same
    throw;
  }
  const bool device = channel.device;
  if (Release(channel) < 0) RaiseFailure(device ? 57 : 75);
}

}  // namespace

void OpenForReading(std::string_view name, int channel, int buffer_size) {
  Open(name, channel, buffer_size, Direction::kRead);
}

void CreateForWriting(std::string_view name, int channel, int buffer_size) {
  Open(name, channel, buffer_size, Direction::kWrite);
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) Close(*it);
}

void CloseAll() {
  for (int number = 1; number <= 255; ++number) Close(number);
}

bool IsOpen(int number) { return FindChannel(number) != nullptr; }

}  // namespace velshorn::textfile
