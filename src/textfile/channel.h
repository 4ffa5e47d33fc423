// The channel record that opening, reading and writing share, and the two
// cursors through which a pass takes a usual line and puts a short one
// without going through the full rules. Private to the text-file service.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.h"
#include "host_output.h"
#include "textfile/host_files.h"
#include "textfile/line_copies.h"
#include "textfile/line_marks.h"
#include "textfile/text_file.h"

namespace velshorn::textfile {

// Where a reading channel stands in its buffer. `next` is the next byte to
// take; [next, usual_end) holds whole usual lines (bytes other than CR, LF,
// NUL and Ctrl-Z, then CR LF), and line_ends[next_line_end] on lists their
// CRs in order. A channel that does not mark its lines keeps usual_end 0.
struct ReadCursor {
  const unsigned char* bytes = nullptr;  // the buffer, with LineView::kSlack bytes past its end
  const std::uint32_t* line_ends = nullptr;
  std::size_t next = 0;
  std::size_t usual_end = 0;
  std::size_t next_line_end = 0;
  std::size_t usual_lines = 0;  // line_ends[usual_lines] is past the last usual line

  bool UsualLineNext() const { return next < usual_end; }

  // Takes the next line when it is a marked usual line within the length
  // limit; anything else is left to the full rules, which raise the failures.
  bool TakeUsualLine(LineView& line) {
    if (next >= usual_end) return false;
    // Marking began at a line start, so the line ends at the next CR listed.
    const std::size_t control = line_ends[next_line_end];
    const std::size_t length = control - next;
    if (length > static_cast<std::size_t>(kLongestLine)) return false;
    ++next_line_end;
    line = LineView(reinterpret_cast<const char*>(bytes + next), length);
    next = control + 2;
    return true;
  }

  // Takes every usual line from the next one on, up to the end of the
  // stretch or the first line too long, which the full rules then read.
  UsualLines TakeUsualLines() {
    const std::size_t first = next_line_end;
    std::size_t count = usual_lines - first;
    if (count == 0 || next >= usual_end) return {};
    if (usual_end - next > static_cast<std::size_t>(kLongestLine) + 2) {
      // Long enough to hold a line too long: look at every line's length,
      // without a branch per line while none is. A line too long leaves the
      // top bit of the room it exceeds set, in 32 bits that whole vectors
      // take at once.
      constexpr std::uint32_t kRoom = kLongestLine + 2;  // from one CR to the next
      std::uint32_t exceeded = kRoom - static_cast<std::uint32_t>(line_ends[first] + 2 - next);
      for (std::size_t k = first + 1; k < usual_lines; ++k)
        exceeded |= kRoom - (line_ends[k] - line_ends[k - 1]);
      if ((exceeded >> 31) != 0) {
        std::size_t begin = next;
        count = 0;
        while (line_ends[first + count] - begin <= static_cast<std::size_t>(kLongestLine)) {
          begin = line_ends[first + count] + 2;
          ++count;
        }
      }
    }
    const UsualLines lines(reinterpret_cast<const char*>(bytes), next, line_ends + first, count);
    next_line_end = first + count;
    next = count == 0 ? next : line_ends[next_line_end - 1] + std::size_t{2};
    return lines;
  }

  // The first `count` lines of a run of copies.
  static UsualLines CopiedLines(const LineCopies& copies, std::size_t count) {
    return UsualLines(reinterpret_cast<const char*>(copies.bytes), 0, copies.ends, count);
  }

  // A line the full rules read into `spill`, given with its slack.
  static LineView SpilledLine(std::string& spill) {
    const std::size_t length = spill.size();
    spill.resize(length + LineView::kSlack);
    return LineView(spill.data(), length);
  }
};

// Where a writing channel stands in its block: `held` bytes of `block_size`
// wait to go out. The block has LineView::kSlack bytes of room past its end.
// A reading channel keeps block_size 0, so nothing is ever put inline there.
struct WriteCursor {
  unsigned char* block = nullptr;
  std::size_t block_size = 0;
  std::size_t held = 0;

  // Puts the text and CR LF when they fit the block, so that no block goes
  // out on the way; else leaves it to the full rules.
  bool PutLine(std::string_view text) {
    if (block_size - held < text.size() + 2) return false;
    unsigned char* at = block + held;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = kCR;
    at[text.size() + 1] = kLF;
    held += text.size() + 2;
    return true;
  }

  // The same for a short line, copied with all of its slack whether wanted
  // or not: the copy takes no branch on the length, and the held count none
  // on `wanted`. What lies past the line is overwritten later and never sent.
  bool PutShortLineIfWanted(LineView text, bool wanted) {
    if (text.size() + 2 > LineView::kSlack || block_size - held < text.size() + 2) return false;
    unsigned char* at = block + held;
    CopySlack(at, text.data());
    at[text.size()] = kCR;
    at[text.size() + 1] = kLF;
    held += (text.size() + 2) & (std::size_t{0} - wanted);
    return true;
  }

