// Reading a channel by lines: the full rules byte by byte, and the usual
// lines that marking found, taken from the read cursor.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"
#include "textfile/channel.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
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

bool IsLineControl(unsigned char c) { return c == kCR || c == kLF || c == kNUL || c == kCtrlZ; }

// The position of the first line control at or after `from` in the buffer,
// or the fill when there is none.
std::size_t FindLineControl(const Channel& channel, std::size_t from) {
  const unsigned char* bytes = channel.buffer;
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

// The position of the first byte other than NUL at or after `from` in the
// buffer, or the fill when there is none. Runs of NULs can fill whole blocks.
std::size_t SkipNuls(const Channel& channel, std::size_t from) {
  const unsigned char* bytes = channel.buffer;
  if (from < channel.fill && bytes[from] != kNUL) return from;  // most runs in text are one NUL
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  while (from + 64 <= channel.fill) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + from);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                     _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, nul)) != 0xFFFF) break;
    from += 64;
  }
  while (from + 16 <= channel.fill) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul))) ^ 0xFFFFu;
    if (others != 0) return from + static_cast<std::size_t>(__builtin_ctz(others));
    from += 16;
  }
#endif
  while (from < channel.fill && bytes[from] == kNUL) ++from;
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

// The most lines by the full rules between two tries at marking the rest of
// a block again: a try that finds nothing costs about a tenth of a line.
constexpr std::uint32_t kLongestMarkingWait = 64;
// Fewer usual lines found than this do not pay for the tries that found them.
constexpr std::size_t kLinesWorthMarking = 4;

// After a line by the full rules in a block already marked: the rest of the
// block marked again from the next line start, so that one stray byte does
// not leave every later line of the block to the full rules. Where the
// irregular lines are dense, a try that finds (almost) no usual line
// doubles the wait before the next.
void MarkAgainAtLineStart(Channel& channel) {
  if (channel.lines_before_marking != 0) {
    --channel.lines_before_marking;
    return;
  }
  if (channel.line_ends == nullptr || channel.read.next >= channel.fill) return;
  const UsualStretch stretch =
      MarkUsualLines(channel.buffer, channel.read.next, channel.fill, channel.line_ends);
  channel.read.usual_end = stretch.end;
  channel.read.usual_lines = stretch.lines;
  channel.read.next_line_end = 0;
  if (stretch.lines >= kLinesWorthMarking) {
    channel.marking_backoff = 0;
    return;
  }
  channel.marking_backoff =
      channel.marking_backoff == 0 ? 1 : std::min(2 * channel.marking_backoff, kLongestMarkingWait);
  channel.lines_before_marking = channel.marking_backoff;
}

// After a line by the full rules: a block fetched during the line is
// marked from here, one already marked is marked again.
void MarkAfterLineByTheRules(Channel& channel) {
  if (channel.unmarked) {
    MarkAtLineStart(channel);
  } else {
    MarkAgainAtLineStart(channel);
  }
}

// Takes what the buffer holds from the read cursor up to its next CR, LF or
// Ctrl-Z: other bytes stored a stretch at a time, runs of NULs dropped at
// once. Outside a run of LFs neither changes how the next byte is read.
void TakeDataAndNuls(Channel& channel, std::string& line) {
  const unsigned char* bytes = channel.buffer;
  while (channel.read.next < channel.fill) {
    const std::size_t stop = FindLineControl(channel, channel.read.next);
    Store(line, bytes + channel.read.next, stop - channel.read.next);
    channel.read.next = stop;
    if (stop == channel.fill || bytes[stop] != kNUL) return;
    channel.read.next = SkipNuls(channel, stop + 1);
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

// At least `size` bytes in `spill`, grown to twice its size when it must
// grow, so that lines copied one after another fill it anew only rarely
// (the full rules leave it at the length of their line).
void MakeRoom(std::string& spill, std::size_t size) {
  if (spill.size() < size) spill.resize(std::max(size, 2 * spill.size()));
}

// A line that lies whole in the buffer from the read cursor, no longer than
// the limit even with its NULs, with no Ctrl-Z in it and neither the
// buffer's end nor a Ctrl-Z right after it: it ends at its first CR that
// does not follow an LF, holds its bytes but its NULs (LFs and the CRs
// after them as data), and takes an LF right after that CR, as by the full
// rules. Such a line is taken at once, its controls found with the vector
// search: a view of the buffer when it holds no NUL, else its stretches
// between NULs copied into `spill`. Anything else is left to the
// full rules (false).
bool TakeWholeLine(Channel& channel, std::string& spill, LineView& line) {
  const unsigned char* bytes = channel.buffer;
  const std::size_t begin = channel.read.next;
  const std::size_t fill = channel.fill;
  const ChannelRules& rules = channel.rules;
  if (rules.device || rules.named_device || rules.keyboard_lines || !channel.more_data || begin >= fill)
    return false;
  constexpr auto kLongest = static_cast<std::size_t>(kLongestLine);
  bool nuls = false;
  std::size_t copied = 0;    // bytes of the line in `spill`, once it has a NUL
  std::size_t from = begin;  // where the bytes not yet copied begin
  std::size_t stop = begin;
  for (std::size_t at = begin;; at = stop + 1) {
    stop = FindLineControl(channel, at);
    if (stop + 1 >= fill) return false;  // the next byte is not in the buffer
    const unsigned char c = bytes[stop];
    if (c == kCR && (stop == begin || bytes[stop - 1] != kLF)) break;
    if (c == kCtrlZ) return false;
    if (c == kNUL) {
      if (stop - begin > kLongest) return false;
      nuls = true;
      MakeRoom(spill, copied + (stop - from));
      std::memcpy(spill.data() + copied, bytes + from, stop - from);
      copied += stop - from;
      from = SkipNuls(channel, stop + 1);
      stop = from - 1;
    }
    // else an LF, or a CR right after one: data
  }
  if (bytes[stop + 1] == kCtrlZ || stop - begin > kLongest) return false;
  if (nuls) {
    MakeRoom(spill, copied + (stop - from) + LineView::kSlack);
    std::memcpy(spill.data() + copied, bytes + from, stop - from);
    line = ReadCursor::SpilledLine(spill, copied + (stop - from));
  } else {
    line = channel.read.LineAt(begin, stop - begin);
  }
  channel.read.next = stop + 1 + (bytes[stop + 1] == kLF ? 1 : 0);
  MarkAfterLineByTheRules(channel);
  return true;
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
  // Neither way raises a failure; what they leave, the full rules read.
  if (channel != nullptr && !channel->writing &&
      (channel->read.TakeUsualLine(line) || TakeWholeLine(*channel, spill, line)))
    return line;
  return ReadLineViewByTheRules(number, spill);
}

UsualLines TakeUsualLines(int number) {
  // After an irregular line there is mostly no usual one next: said at once.
  const Channel* channel = FindChannel(number);
  if (channel != nullptr && !channel->writing && !channel->read.UsualLineNext()) return {};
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
