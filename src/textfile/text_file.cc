#include "textfile/text_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "failure.h"
#include "textfile/channel.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
#include "textfile/line_marks.h"

namespace velshorn::textfile {

std::array<std::unique_ptr<Channel>, 256> channels;
FileHooks file_hooks;

namespace {

// The private copy of what a closed channel read from an input that cannot
// be read twice, with the rules it was read by: the next opening of the same
// name reads it instead, so that both readings see the same bytes.
struct KeptCopy {
  std::string name;
  int fd = -1;
  FileStatus identity;
  ChannelKind kind = ChannelKind::kStream;  // of the channel that read what it holds
};

// Room for one per channel that holds a copy is reserved when the copy is
// made, so that keeping it at closing allocates nothing.
std::vector<KeptCopy> kept_copies;

void KeepCopy(Channel& channel, int fd) {
  KeptCopy kept{std::move(channel.name), fd, channel.identity, channel.kind};
  for (KeptCopy& old : kept_copies) {
    if (old.name == kept.name) {
      CurrentHostFiles().Close(old.fd);
      old = std::move(kept);
      return;
    }
  }
  kept_copies.push_back(std::move(kept));  // within the room reserved
}

}  // namespace

Channel& OpenChannel(int number) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) RaiseFailure(52);
  return *channel;
}

void EndTyping(Channel& channel) {
  if (!channel.typing) return;
  channel.typing = false;
  if (file_hooks.typing_ends != nullptr) file_hooks.typing_ends();
}

// A copy of what the channel read is kept for the next opening of its name.
int Release(Channel& channel) {
  const int number = channel.number;
  EndTyping(channel);
  int result = 0;
  if (channel.rules.reads_copy) {
    KeepCopy(channel, channel.fd);
  } else {
    result = CurrentHostFiles().Close(channel.fd);
    if (channel.copy_fd >= 0) KeepCopy(channel, channel.copy_fd);
  }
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
    if (channel && !channel->rules.device && channel->identity.kind != FileKind::kMissing &&
        channel->identity.kind != FileKind::kCharacterDevice && channel->identity.device == status.device &&
        channel->identity.inode == status.inode) {
      return true;
    }
  }
  return false;
}

// 55 when `status` is the regular file standard output writes to, 0 when it
// is not. That file takes the screen's text at its own offset: over a report
// written there, or onto the end of an input while it is read. A pipe or a
// terminal takes nothing from the file, nor does a closed standard output.
int StandardOutputFailure(const FileStatus& status, HostFiles& files) {
  if (status.kind != FileKind::kRegular) return 0;
  FileStatus output;
  const int result = files.StatStandardOutput(output);
  if (result == -EBADF) return 0;
  if (result < 0) return 75;  // whether the file is safe cannot be told
  const bool same =
      output.kind == FileKind::kRegular && output.device == status.device && output.inode == status.inode;
  return same ? 55 : 0;
}

// The failure for writing onto a file already in use, 0 when it is free.
int InUseFailure(const FileStatus& status, HostFiles& files) {
  return IsOpenDiskFile(status) ? 55 : StandardOutputFailure(status, files);
}

// What an opening found: the descriptor, what it is and what it is open on.
struct OpenedFile {
  int fd = -1;
  FileStatus status;
  ChannelKind kind = ChannelKind::kDiskFile;
  bool reads_copy = false;  // the descriptor is the private copy kept for the name
};

// What a disk name opened turned out to be.
ChannelKind KindOfDiskFile(const FileStatus& status) {
  if (status.kind == FileKind::kRegular) return ChannelKind::kDiskFile;
  return status.kind == FileKind::kCharacterDevice ? ChannelKind::kDevice : ChannelKind::kStream;
}

// What was opened for reading must be no directory (opening one succeeds),
// nor standard output's own file: the screen's text would grow it while it
// is read, and the two readings would differ.
void StatOpened(OpenedFile& opened, HostFiles& files) {
  if (files.StatDescriptor(opened.fd, opened.status) < 0 || opened.status.kind == FileKind::kDirectory) {
    files.Close(opened.fd);
    RaiseFailure(75);
  }
  if (const int failure = StandardOutputFailure(opened.status, files); failure != 0) {
    files.Close(opened.fd);
    RaiseFailure(failure);
  }
}

