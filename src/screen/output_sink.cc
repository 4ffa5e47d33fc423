#include "screen/output_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "failure.h"
#include "host_output.h"
#include "host_retry.h"
#include "host_status.h"
#include "large_storage.h"
#include "screen/cp437.h"
#include "screen/terminal_painter.h"
#include "screen/text_console.h"

namespace velshorn::screen {

namespace {

constexpr int kStandardOutput = 1;
constexpr long kPaintIntervalNanoseconds = 33'000'000;  // about 30 a second
// The stream goes out in writes of this size to a regular file, which takes
// 256 KiB writes in 0.82 of the time of 64 KiB ones; a pipe, a terminal or a
// device gains nothing from them, and is written in 64 KiB so that the far
// pages of the buffer are never touched.
constexpr std::size_t kStreamBufferSize = 256 * 1024;
constexpr std::size_t kStreamWriteToNonFile = 64 * 1024;

std::uint64_t bytes_written = 0;
bool output_broken = false;  // a closed pipe or a gone terminal: dropped silently

// Where the cursor goes when a signal ends the program, packed as
// row << 16 | column << 1 | new line (0: leave it where it is); kept where a
// handler may read it.
volatile std::sig_atomic_t signal_end_place = 0;

// Set from the resize handler: the next paint starts afresh, whatever the
// terminal made of the old frame.
volatile std::sig_atomic_t repaint_in_full = 0;

int PackEndPlace(const EndPlace& place) {
  return place.row << 16 | place.column << 1 | (place.new_line ? 1 : 0);
}

OutputWrite output_write = nullptr;  // nullptr: the host's write
void (*paint_check)() = nullptr;

long WriteOnce(const char* data, std::size_t size) {
  if (output_write != nullptr) return output_write(data, size);
  return ::write(kStandardOutput, data, size);
}

void WriteAll(const char* data, std::size_t size) {
  while (size > 0 && !output_broken) {
    const long put = WriteOnce(data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      bytes_written += static_cast<std::uint64_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd wait{kStandardOutput, POLLOUT, 0};
      RetryInterrupted([&] { return ::poll(&wait, 1, -1); });
    } else {
      output_broken = true;
    }
  }
}

long long NowNanoseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TerminalSize QueryTerminalSize() {
  winsize size{};
  if (RetryInterrupted([&] { return ::ioctl(kStandardOutput, TIOCGWINSZ, &size); }) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    return TerminalSize{size.ws_row, size.ws_col};
  }
  return TerminalSize{};
}

class TerminalOutput final : public ConsoleOutput {
 public:
  bool IsStream() const override { return false; }
  void Stream(std::string_view) override {}

  void Changed(const ConsoleState& state) override {
    if (NowNanoseconds() - last_paint_ >= kPaintIntervalNanoseconds) Paint(state);
  }

  void Paint(const ConsoleState& state) {
    if (foreign_output_) return;  // the terminal no longer shows what we drew
    if (paint_check != nullptr) paint_check();
    // A resize noted after the flag is cleared is seen by the size taken below.
    if (repaint_in_full != 0) {
      repaint_in_full = 0;
      shown_.drawn = false;
    }
    // What was typed since the last paint was echoed over the screen (and
    // may have wrapped or scrolled it): each line is typed on a row drawn
    // afresh, never over the line before.
    if (typing_ && echoed_) shown_.drawn = false;
    options_.size = QueryTerminalSize();
    bytes_.clear();
    PaintFrame(shown_, state, options_, bytes_);
    if (typing_) {
      AppendCursorPosition(std::min(state.row, options_.size.rows),
                           std::min({state.column, kColumns, options_.size.columns}), bytes_);
      bytes_ += kResetSgr;
      bytes_ += kShowCursor;
      shown_.colour = -1;
      shown_.cursor_row = 0;  // the echo moves it
      echoed_ = true;
    }
    WriteAll(bytes_.data(), bytes_.size());
    last_paint_ = NowNanoseconds();
    signal_end_place = PackEndPlace(PlaceAtEnd(state.row, state.column, options_.size));
  }

  // Below what was drawn, in plain colours: where the end leaves the
  // cursor, and where output from outside the console starts.
  void MoveToEndPlace(const ConsoleState& state) {
    std::string bytes;
    AppendEndPlace(PlaceAtEnd(state.row, state.column, options_.size), bytes);
    bytes += kResetSgr;
    WriteAll(bytes.data(), bytes.size());
    shown_.colour = -1;
    shown_.cursor_row = 0;
    signal_end_place = 0;  // from here on the cursor stays where it is put
  }

  void Start(bool colour) {
    options_.colour = colour;
    WriteAll(kHideCursor, std::strlen(kHideCursor));
  }

