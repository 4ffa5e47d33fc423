// Reading a channel by lines: the full rules byte by byte, and the usual
// lines that marking found, taken from the read cursor.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"
#include "textfile/channel.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
#include "textfile/line_copies.h"
#include "textfile/line_marks.h"
#include "textfile/text_file.h"

namespace velshorn::textfile {

namespace {

Channel& ReadingChannel(int number, int wrong_direction_failure) {
  Channel& channel = OpenChannel(number);
  if (channel.writing) RaiseFailure(wrong_direction_failure);
  return channel;
}

// Appends the block just fetched to the channel's private copy; 61 when its
// file system is full, else 75, concerning no file the user named.
void AddToCopy(const Channel& channel) {
  HostFiles& files = CurrentHostFiles();
  std::size_t done = 0;
  while (done < channel.fill) {
    const long put = files.Write(channel.copy_fd, channel.buffer + done, channel.fill - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    RaiseFailureOf(WriteFailure(put == 0 ? ENOSPC : static_cast<int>(-put), false), kPrivateCopy);
  }
}

// Fetches the next block into the buffer; false at the end of the data.
// Kept out of line, so that taking a byte that is in the buffer stays short.
[[gnu::noinline]] bool FetchBlock(Channel& channel) {
  HostFiles& files = CurrentHostFiles();
  const std::size_t want = channel.read_size;
  if (!channel.rules.regular && file_hooks.wait_until_readable != nullptr && !files.ReadyToRead(channel.fd))
    file_hooks.wait_until_readable(channel.fd);
  const long got = files.Read(channel.fd, channel.buffer, want);
  if (got < 0) RaiseFailure(channel.rules.device ? 57 : 75);
  channel.fill = static_cast<std::size_t>(got);
  // What a pass may load past the fill is known bytes, not what the
  // buffer held before.
  std::memset(channel.buffer + channel.fill, 0, LineView::kSlack);
  channel.read.next = 0;
  channel.read.usual_end = 0;
  channel.read.next_line_end = 0;
  channel.read.usual_lines = 0;
  channel.unmarked = channel.line_ends != nullptr;
  if (got == 0) {
    channel.more_data = false;
    EndTyping(channel);
    return false;
  }
  if (channel.copy_fd >= 0) AddToCopy(channel);
  return true;
}

// Gives the next byte, or -1 when there is none. The first Ctrl-Z of a file
// that is not a device ends its data for good.
inline int TakeChar(Channel& channel) {
  if (!channel.more_data) return -1;
  if (channel.read.next == channel.fill && !FetchBlock(channel)) return -1;
  const unsigned char c = channel.buffer[channel.read.next++];
  if (c == kCtrlZ && !channel.rules.device) {
    --channel.read.next;
    channel.more_data = false;
    return -1;
  }
  return c;
}

void PutBack(Channel& channel) { --channel.read.next; }

// The position of the first line control at or after `from` and before
// `fill`, or `fill` when there is none.
std::size_t FindLineControl(const unsigned char* bytes, std::size_t from, std::size_t fill) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  const __m128i nul = _mm_setzero_si128();
  while (from + 16 <= fill) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < fill && !IsLineControl(bytes[from])) ++from;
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

// Marks a block fetched since the last line start, from the next byte: a
// line that began in the block before may end anywhere in it.
void MarkAtLineStart(Channel& channel) {
  if (!channel.unmarked) return;
  channel.unmarked = false;
  const UsualStretch stretch =
      MarkUsualLines(channel.buffer, channel.read.next, channel.fill, channel.line_ends);
  channel.read.usual_end = stretch.end;
  channel.read.usual_lines = stretch.lines;
}

// The rest of the block marked again from the next line start, so that a
// line taken otherwise than from the marks leaves no later usual line of the
// block to the full rules.
void MarkAgain(Channel& channel) {
  if (channel.line_ends == nullptr || channel.read.next >= channel.fill) return;
  const UsualStretch stretch =
      MarkUsualLines(channel.buffer, channel.read.next, channel.fill, channel.line_ends);
  channel.read.usual_end = stretch.end;
  channel.read.usual_lines = stretch.lines;
  channel.read.next_line_end = 0;
}

// After a line by the full rules: a block fetched during the line is
// marked from here, one already marked is marked again.
void MarkAfterLineByTheRules(Channel& channel) {
  if (channel.unmarked) {
    MarkAtLineStart(channel);
  } else {
    MarkAgain(channel);
  }
}

// Takes what the buffer holds from the read cursor up to its next CR, LF or
// Ctrl-Z: other bytes stored a stretch at a time, runs of NULs dropped at
// once. Outside a run of LFs neither changes how the next byte is read.
void TakeDataAndNuls(Channel& channel, std::string& line) {
  const unsigned char* bytes = channel.buffer;
  while (channel.read.next < channel.fill) {
    const std::size_t stop = FindLineControl(bytes, channel.read.next, channel.fill);
    Store(line, bytes + channel.read.next, stop - channel.read.next);
    channel.read.next = stop;
    if (stop == channel.fill || bytes[stop] != kNUL) return;
    channel.read.next = SkipNuls(bytes, stop + 1, channel.fill);
  }
}

// One line by the rules into `line`; 62 when no character is left.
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
        if (!channel.rules.named_device) {
          const int next = TakeChar(channel);
          if (next >= 0 && next != kLF) PutBack(channel);
        }
        return;
      case kLF:
        if (channel.rules.keyboard_lines) return;  // Enter, as the terminal delivers it
        Store(line, kLF);
        after_line_feeds = true;
        break;
      case kNUL: after_line_feeds = false; break;
      default:
        Store(line, static_cast<unsigned char>(c));
        after_line_feeds = false;
        break;
    }
    if (!after_line_feeds && channel.more_data) TakeDataAndNuls(channel, line);
    c = TakeChar(channel);
    if (c < 0) return;
  }
}