OpenedFile OpenNamed(NamedDevice device, HostFiles& files) {
  const bool keyboard = device == NamedDevice::kKeyboard;
  OpenedFile opened;
  opened.fd = files.DuplicateStandard(keyboard ? 0 : 1);
  if (opened.fd == -EMFILE || opened.fd == -ENFILE) RaiseFailure(keyboard ? 53 : 67);
  if (opened.fd < 0) RaiseFailure(68);
  if (keyboard && !files.IsTerminal(opened.fd)) {
    // A file or a pipe is read by the rules of a disk file: it holds the
    // CR LF line ends that a keyboard never sends.
    StatOpened(opened, files);
    opened.kind =
        opened.status.kind == FileKind::kRegular ? ChannelKind::kKeyboardFromFile : ChannelKind::kStream;
    return opened;
  }
  opened.kind = keyboard ? ChannelKind::kKeyboard : ChannelKind::kScreen;
  return opened;
}

// The copy kept for `name`, taken to be read from its start.
bool TakeKeptCopy(std::string_view name, OpenedFile& opened, HostFiles& files) {
  for (auto kept = kept_copies.begin(); kept != kept_copies.end(); ++kept) {
    if (kept->name != name) continue;
    opened.fd = kept->fd;
    opened.status = kept->identity;
    opened.kind = kept->kind;
    opened.reads_copy = true;
    kept_copies.erase(kept);
    FileStatus copy;
    if (files.SeekToStart(opened.fd) < 0 || files.StatDescriptor(opened.fd, copy) < 0) {
      files.Close(opened.fd);
      RaiseFailureOf(75, kPrivateCopy);
    }
    opened.status.size = copy.size;  // what it holds, for the size of its blocks
    return true;
  }
  return false;
}

OpenedFile OpenDiskForReading(const std::string& path, HostFiles& files) {
  OpenedFile opened;
  opened.fd = files.Open(path, OpenMode::kRead);
  if (opened.fd < 0) RaiseFailure(OpenFailure(-opened.fd, Direction::kRead, path, files));
  StatOpened(opened, files);
  opened.kind = KindOfDiskFile(opened.status);
  return opened;
}

OpenedFile OpenDiskForWriting(const std::string& path, HostFiles& files) {
  OpenedFile opened;
  // The same file as an open disk channel or as standard output, whatever
  // path, link or letter case names it, is refused before anything is touched.
  if (files.StatPath(path, opened.status) == 0) {
    if (const int failure = InUseFailure(opened.status, files); failure != 0) RaiseFailure(failure);
  }

  opened.fd = files.Open(path, OpenMode::kWrite);  // made when missing; an existing file is not cut here
  if (opened.fd < 0) RaiseFailure(OpenFailure(-opened.fd, Direction::kWrite, path, files));
  if (files.StatDescriptor(opened.fd, opened.status) < 0) {
    files.Close(opened.fd);
    RaiseFailure(75);
  }
  if (const int failure = InUseFailure(opened.status, files); failure != 0) {
    files.Close(opened.fd);
    RaiseFailure(failure);
  }
  // Held until the channel closes, so that two runs never mix their reports
  // in one file: the second finds it held and writes nothing. A file system
  // that cannot lock is written all the same, as it was before locks.
  if (opened.status.kind == FileKind::kRegular && files.LockExclusive(opened.fd) == -EWOULDBLOCK) {
    files.Close(opened.fd);
    RaiseFailure(70);
  }
  opened.kind = KindOfDiskFile(opened.status);
  return opened;
}

// A new private copy; what cannot hold it fails as a full disk or an access
// error, concerning no file the user named.
int CreateCopy(HostFiles& files) {
  const int fd = files.CreatePrivateCopy();
  if (fd < 0) RaiseFailureOf(IsFullMedium(-fd) ? 61 : 75, kPrivateCopy);
  return fd;
}

// A terminal named by path is the keyboard or the screen: the one of
// standard input as "KYBD:", the one of standard output as "SCRN:". Any
// other terminal written gets glyphs, so that no byte of the report reaches
// it as a control.
OpenedFile AsTerminal(OpenedFile opened, Direction direction, HostFiles& files) {
  const bool reading = direction == Direction::kRead;
  if (files.IsTerminalOf(opened.fd, reading ? 0 : 1)) {
    files.Close(opened.fd);
    return OpenNamed(reading ? NamedDevice::kKeyboard : NamedDevice::kScreen, files);
  }
  if (!reading && files.IsTerminal(opened.fd)) opened.kind = ChannelKind::kTerminal;
  return opened;
}