 private:
  // LineView::kSlack bytes in whole vectors: a plain memcpy of this size may
  // become a string instruction, slow for so few bytes.
  static void CopySlack(unsigned char* to, const char* from) {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < LineView::kSlack; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
#else
    std::memcpy(to, from, LineView::kSlack);
#endif
  }
};

// A channel's buffer or line list: on a page of its own and not zeroed, as
// what it holds is written before it is read. The kernel copies a read into
// a buffer that starts on a page several times faster than into one that
// starts part way into a cache line.
struct FreeStorage {
  void operator()(void* storage) const { std::free(storage); }
};
template <typename T>
using Storage = std::unique_ptr<T[], FreeStorage>;

constexpr std::size_t kPageSize = 4096;

// `bytes` rounded up to whole pages.
constexpr std::size_t WholePages(std::size_t bytes) {
  return (bytes + kPageSize - 1) / kPageSize * kPageSize;
}

// Room for `bytes` on whole pages, or null when there is none.
inline Storage<unsigned char> AllocateStorage(std::size_t bytes) {
  return Storage<unsigned char>(
      static_cast<unsigned char*>(std::aligned_alloc(kPageSize, WholePages(bytes))));
}

// What a channel is open on, told once at its opening; the rules it is read
// and written by follow from that.
enum class ChannelKind {
  kDiskFile,          // a regular file named by its path
  kStream,            // a pipe, FIFO or socket, or "KYBD:" from one
  kDevice,            // a character device named by its path
  kKeyboard,          // "KYBD:" on a terminal: lines as they are typed
  kKeyboardFromFile,  // "KYBD:" from a regular file
  kScreen,            // "SCRN:": standard output
  kTerminal,          // a terminal named by its path, other than standard output's: written as glyphs
};

struct ChannelRules {
  bool device = false;           // a byte at a time, no Ctrl-Z rule, a device's failures
  bool named_device = false;     // opened as "KYBD:" or "SCRN:": nothing taken after a CR
  bool keyboard_lines = false;   // typed at a terminal: an LF ends the line as a CR does
  bool regular = false;          // fetched in large blocks; may be truncated and seeked
  bool standard_output = false;  // written after what the program holds for standard output
  bool read_once = false;        // gives its bytes once: reading keeps a private copy of them
  bool reads_copy = false;       // the descriptor is such a copy, kept again at closing
  bool glyphs = false;           // written as each byte's glyph, CR and LF as they are
};

// The rules of a channel on `kind`; for the private copy of what a channel
// of `kind` read, those of `kind` on a regular file, read again as a copy.
constexpr ChannelRules RulesOf(ChannelKind kind, bool reads_copy = false) {
  ChannelRules rules;
  switch (kind) {
    case ChannelKind::kDiskFile: rules.regular = true; break;
    case ChannelKind::kStream: rules.read_once = true; break;
    case ChannelKind::kDevice:
      rules.device = true;
      rules.read_once = true;
      break;
    case ChannelKind::kKeyboard:
      rules.device = true;
      rules.named_device = true;
      rules.keyboard_lines = true;
      rules.read_once = true;
      break;
    case ChannelKind::kKeyboardFromFile:
      rules.regular = true;
      rules.read_once = true;  // standard input's offset moves: a second opening would find its end
      break;
    case ChannelKind::kScreen:
      rules.device = true;
      rules.named_device = true;
      rules.standard_output = true;
      break;
    case ChannelKind::kTerminal:
      rules.device = true;
      rules.read_once = true;
      rules.glyphs = true;
      break;
  }
  if (reads_copy) {
    rules.regular = true;
    rules.read_once = false;
    rules.reads_copy = true;
  }
  return rules;
}

struct Channel {
  int number = 0;
  bool writing = false;
  int fd = -1;
  // The buffer and the line list in one piece: one allocation and its
  // headers' pages in place of two at every opening.
  Storage<unsigned char> storage;
  unsigned char* buffer = nullptr;  // LineView::kSlack bytes longer than read_size
  std::size_t read_size = 0;        // what one read asks for: a large host block but on a device
  // Marked once per fetched block, from the first line that starts in it;
  // on a page of its own after the buffer.
  std::uint32_t* line_ends = nullptr;  // null when the channel does not mark its lines
  bool unmarked = false;               // a block was fetched and is marked at the next line start
  // Lines that marking leaves, copied a run at a time; made at the first
  // such run.
  std::unique_ptr<LineCopies> copies;
  std::size_t fill = 0;  // reading: the bytes the last fetch gave
  ReadCursor read;
  WriteCursor write;
  bool more_data = false;         // reading: cleared for good at the end of the data
  bool truncate_pending = false;  // writing to a disk file: cut at the first write-out
  bool typing = false;            // the terminal shows what is typed until the text ends
  ChannelKind kind = ChannelKind::kDiskFile;
  ChannelRules rules;
  FileStatus identity;
  // An input that cannot be read twice: what each fetch gives goes into a
  // private copy too, kept at closing for the next opening of the name.
  std::string name;
  int copy_fd = -1;
};

// What the program asked for at start.
extern FileHooks file_hooks;

// The open channels by number; index 0 is never used.
extern std::array<std::unique_ptr<Channel>, 256> channels;

// The open channel `number`, or nullptr.
inline Channel* FindChannel(int number) {
  return static_cast<unsigned>(number) - 1u < 255u ? channels[static_cast<std::size_t>(number)].get()
                                                   : nullptr;
}

// The open channel `number`; 52 when there is none.
Channel& OpenChannel(int number);

// Closes the host file and frees the record, so the number is free again;
// gives the result of the host's close.
int Release(Channel& channel);

// Hands what a writing channel holds to its file (cutting it first when
// that is pending). Raises as WriteLine does.
void WriteOut(Channel& channel);

// The text typed at a terminal for the channel has ended: the guard set for
// that runs once.
void EndTyping(Channel& channel);

// Runs an operation on channel `number`: a failure raised in it that does not
// say which file it concerns is taken to concern that channel's.
template <typename Operation>
decltype(auto) OnChannel(int number, Operation operation) {
  try {
    return operation();
  } catch (Failure& failure) {
    if (failure.file == kFileNotTold) failure.file = number;
    throw;
  }
}

}  // namespace velshorn::textfile
