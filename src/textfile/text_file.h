// Numbered channels onto files: read by lines with an end test before each,
// written as texts with exact blocks of the channel's buffer size, closed
// explicitly. Every failure is raised (RaiseFailure) with its number; none is
// returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velshorn::textfile {

constexpr int kDefaultBufferSize = -1;  // asks for 512 bytes
constexpr int kLongestLine = 32766;
constexpr int kTrue = -1;
constexpr int kFalse = 0;

struct ReadCursor;

// A line as the reader gives it, good until the next operation on its
// channel. At least kSlack readable bytes of the reader's storage follow it,
// so that a pass may load and copy a line in whole vectors; what they hold is
// unspecified. Only the reader makes one, so no other text can be taken for
// one; a plain text is a std::string_view.
class LineView {
 public:
  static constexpr std::size_t kSlack = 64;

  LineView() = default;  // the empty line

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view text() const { return {data_, size_}; }
  operator std::string_view() const { return text(); }  // NOLINT(google-explicit-constructor)

  // The line without its first `count` bytes (all of them when it has
  // fewer): the same end, so the same bytes after it.
  LineView WithoutFirst(std::size_t count) const {
    const std::size_t dropped = count < size_ ? count : size_;
    return LineView(data_ + dropped, size_ - dropped);
  }

 private:
  friend struct ReadCursor;
  friend class UsualLines;
  LineView(const char* data, std::size_t size) : data_(data), size_(size) {}

  static constexpr char kNoBytes[kSlack] = {};
  const char* data_ = kNoBytes;
  std::size_t size_ = 0;
};

// The lines ReadLineView would give next, for a pass that takes them a run
// at a time: usual lines (bytes other than CR, LF, NUL and Ctrl-Z, each
// within the length limit, then CR LF) as they lie in a reading channel's
// buffer, or lines that the full rules read alike, copied without their
// NULs. Either way each line is followed by CR LF where it lies, and the
// next line begins after them. Good until the next operation on the
// channel; only the reader makes one.
class UsualLines {
 public:
  UsualLines() = default;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The bytes the lines take where they lie, their CR LFs included.
  std::size_t Bytes() const { return count_ == 0 ? 0 : ends_[count_ - 1] + std::size_t{2} - first_; }

  // Line `k`, 0 <= k < size().
  LineView operator[](std::size_t k) const {
    const std::size_t begin = k == 0 ? first_ : ends_[k - 1] + std::size_t{2};
    return LineView(bytes_ + begin, ends_[k] - begin);
  }

  // The lines after the first `count`.
  UsualLines After(std::size_t count) const {
    if (count == 0) return *this;
    return UsualLines(bytes_, ends_[count - 1] + std::size_t{2}, ends_ + count, count_ - count);
  }

  // The lines in order.
  class Iterator {
   public:
    LineView operator*() const { return LineView(bytes_ + begin_, *end_ - begin_); }
    Iterator& operator++() {
      begin_ = *end_++ + std::size_t{2};
      return *this;
    }
    bool operator==(const Iterator& other) const { return end_ == other.end_; }

   private:
    friend class UsualLines;
    Iterator(const char* bytes, std::size_t begin, const std::uint32_t* end)
        : bytes_(bytes), begin_(begin), end_(end) {}
    const char* bytes_;
    std::size_t begin_;
    const std::uint32_t* end_;  // the CR that ends the line
  };
  Iterator begin() const { return Iterator(bytes_, first_, ends_); }
  Iterator end() const { return Iterator(bytes_, 0, ends_ + count_); }

 private:
  friend struct ReadCursor;
  UsualLines(const char* bytes, std::size_t first, const std::uint32_t* ends, std::size_t count)
      : bytes_(bytes), first_(first), ends_(ends), count_(count) {}

  const char* bytes_ = nullptr;
  std::size_t first_ = 0;                // where the first line begins
  const std::uint32_t* ends_ = nullptr;  // where each line's CR stands
  std::size_t count_ = 0;
};

// Opens `channel` (1 to 255) on a file or a device name ("KYBD:", "SCRN:",
// ...) with a buffer of `buffer_size` bytes (kDefaultBufferSize: 512; a
// character device gets 1). Reading never creates a file; writing opens an
// existing file without cutting it (the first block written out cuts it) or
// creates it. Raises 52 for an empty name or a channel out of range, 55 for
// a channel already open, an output that is a disk file open on another
// channel, or a file (read or written) that is standard output's regular
// file, 5 for a buffer size below 1 other than -1, 64 for a bad name,
// 53 (reading) or 67 (writing) when it cannot be opened, 76 for a missing
// directory, 75 or 70 when access is refused, 70 for an output file that
// another opening holds locked (an output file is held so from its opening
// to its closing), 68 for an unavailable device,
// 54 for a device in a direction it does not offer, 7 for no memory.
//
// An input that cannot be read twice (the keyboard, a pipe, a FIFO, a
// socket, a character device) is read again from a private copy: while a
// channel reads it, what it takes goes into an unnamed temporary file too
// ($TMPDIR, else /tmp; gone with the program), and the next opening for
// reading of the same name reads that copy, by the same rules. A copy that
// cannot be made or written fails with 61 on a full disk, else 75.
//
// A failure raised by an operation on a channel says so: Failure::file is
// the channel's number, or kPrivateCopy for the private copy.
void OpenForReading(std::string_view name, int channel, int buffer_size);
void CreateForWriting(std::string_view name, int channel, int buffer_size);

