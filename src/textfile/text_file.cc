#include "textfile/text_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
#include "textfile/line_marks.h"

namespace velshorn::textfile {

namespace {

constexpr int kDefaultBytes = 512;
// Regular files are fetched in large host blocks; the channel's own buffer
// size stays its logical block. No line, end or Ctrl-Z result can tell.
constexpr std::size_t kHostReadBlock = 128 * 1024;
static_assert(kLineViewSlack >= kMarkSlack);

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kNUL = 0x00;
constexpr unsigned char kCtrlZ = 0x1A;

struct Channel {
  int number = 0;
  bool writing = false;
  int fd = -1;
  std::size_t buffer_size = 0;        // logical block: what is read or written at once
  std::vector<unsigned char> buffer;  // kLineViewSlack bytes longer than read_size
  std::size_t read_size = 0;          // what one read of a regular file asks for
  // Marked once per fetched block, from the first line that starts in it.
  std::vector<std::uint32_t> line_ends;
  bool unmarked = false;  // a block was fetched and is marked at the next line start
  std::size_t fill = 0;
  text_file_detail::Place place;  // the position, and the marked lines after it
  bool MoreData = false;
  bool TruncatePending = false;
  bool device = false;        // a character device: byte at a time, no Ctrl-Z rule
  bool named_device = false;  // opened as "KYBD:" or "SCRN:": nothing taken after a CR
  bool regular = false;       // may be truncated and seeked
  bool standard_output = false;
  FileStatus identity;
  std::uint8_t width = 255;  // no line is ever broken
};

std::array<std::unique_ptr<Channel>, 256> channels;
void (*standard_output_guard)() = nullptr;
void (*wait_guard)(int fd) = nullptr;
void (*screen_device_writer)(std::string_view bytes) = nullptr;

[[gnu::always_inline]] inline Channel& OpenChannel(int number) {
  if (number < 1 || number > 255 || !channels[number]) RaiseFailure(52);
  return *channels[number];
}

// Closes the host file and frees the record; the channel number is free again.
int Release(Channel& channel) {
  const int number = channel.number;
  const int result = CurrentHostFiles().Close(channel.fd);
  text_file_detail::reading_places[number] = nullptr;
  text_file_detail::writing_places[number] = nullptr;
  channels[number].reset();
  return result;
}

// --- opening -------------------------------------------------------------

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
  if (!channel->writing && channel->regular) storage = std::max(storage, kHostReadBlock);
  channel->read_size = storage;
  try {
    // Room past the data: a line view's slack when reading, the whole
    // vectors of WriteLineIfWanted when writing.
    channel->buffer.resize(storage + kLineViewSlack);
    // A usual line holds a CR and an LF: at most one CR in two bytes.
    if (!channel->writing && !channel->device) channel->line_ends.resize(storage / 2 + 1 + kMarkListSlack);
  } catch (const std::bad_alloc&) {
    files.Close(opened.fd);
    RaiseFailure(7);
  }
  channel->MoreData = !channel->writing;
  channel->TruncatePending = channel->writing && channel->regular;
  if (!channel->line_ends.empty()) {
    channel->place.bytes = channel->buffer.data();
    channel->place.line_ends = channel->line_ends.data();
    text_file_detail::reading_places[number] = &channel->place;
  }
  if (channel->writing && !channel->device) {
    channel->place.block = channel->buffer.data();
    channel->place.block_size = channel->buffer_size;
    text_file_detail::writing_places[number] = &channel->place;
  }
  channels[number] = std::move(channel);
}

// --- reading -------------------------------------------------------------

// Gives the next byte, or -1 when there is none. The first Ctrl-Z of a file
// that is not a device ends its data for good.
int TakeChar(Channel& channel) {
  if (!channel.MoreData) return -1;
  if (channel.place.position == channel.fill) {
    HostFiles& files = CurrentHostFiles();
    const std::size_t want = channel.regular ? channel.read_size : channel.buffer_size;
    if (!channel.regular && wait_guard != nullptr && !files.ReadyToRead(channel.fd)) wait_guard(channel.fd);
    const long got = files.Read(channel.fd, channel.buffer.data(), want);
    if (got < 0) RaiseFailure(channel.device ? 57 : 75);
    channel.fill = static_cast<std::size_t>(got);
    channel.place.position = 0;
    channel.place.usual_end = 0;
    channel.place.next_line_end = 0;
    channel.unmarked = !channel.line_ends.empty();
    if (got == 0) {
      channel.MoreData = false;
      return -1;
    }
  }
  const unsigned char c = channel.buffer[channel.place.position++];
  if (c == kCtrlZ && !channel.device) {
    --channel.place.position;
    channel.MoreData = false;
    return -1;
  }
  return c;
}

void PutBack(Channel& channel) { --channel.place.position; }

bool IsLineControl(unsigned char c) { return c == kCR || c == kLF || c == kNUL || c == kCtrlZ; }

// The position of the first line control at or after `from` in the buffer,
// or the fill when there is none.
std::size_t FindLineControl(const Channel& channel, std::size_t from) {
  const unsigned char* bytes = channel.buffer.data();
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  const __m128i nul = _mm_setzero_si128();
  while (from + 16 <= channel.fill) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < channel.fill && !IsLineControl(bytes[from])) ++from;
  return from;
}