  void End(const ConsoleState& state) {
    Paint(state);
    if (!foreign_output_) MoveToEndPlace(state);
    std::string bytes = kResetSgr;
    bytes += kShowCursor;
    if (!output_broken) {
      WriteAll(bytes.data(), bytes.size());
      return;
    }
    // Painting stopped at a failed write; the terminal may take these bytes
    // again, and a hidden cursor would stay with the shell, wherever the
    // last paint left it.
    std::string restore;
    if (!foreign_output_) AppendEndPlace(PlaceAtEnd(state.row, state.column, options_.size), restore);
    restore += bytes;
    RetryInterrupted([&] { return WriteOnce(restore.data(), restore.size()); });
  }

  void BeginTyping(const ConsoleState& state) {
    typing_ = true;
    echoed_ = false;
    Paint(state);
  }

  void EndTyping(const ConsoleState& state) {
    if (!typing_) return;
    typing_ = false;
    WriteAll(kHideCursor, std::strlen(kHideCursor));
    shown_.drawn = false;  // cleared and drawn again in full
    Paint(state);
  }

  void Foreign(const ConsoleState& state) {
    if (foreign_output_) return;
    Paint(state);
    MoveToEndPlace(state);
    foreign_output_ = true;
  }

 private:
  TerminalFrame shown_;
  PaintOptions options_;
  std::string bytes_;
  long long last_paint_ = 0;
  bool foreign_output_ = false;
  bool typing_ = false;
  bool echoed_ = false;  // while typing: the terminal may have echoed keys since the last paint
};

class StreamOutput final : public ConsoleOutput {
 public:
  // `to_terminal`: the stream is read by a person on a terminal that takes
  // no escape sequences (TERM=dumb), not by a program.
  explicit StreamOutput(bool to_terminal, bool to_regular_file) : to_terminal_(to_terminal) {
    buffer_.bytes = storage_.data();
    buffer_.size = to_regular_file ? storage_.size() : kStreamWriteToNonFile;
  }
  bool IsStream() const override { return true; }

  // A pending row (only a terminal has one) goes out before the console's
  // own bytes.
  void Stream(std::string_view bytes) override {
    PutPendingRow();
    StreamScreenDevice(bytes);
  }

  // What a channel writes to the screen device. On a terminal a pending
  // row stays pending, to go out at its pace: a report written there line
  // by line would otherwise put out the row before each of its lines.
  void StreamScreenDevice(std::string_view bytes) {
    if (to_terminal_) {
      PutGlyphs(bytes);
    } else {
      PutExact(bytes);
    }
  }

  void Changed(const ConsoleState&) override {}

  // The console writes its progress rows here itself, unless they are
  // paced and shown as glyphs.
  StreamBuffer* DirectBuffer() override { return to_terminal_ ? nullptr : &buffer_; }

  // On a terminal a row waits until the paint interval has passed since the
  // last one went out, and a later row of the same kind takes its place
  // meanwhile; a row of another kind, any other byte of the console's own
  // and every flush put it out first, so the last row of each kind is
  // always seen.
  void StreamRow(std::uint64_t row, std::string_view bytes) override {
    if (!to_terminal_) {
      PutExact(bytes);
      return;
    }
    if (pending_row_length_ > 0 && row != pending_row_) PutPendingRow();
    pending_row_ = row;
    pending_row_length_ = std::min(bytes.size(), pending_row_bytes_.size());
    std::memcpy(pending_row_bytes_.data(), bytes.data(), pending_row_length_);
    if (--rows_until_clock_ > 0) return;
    rows_until_clock_ = kRowsPerClockReading;
    if (NowNanoseconds() - last_row_put_ < kPaintIntervalNanoseconds) return;
    PutPendingRow();
    WriteBuffer();
  }

  bool PacesRows() const override { return to_terminal_; }

  void Flush() {
    PutPendingRow();
    WriteBuffer();
  }

 private:
  // Rows between two readings of the clock: a few microseconds of lines.
  static constexpr int kRowsPerClockReading = 64;

  void WriteBuffer() {
    WriteAll(buffer_.bytes, buffer_.used);
    buffer_.used = 0;
  }

  void PutExact(std::string_view bytes) {
    if (buffer_.used + bytes.size() > buffer_.size) WriteBuffer();
    if (bytes.size() >= buffer_.size) {
      WriteAll(bytes.data(), bytes.size());
    } else {
      std::memcpy(buffer_.bytes + buffer_.used, bytes.data(), bytes.size());
      buffer_.used += bytes.size();
    }
  }

  void PutGlyphs(std::string_view bytes) {
    for (const char c : bytes) PutExact(TerminalGlyph(static_cast<unsigned char>(c)));
  }

  void PutPendingRow() {
    if (pending_row_length_ == 0) return;
    PutGlyphs(std::string_view(pending_row_bytes_.data(), pending_row_length_));
    pending_row_length_ = 0;
    last_row_put_ = NowNanoseconds();
  }

