// Numbered channels onto files: read by lines with an end test before each,
// written as texts with exact 8192-byte blocks, closed explicitly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velshorn::textfile {

constexpr int kDefaultBufferSize = -1;  // asks for 512 bytes
constexpr int kLongestLine = 32766;
constexpr int kTrue = -1;
constexpr int kFalse = 0;

// A view from ReadLineView is followed by at least this many readable bytes
// of its storage, so that a pass may load and copy lines in whole vectors.
constexpr std::size_t kLineViewSlack = 64;

void OpenForReading(std::string_view name, int channel, int buffer_size);
void CreateForWriting(std::string_view name, int channel, int buffer_size);

namespace text_file_detail {

// Where a channel stands in its buffer. For reading, [position, usual_end)
// holds whole usual lines (bytes other than CR, LF, NUL and Ctrl-Z, then
// CR LF), and line_ends[next_line_end] on list their CRs in order: a pass
// takes such a line inline, without a call, and leaves the rest to the full
// rules in the .cc file.
// For writing to a file, a line that fits the block is put in inline too.
struct Place {
  std::size_t position = 0;  // reading: the next byte; writing: the bytes held
  std::size_t usual_end = 0;
  std::size_t next_line_end = 0;
  const unsigned char* bytes = nullptr;
  const std::uint32_t* line_ends = nullptr;
  unsigned char* block = nullptr;  // writing: the buffer, block_size bytes and the slack
  std::size_t block_size = 0;
};

// The places of the open reading channels that mark their lines, and of the
// open writing channels onto files.
extern std::array<Place*, 256> reading_places;
extern std::array<Place*, 256> writing_places;

int AtEndInFull(int channel);
std::string_view ReadLineViewInFull(int channel, std::string& spill);
void WriteLineIfWantedInFull(int channel, std::string_view text, bool wanted);

// Copies kLineViewSlack bytes in whole vectors (a plain memcpy of this size
// may become a string instruction, slow for so few bytes).
[[gnu::always_inline]] inline void CopySlack(unsigned char* to, const char* from) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < kLineViewSlack; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#else
  std::memcpy(to, from, kLineViewSlack);
#endif
}

[[gnu::always_inline]] inline Place* ReadingPlace(int channel) {
  return channel >= 1 && channel <= 255 ? reading_places[static_cast<std::size_t>(channel)] : nullptr;
}

// Takes the next line when it is a marked usual line within the length
// limit; anything else is left to the full rules, which raise the failures.
[[gnu::always_inline]] inline bool TakeMarkedLine(Place& place, std::string_view& line) {
  if (place.position >= place.usual_end) return false;
  // Marking began at a line start, so the line ends at the next CR listed.
  const std::size_t control = place.line_ends[place.next_line_end];
  const std::size_t length = control - place.position;
  if (length > static_cast<std::size_t>(kLongestLine)) return false;
  ++place.next_line_end;
  line = std::string_view(reinterpret_cast<const char*>(place.bytes + place.position), length);
  place.position = control + 2;
  return true;
}

}  // namespace text_file_detail

// -1 when no character is left to read, 0 otherwise.
inline int AtEnd(int channel) {
  const text_file_detail::Place* place = text_file_detail::ReadingPlace(channel);
  if (place != nullptr && place->position < place->usual_end) return kFalse;  // a usual line is next
  return text_file_detail::AtEndInFull(channel);
}

// The next line without its line end. The second form reuses the storage of
// `line`, so a pass allocates nothing per line.
std::string ReadLine(int channel);
void ReadLine(int channel, std::string& line);

// The same line as a view, for a pass that reads every line: into the
// channel's buffer when the line lies there whole, else into `spill`. The
// view is good until the next operation on the channel.
inline std::string_view ReadLineView(int channel, std::string& spill) {
  std::string_view line;
  text_file_detail::Place* place = text_file_detail::ReadingPlace(channel);
  if (place != nullptr && text_file_detail::TakeMarkedLine(*place, line)) return line;
  return text_file_detail::ReadLineViewInFull(channel, spill);
}

void WriteText(int channel, std::string_view text);
void WriteLine(int channel, std::string_view text);

// WriteLine of `text` when `wanted`, else nothing. `text` must be followed
// by kLineViewSlack readable bytes, as the end of a line view is: a short
// text is copied whether wanted or not, so that a pass deciding line by
// line pays no mispredicted branch for the decision.
inline void WriteLineIfWanted(int channel, std::string_view text, bool wanted) {
  text_file_detail::Place* place = channel >= 1 && channel <= 255
                                       ? text_file_detail::writing_places[static_cast<std::size_t>(channel)]
                                       : nullptr;
  if (place != nullptr && text.size() + 2 <= kLineViewSlack &&
      place->block_size - place->position >= text.size() + 2) {
    // All of the slack is copied, so the copy takes no branch on the length;
    // what lies past the line is overwritten later and never sent.
    unsigned char* at = place->block + place->position;
    text_file_detail::CopySlack(at, text.data());
    at[text.size()] = '\r';
    at[text.size() + 1] = '\n';
    place->position += (text.size() + 2) & (std::size_t{0} - wanted);  // no branch on `wanted`
    return;
  }
  text_file_detail::WriteLineIfWantedInFull(channel, text, wanted);
}

// Closes from the last listed to the first; a channel not open is passed over.
void CloseChannels(std::initializer_list<int> channels);
void CloseAll();

bool IsOpen(int channel);

// Run before a channel writes to standard output, so that output buffered
// elsewhere in the program goes out first and the bytes keep their order.
void SetStandardOutputGuard(void (*guard)());

// Run before a read from a pipe, terminal or device that would wait for its
// data, with the descriptor the read is for: it waits until the read can go
// on, so that what the program has to show is shown, and kept up to date,
// while the data has not come.
void SetWaitGuard(void (*guard)(int fd));

// When set, what a channel writes to the screen device ("SCRN:", "CONS:")
// goes to `writer` instead of standard output: the console then puts it
// among what it shows.
void SetScreenDeviceWriter(void (*writer)(std::string_view bytes));

}  // namespace velshorn::textfile