// What an opening checks before it touches anything: the name, the number
// and the buffer size. Gives the device the name stands for, if any.
NamedDevice CheckOpening(std::string_view name, int number, int buffer_size, Direction direction) {
  if (name.empty()) RaiseFailure(52);
  NamedDevice device = NamedDevice::kNone;
  if (const int failure = NameFailure(name, direction, device); failure != 0) RaiseFailure(failure);
  if (number < 1 || number > 255) RaiseFailure(52);
  if (channels[number]) RaiseFailure(55);
  if (buffer_size != kDefaultBufferSize && buffer_size < 1) RaiseFailure(5);
  return device;
}

// The file the name stands for, opened: the copy kept from a first reading,
// a named device, or a disk file.
OpenedFile OpenFile(std::string_view name, NamedDevice device, Direction direction, HostFiles& files) {
  OpenedFile opened;
  if (direction == Direction::kRead && TakeKeptCopy(name, opened, files)) return opened;
  if (device != NamedDevice::kNone) return OpenNamed(device, files);
  const std::string path = ResolveDiskName(name, direction, files);
  const OpenedFile disk =
      direction == Direction::kRead ? OpenDiskForReading(path, files) : OpenDiskForWriting(path, files);
  return disk.kind == ChannelKind::kDevice ? AsTerminal(disk, direction, files) : disk;
}

struct ChannelSizes {
  std::size_t block = 0;    // the logical block: what is written out at once, the least a read asks for
  std::size_t storage = 0;  // the buffer, and what one read asks for
  bool marks = false;       // usual lines are marked, in a list of their CRs
};

ChannelSizes SizesOf(const ChannelRules& rules, bool writing, int buffer_size, std::size_t file_size) {
  ChannelSizes sizes;
  sizes.block = rules.device                        ? 1
                : buffer_size == kDefaultBufferSize ? kDefaultBytes
                                                    : static_cast<std::size_t>(buffer_size);
  sizes.storage = sizes.block;
  // A pipe or a FIFO is fetched in large host blocks too: a read takes what
  // has come, so no line, end or Ctrl-Z result can tell. A device keeps its
  // byte at a time; a copy is a regular file, read in large blocks whatever
  // rules it keeps.
  if (!writing && rules.regular) sizes.storage = std::max(sizes.storage, ReadBlockFor(file_size));
  if (!writing && !rules.regular && !rules.device) sizes.storage = std::max(sizes.storage, kHostReadBlock);
  sizes.marks = !writing && !rules.device;
  return sizes;
}

// The channel record on the file opened, with its buffers (room past the
// data: a line view's slack when reading, the whole vectors of
// WriteLineIfWanted when writing) and, for an input that gives its bytes
// once, its private copy; 7 when there is no room. The file opened is
// closed on every failure.
std::unique_ptr<Channel> MakeChannel(const OpenedFile& opened, const ChannelRules& rules,
                                     const ChannelSizes& sizes, bool writing, std::string_view name,
                                     HostFiles& files) {
  const bool keep_copy = !writing && rules.read_once;
  auto channel = std::unique_ptr<Channel>(new (std::nothrow) Channel);
  bool room = channel != nullptr;
  if (room) {
    const std::size_t buffer_bytes = WholePages(sizes.storage + LineView::kSlack);
    // A usual line holds a CR and an LF: at most one CR in two bytes.
    const std::size_t list_bytes =
        sizes.marks ? (sizes.storage / 2 + 1 + kMarkListSlack) * sizeof(std::uint32_t) : 0;
    channel->storage = AllocateStorage(buffer_bytes + list_bytes);
    room = channel->storage != nullptr;
    if (room) {
      channel->buffer = channel->storage.get();
      if (sizes.marks)
        channel->line_ends = reinterpret_cast<std::uint32_t*>(channel->storage.get() + buffer_bytes);
    }
  }
  if (room && (keep_copy || rules.reads_copy)) {
    try {
      channel->name = std::string(name);
      kept_copies.reserve(kept_copies.size() + 1);
    } catch (const std::bad_alloc&) {
      room = false;
    }
  }
  if (!room) {
    files.Close(opened.fd);
    RaiseFailure(7);
  }
  if (keep_copy) {
    try {
      channel->copy_fd = CreateCopy(files);
    } catch (const Failure&) {
      files.Close(opened.fd);
      throw;
    }
  }
  channel->writing = writing;
  channel->fd = opened.fd;
  channel->identity = opened.status;
  channel->kind = opened.kind;
  channel->rules = rules;
  channel->read_size = sizes.storage;
  channel->more_data = !writing;
  channel->truncate_pending = writing && rules.regular;
  if (writing) {
    channel->write.block = channel->buffer;
    channel->write.block_size = sizes.block;
  } else {
    channel->read.bytes = channel->buffer;
    channel->read.line_ends = channel->line_ends;
  }
  channel->typing = opened.kind == ChannelKind::kKeyboard && !rules.reads_copy;
  return channel;
}