[[gnu::noinline]] void ReadLineByTheRules(Channel& channel, std::string& line) {
  TakeLineByTheRules(channel, line);
  MarkAfterLineByTheRules(channel);
}

// Whether the next byte is in the buffer and is data.
bool NextByteIsData(const Channel& channel) {
  return channel.more_data && channel.read.next < channel.fill &&
         (channel.rules.device || channel.buffer[channel.read.next] != kCtrlZ);
}

int AtEndByTheRules(Channel& channel) {
  if (channel.read.UsualLineNext()) return kFalse;
  if (!channel.more_data) return kTrue;
  if (NextByteIsData(channel)) return kFalse;
  if (TakeChar(channel) < 0) return kTrue;
  PutBack(channel);
  MarkAtLineStart(channel);
  return kFalse;
}

[[gnu::noinline]] int AtEndByTheRules(int number) {
  return OnChannel(number, [&] { return AtEndByTheRules(ReadingChannel(number, 54)); });
}

[[gnu::noinline]] LineView ReadLineViewByTheRules(int number, std::string& spill) {
  return OnChannel(number, [&] {
    Channel& channel = ReadingChannel(number, 62);
    ReadLineByTheRules(channel, spill);
    return ReadCursor::SpilledLine(spill);
  });
}

// Kept out of line, so that saying "none" costs its caller no more than the
// test.
[[gnu::noinline]] UsualLines TakeMarkedLines(int number) {
  return OnChannel(number, [&] { return ReadingChannel(number, 62).read.TakeUsualLines(); });
}

// When no marked line is next: the lines from here on that the full rules
// would read alike whatever comes next, copied a run at a time, and the
// rest of the block marked again when the run ended on usual lines.
// None when the first line is not such (it lies across the buffer's end,
// holds or meets a Ctrl-Z, or is too long), and none on a device, which is
// read a byte at a time, or on the keyboard, which ends its lines its own
// way: the full rules read those. Raises nothing; lacking the room, the
// full rules read every line.
[[gnu::noinline]] UsualLines TakeCopiedLines(Channel& channel) {
  const ChannelRules& rules = channel.rules;
  if (channel.line_ends == nullptr || rules.device || rules.named_device || rules.keyboard_lines ||
      !channel.more_data)
    return {};
  if (channel.copies == nullptr) {
    channel.copies.reset(new (std::nothrow) LineCopies);
    if (channel.copies == nullptr) return {};
  }
  const CopiedRun run = CopyWholeLines(channel.buffer, channel.read.next, channel.fill, *channel.copies);
  channel.read.next = run.next;
  if (run.usual_next) MarkAgain(channel);
  return ReadCursor::CopiedLines(*channel.copies, run.lines);
}

}  // namespace

int AtEnd(int number) {
  const Channel* channel = FindChannel(number);
  if (channel != nullptr && channel->read.UsualLineNext()) return kFalse;  // a usual line is next
  if (channel != nullptr && !channel->writing && NextByteIsData(*channel)) return kFalse;
  return AtEndByTheRules(number);
}

LineView ReadLineView(int number, std::string& spill) {
  Channel* channel = FindChannel(number);
  LineView line;
  // A usual line is taken without a failure to raise; the full rules read
  // anything else.
  if (channel != nullptr && !channel->writing && channel->read.TakeUsualLine(line)) return line;
  return ReadLineViewByTheRules(number, spill);
}

UsualLines TakeUsualLines(int number) {
  Channel* channel = FindChannel(number);
  if (channel != nullptr && !channel->writing && !channel->read.UsualLineNext())
    return TakeCopiedLines(*channel);
  return TakeMarkedLines(number);
}

void ReadLine(int number, std::string& line) {
  OnChannel(number, [&] {
    Channel& channel = ReadingChannel(number, 62);
    LineView usual;
    if (channel.read.TakeUsualLine(usual)) {
      line.assign(usual.text());
      return;
    }
    ReadLineByTheRules(channel, line);
  });
}

std::string ReadLine(int channel) {
  std::string line;
  ReadLine(channel, line);
  return line;
}

}  // namespace velshorn::textfile