void Store(std::string& line, const unsigned char* bytes, std::size_t count) {
  if (line.size() + count > static_cast<std::size_t>(kLongestLine)) RaiseFailure(5);
  line.append(reinterpret_cast<const char*>(bytes), count);
}

void Store(std::string& line, unsigned char c) {
  if (line.size() >= static_cast<std::size_t>(kLongestLine)) RaiseFailure(5);
  line.push_back(static_cast<char>(c));
}

[[gnu::always_inline]] inline Channel& ReadingChannel(int number, int wrong_direction_failure) {
  Channel& channel = OpenChannel(number);
  if (channel.writing) RaiseFailure(wrong_direction_failure);
  return channel;
}

// --- writing -------------------------------------------------------------

bool IsFullMedium(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Hands the buffer to the file. The buffer is emptied before the write, so a
// refused block is never offered again. When the file does not take it whole
// the channel is released first and the failure raised after.
void WriteOut(Channel& channel) {
  HostFiles& files = CurrentHostFiles();
  const std::size_t count = channel.place.position;
  channel.place.position = 0;
  if (channel.standard_output && count > 0 && screen_device_writer != nullptr) {
    screen_device_writer(std::string_view(reinterpret_cast<const char*>(channel.buffer.data()), count));
    return;
  }
  if (channel.standard_output && count > 0 && standard_output_guard != nullptr) standard_output_guard();
  if (channel.TruncatePending) {
    // The old contents go just before the first block: a cut that fails
    // leaves the old file as it was, and nothing more is written to it.
    channel.TruncatePending = false;
    if (files.TruncateToZero(channel.fd) < 0) {
      Release(channel);
      RaiseFailure(75);
    }
  }
  if (count == 0) return;

  std::size_t done = 0;
  while (done < count) {
    const long put = files.Write(channel.fd, channel.buffer.data() + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    const bool device = channel.device;
    if (put == 0 || IsFullMedium(static_cast<int>(-put)) || (device && put == -EPIPE)) {
      Release(channel);
      RaiseFailure(device ? 57 : 61);
    }
    RaiseFailure(device ? 57 : 75);
  }
}

void AddBytes(Channel& channel, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    if (channel.device && *bytes == kCtrlZ) {  // a device never gets the end-of-data mark
      ++bytes;
      --left;
      continue;
    }
    if (channel.place.position == channel.buffer_size) WriteOut(channel);
    std::size_t take = std::min(left, channel.buffer_size - channel.place.position);
    if (channel.device) take = 1;
    std::memcpy(channel.buffer.data() + channel.place.position, bytes, take);
    channel.place.position += take;
    bytes += take;
    left -= take;
  }
}

Channel& WritingChannel(int number) {
  Channel& channel = OpenChannel(number);
  if (!channel.writing) RaiseFailure(54);
  return channel;
}

void Close(int number) {
  if (number < 1 || number > 255 || !channels[number]) return;
  Channel& channel = *channels[number];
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

namespace {

// Marks a block fetched since the last line start, from the position: a
// line that began in the block before may end anywhere in it.
void MarkAtLineStart(Channel& channel) {
  if (!channel.unmarked) return;
  channel.unmarked = false;
  channel.place.usual_end =
      MarkUsualLines(channel.buffer.data(), channel.place.position, channel.fill, channel.line_ends.data());
}

[[gnu::noinline]] int AtEndByTheRules(Channel& channel) {
  if (!channel.MoreData) return kTrue;
  if (channel.place.position < channel.fill &&
      (channel.device || channel.buffer[channel.place.position] != kCtrlZ)) {
    return kFalse;  // the next byte is in the buffer and is data
  }
  if (TakeChar(channel) < 0) return kTrue;
  PutBack(channel);
  MarkAtLineStart(channel);
  return kFalse;
}

}  // namespace

namespace text_file_detail {

std::array<Place*, 256> reading_places{};
std::array<Place*, 256> writing_places{};

int AtEndInFull(int number) {
  Channel& channel = ReadingChannel(number, 54);
  if (channel.place.position < channel.place.usual_end) return kFalse;  // a usual line is next
  return AtEndByTheRules(channel);
}

}  // namespace text_file_detail

namespace {

[[gnu::noinline]] void ReadLineByTheRules(Channel& channel, std::string& line);
void TakeLineByTheRules(Channel& channel, std::string& line);

// A line by the full rules into `spill`, given as a view with its slack.
[[gnu::noinline]] std::string_view ReadSpilledLine(Channel& channel, std::string& spill) {
  ReadLineByTheRules(channel, spill);
  const std::size_t length = spill.size();
  spill.resize(length + kLineViewSlack);
  return std::string_view(spill.data(), length);
}

}  // namespace

std::string_view text_file_detail::ReadLineViewInFull(int number, std::string& spill) {
  Channel& channel = ReadingChannel(number, 62);
  std::string_view line;
  if (TakeMarkedLine(channel.place, line)) return line;
  return ReadSpilledLine(channel, spill);
}

void ReadLine(int number, std::string& line) {
  Channel& channel = ReadingChannel(number, 62);
  std::string_view usual;
  if (text_file_detail::TakeMarkedLine(channel.place, usual)) {
    line.assign(usual);
    return;
  }
  ReadLineByTheRules(channel, line);
}

namespace {

void ReadLineByTheRules(Channel& channel, std::string& line) {
  TakeLineByTheRules(channel, line);
  MarkAtLineStart(channel);
}

void TakeLineByTheRules(Channel& channel, std::string& line) {
  line.clear();
  int c = TakeChar(channel);
  if (c < 0) RaiseFailure(62);
  bool after_line_feeds = false;  // a CR right after a run of LFs is data
  for (;;) {
    switch (c) {
      case kCR:
        if (after_line_feeds) {
          Store(line, kCR);
          after_line_feeds = false;
          break;
        }
        if (!channel.named_device) {
          const int next = TakeChar(channel);
          if (next >= 0 && next != kLF) PutBack(channel);
        }
        return;
      case kLF:
        Store(line, kLF);
        after_line_feeds = true;
        break;
      case kNUL: after_line_feeds = false; break;
      default:
        Store(line, static_cast<unsigned char>(c));
        after_line_feeds = false;
        break;
    }
    if (!after_line_feeds && channel.MoreData && channel.place.position < channel.fill) {
      const std::size_t stop = FindLineControl(channel, channel.place.position);
      Store(line, channel.buffer.data() + channel.place.position, stop - channel.place.position);
      channel.place.position = stop;
    }
    c = TakeChar(channel);
    if (c < 0) return;
  }
}

}  // namespace

std::string ReadLine(int channel) {
  std::string line;
  ReadLine(channel, line);
  return line;
}

void WriteText(int number, std::string_view text) { AddBytes(WritingChannel(number), text); }

void WriteLine(int number, std::string_view text) {
  Channel& channel = WritingChannel(number);
  if (!channel.device && channel.buffer_size - channel.place.position >= text.size() + 2) {
    // Fits the buffer: no block goes out on the way.
    unsigned char* at = channel.buffer.data() + channel.place.position;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = kCR;
    at[text.size() + 1] = kLF;
    channel.place.position += text.size() + 2;
    return;
  }
  AddBytes(channel, text);
  AddBytes(channel, "\r\n");
  if (channel.device) WriteOut(channel);
}

void text_file_detail::WriteLineIfWantedInFull(int number, std::string_view text, bool wanted) {
  WritingChannel(number);
  if (wanted) WriteLine(number, text);
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) Close(*it);
}

void CloseAll() {
  for (int number = 1; number <= 255; ++number) Close(number);
}

bool IsOpen(int number) { return number >= 1 && number <= 255 && channels[number] != nullptr; }

void SetStandardOutputGuard(void (*guard)()) { standard_output_guard = guard; }

void SetWaitGuard(void (*guard)(int fd)) { wait_guard = guard; }

void SetScreenDeviceWriter(void (*writer)(std::string_view bytes)) { screen_device_writer = writer; }

}  // namespace velshorn::textfile