// Puts the channel under its number; a terminal that shows what is typed
// for it is told so.
void Register(std::unique_ptr<Channel> channel, int number) {
  channel->number = number;
  const bool typing = channel->typing;
  channels[number] = std::move(channel);
  if (typing && file_hooks.typing_begins != nullptr) file_hooks.typing_begins();
}

// Checked, opened, sized, registered: nothing is touched before the checks
// pass, and a failure after the opening closes what it opened.
void Open(std::string_view name, int number, int buffer_size, Direction direction) {
  const NamedDevice device = CheckOpening(name, number, buffer_size, direction);
  HostFiles& files = CurrentHostFiles();
  const OpenedFile opened = OpenFile(name, device, direction, files);
  const bool writing = direction == Direction::kWrite;
  const ChannelRules rules = RulesOf(opened.kind, opened.reads_copy);
  const ChannelSizes sizes = SizesOf(rules, writing, buffer_size, opened.status.size);
  Register(MakeChannel(opened, rules, sizes, writing, name, files), number);
}

void Close(int number) {
  Channel* open = FindChannel(number);
  if (open == nullptr) return;
  Channel& channel = *open;
  try {
    if (channel.writing) {
      WriteOut(channel);
      if (channel.rules.regular && CurrentHostFiles().SeekToEnd(channel.fd) < 0) RaiseFailure(75);
    }
  } catch (const Failure&) {
    if (channels[number]) Release(*channels[number]);  // released all the same
    throw;
  }
  const bool device = channel.rules.device;
  if (Release(channel) < 0) RaiseFailure(device ? 57 : 75);
}

}  // namespace

bool NamesFileOfStream(std::string_view name, bool for_reading, int stream) {
  HostFiles& files = CurrentHostFiles();
  const Direction direction = for_reading ? Direction::kRead : Direction::kWrite;
  FileStatus written, named;
  NamedDevice device = NamedDevice::kNone;
  if (name.empty() || files.StatDescriptor(stream, written) < 0 || written.kind != FileKind::kRegular ||
      NameFailure(name, direction, device) != 0) {
    return false;
  }
  if (device == NamedDevice::kKeyboard) {
    if (files.StatDescriptor(0, named) < 0) return false;
  } else if (device != NamedDevice::kNone) {
    return false;  // the screen device writes standard output itself
  } else {
    std::string path;
    if (ResolveDiskNameInto(name, direction, files, path) != 0 || files.StatPath(path, named) < 0)
      return false;
  }
  return named.kind == FileKind::kRegular && named.device == written.device && named.inode == written.inode;
}

void OpenForReading(std::string_view name, int channel, int buffer_size) {
  OnChannel(channel, [&] { Open(name, channel, buffer_size, Direction::kRead); });
}

void CreateForWriting(std::string_view name, int channel, int buffer_size) {
  OnChannel(channel, [&] { Open(name, channel, buffer_size, Direction::kWrite); });
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) {
    OnChannel(*it, [&] { Close(*it); });
  }
}

void CloseAll() {
  for (int number = 1; number <= 255; ++number) OnChannel(number, [&] { Close(number); });
  // The copies go with the channels that read them.
  for (const KeptCopy& kept : kept_copies) CurrentHostFiles().Close(kept.fd);
  kept_copies.clear();
}

void SetFileHooks(const FileHooks& hooks) { file_hooks = hooks; }

bool IsOpen(int number) { return FindChannel(number) != nullptr; }

namespace {

// The channel when it is open for writing whole blocks to a file, else null.
const Channel* WholeBlockChannel(int number) {
  const Channel* channel = FindChannel(number);
  return channel != nullptr && channel->writing && !channel->rules.device ? channel : nullptr;
}

}  // namespace

bool WritesWholeBlocks(int number) { return WholeBlockChannel(number) != nullptr; }

// Asked once for each line of a stream's run: the channel is looked up once.
std::size_t BytesBeforeWriteOut(int number) {
  const Channel* channel = WholeBlockChannel(number);
  return channel == nullptr ? 0 : channel->write.block_size - channel->write.held;
}

}  // namespace velshorn::textfile