  const bool to_terminal_;
  StreamBuffer buffer_;
  std::uint64_t pending_row_ = 0;
  std::array<char, 2 * kColumns> pending_row_bytes_{};
  std::size_t pending_row_length_ = 0;
  int rows_until_clock_ = 1;
  long long last_row_put_ = 0;
  // Last, so that the fields and a short stream share the object's first
  // page and its far end is touched only by a long one.
  std::array<char, kStreamBufferSize> storage_;
};

TerminalOutput* terminal = nullptr;
StreamOutput* stream = nullptr;
bool ended = false;

// A terminal held by flow control (Ctrl-S) takes nothing: the bytes are
// offered without waiting and dropped if not taken, so that the end never
// waits for it. A description of the terminal's own is opened for that,
// so that the flag never changes how the shell's descriptor behaves; where
// none can be opened, the flag is set on ours for the one write. Only
// async-signal-safe calls.
void WriteWithoutWaiting(const char* bytes, std::size_t count) {
  const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    const ssize_t ignored = ::write(own, bytes, count);
    (void)ignored;
    ::close(own);
    return;
  }
  const int flags = ::fcntl(kStandardOutput, F_GETFL);
  if (flags < 0) return;
  ::fcntl(kStandardOutput, F_SETFL, flags | O_NONBLOCK);
  const ssize_t ignored = ::write(kStandardOutput, bytes, count);
  (void)ignored;
  ::fcntl(kStandardOutput, F_SETFL, flags);
}

// Standard output that cannot be looked at is written as a pipe is.
bool StandardOutputIsRegularFile() {
  struct stat status {};
  return RetryInterrupted([&] { return StatusOfDescriptor(kStandardOutput, status); }) == 0 &&
         S_ISREG(status.st_mode);
}

}  // namespace

void StartConsole() {
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  try {
    const bool on_terminal = ::isatty(kStandardOutput) == 1;
    if (on_terminal && !dumb) {
      VELSHORN_LARGE_STORAGE static TerminalOutput output;
      terminal = &output;
      const char* no_colour = std::getenv("NO_COLOR");
      terminal->Start(no_colour == nullptr || no_colour[0] == '\0');
      ResetConsole(terminal);
    } else {
      VELSHORN_LARGE_STORAGE static StreamOutput output(on_terminal,
                                                        !on_terminal && StandardOutputIsRegularFile());
      stream = &output;
      ResetConsole(stream);
    }
  } catch (const std::bad_alloc&) {
    RaiseFailure(7);  // no room for the console's buffer
  }
}

bool ConsoleIsScreen() { return terminal != nullptr; }

bool ScreenDeviceIsConsole() { return terminal != nullptr || (stream != nullptr && stream->PacesRows()); }

void WriteScreenDevice(std::string_view bytes) {
  if (terminal != nullptr) PutText(bytes);
  if (stream != nullptr) stream->StreamScreenDevice(bytes);
}

void PresentConsole() {
  if (terminal != nullptr) terminal->Paint(TheConsole());
  if (stream != nullptr) stream->Flush();
}

void BeginTypedInput() {
  if (terminal != nullptr) terminal->BeginTyping(TheConsole());
}

void EndTypedInput() {
  if (terminal != nullptr) terminal->EndTyping(TheConsole());
}

void PrepareForForeignOutput() {
  if (terminal != nullptr) terminal->Foreign(TheConsole());
  if (stream != nullptr) stream->Flush();
}

void EndConsole() {
  if (ended) return;
  ended = true;
  if (terminal != nullptr) terminal->End(TheConsole());
  if (stream != nullptr) stream->Flush();
}

void UseOutputWrite(OutputWrite write) { output_write = write; }

void NoteTerminalResized() { repaint_in_full = 1; }

void SetPaintCheck(void (*check)()) { paint_check = check; }

void RestoreTerminalFromSignal() {
  if (terminal == nullptr) return;
  char bytes[64];
  std::size_t n = 0;
  auto add = [&](const char* text) {
    while (*text != '\0' && n < sizeof bytes) bytes[n++] = *text++;
  };
  auto add_number = [&](int value) {
    char digits[kLongestDecimal];
    const std::size_t count = FormatDecimal(static_cast<unsigned>(value), digits);
    for (std::size_t i = 0; i < count && n < sizeof bytes; ++i) bytes[n++] = digits[i];
  };
  add(kResetSgr);
  const int place = signal_end_place;
  if (place != 0) {
    add("\x1b[");
    add_number(place >> 16);
    add(";");
    add_number((place >> 1) & 0x7FFF);
    add("H");
    if ((place & 1) != 0) add("\r\n");
  }
  add(kShowCursor);
  WriteWithoutWaiting(bytes, n);
}

std::uint64_t ConsoleBytesWritten() { return bytes_written; }

}  // namespace velshorn::screen