// Whether `name`, opened for reading (`for_reading`) or writing, would be
// the regular file that descriptor `stream` (standard output or error)
// writes to, whatever path, link or letter case names it; "KYBD:" is
// standard input's file. Only looks: a name that breaks the rules or
// cannot be looked up is not, and its opening reports it in its turn.
bool NamesFileOfStream(std::string_view name, bool for_reading, int stream);

// -1 when no character is left to read (the end of the file or its first
// Ctrl-Z, for good), 0 otherwise; may fetch one block ahead. Raises 52 for a
// channel not open, 54 for a writing one, 75 (57 on a device) for a host
// error while fetching.
int AtEnd(int channel);

// The next line without its line end: CR ends a line and takes an LF after
// it, LF is data (and a CR right after a run of LFs too), NUL is dropped.
// "KYBD:" on a terminal takes nothing after a CR, and the LF that Enter
// gives ends a line as a CR does. Raises 62 when no character is left or
// the channel is a writing one, 52 for a channel not open, 5 for a line
// longer than kLongestLine, 75 (57) for a host error. The second form
// reuses the storage of `line`.
std::string ReadLine(int channel);
void ReadLine(int channel, std::string& line);

// The same line as a view, for a pass that reads every line: into the
// channel's buffer for a usual line, else into `spill`.
LineView ReadLineView(int channel, std::string& spill);

// Takes the lines from the next one on that lie whole in the buffer and
// need nothing of the full rules but their reading (none when the next line
// is not such, and none from a device): a pass that reads every line may
// take them so instead of one by one, and go on with ReadLineView after
// them. Raises as ReadLineView does, for a channel not open or writing.
UsualLines TakeUsualLines(int channel);

// The text's bytes unchanged, then (WriteLine) CR LF. A disk file gets whole
// blocks while it is written and the rest at closing; a device gets each
// line at its end. Raises 52 for a channel not open, 54 for a reading one;
// when the file does not take a block whole the channel is closed and 61
// (57 on a device) raised, what the file took staying in it; 75 (57) for
// another host error, that block being lost.
void WriteText(int channel, std::string_view text);
void WriteLine(int channel, std::string_view text);

// WriteLine of `text` when `wanted`, else nothing, with the same failures
// in both cases. For a pass that decides line by line: a short line is
// copied whether wanted or not, in whole vectors, so that the decision costs
// no mispredicted branch.
void WriteLineIfWanted(int channel, LineView text, bool wanted);

// Closes from the last listed to the first; a channel not open is passed
// over. A writing channel writes out what it holds first (cutting a file
// that got nothing) and is released even when that fails (61, 75, or 57 on
// a device).
void CloseChannels(std::initializer_list<int> channels);
// Every channel, and the copies kept for reading an input again.
void CloseAll();

bool IsOpen(int channel);

// Whether the channel is open for writing to a file that gets whole blocks
// only (not a device, which gets each line at its end): nothing it is given
// shows anywhere before its block is full.
bool WritesWholeBlocks(int channel);

// The bytes such a channel takes before it hands a block to its file:
// texts and lines that add up to no more are only kept, so writing them can
// neither show anywhere nor fail. 0 for a device or a channel not open for
// writing.
std::size_t BytesBeforeWriteOut(int channel);

// What the file service asks of the program, given once at start; a hook
// left null is not run.
struct FileHooks {
  // Before a channel writes to standard output, so that output buffered
  // elsewhere in the program goes out first and the bytes keep their order.
  void (*before_standard_output)() = nullptr;
  // Before a read from a pipe, terminal or device that would wait for its
  // data, with the descriptor the read is for: it waits until the read can
  // go on, so that what the program has to show is shown, and kept up to
  // date, while the data has not come.
  void (*wait_until_readable)(int fd) = nullptr;
  // When "KYBD:" on a terminal opens, so that what is typed is seen, and
  // once when its text has ended (Ctrl-D at the start of a line) or the
  // channel is closed.
  void (*typing_begins)() = nullptr;
  void (*typing_ends)() = nullptr;
  // When set, what a channel writes to the screen device ("SCRN:",
  // "CONS:") goes here instead of standard output: the console then puts
  // it among what it shows.
  void (*screen_device)(std::string_view bytes) = nullptr;
  // A terminal named as an output that is not standard output's own gets
  // each byte as this gives it (at most three bytes: its glyph, or CR and LF
  // as the line ends they are), so that no byte of a report reaches it as a
  // control; unset, it gets the bytes as they are.
  std::string_view (*terminal_glyph)(unsigned char byte) = nullptr;
};

void SetFileHooks(const FileHooks& hooks);

}  // namespace velshorn::textfile
