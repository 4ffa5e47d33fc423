// Numbered channels onto files: read by lines with an end test before each,
// written as texts with exact 8192-byte blocks, closed explicitly.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velshorn::textfile {

constexpr int kDefaultBufferSize = -1;  // asks for 512 bytes
constexpr int kLongestLine = 32766;
constexpr int kTrue = -1;
constexpr int kFalse = 0;

void OpenForReading(std::string_view name, int channel, int buffer_size);
void CreateForWriting(std::string_view name, int channel, int buffer_size);

// -1 when no character is left to read, 0 otherwise.
int AtEnd(int channel);

// The next line without its line end. The second form reuses the storage of
// `line`, so a pass allocates nothing per line.
std::string ReadLine(int channel);
void ReadLine(int channel, std::string& line);

// A view from ReadLineView is followed by at least this many readable bytes
// of its storage, so that a pass may load and copy lines in whole vectors.
constexpr std::size_t kLineViewSlack = 64;

// The same line as a view, for a pass that reads every line: into the
// channel's buffer when the line lies there whole, else into `spill`. The
// view is good until the next operation on the channel.
std::string_view ReadLineView(int channel, std::string& spill);

void WriteText(int channel, std::string_view text);
void WriteLine(int channel, std::string_view text);

// WriteLine of `text` when `wanted`, else nothing. `text` must be followed
// by kLineViewSlack readable bytes, as the end of a line view is: a short
// text is copied whether wanted or not, so that a pass deciding line by
// line pays no mispredicted branch for the decision.
void WriteLineIfWanted(int channel, std::string_view text, bool wanted);

// Closes from the last listed to the first; a channel not open is passed over.
void CloseChannels(std::initializer_list<int> channels);
void CloseAll();

bool IsOpen(int channel);

// Run before a channel writes to standard output, so that output buffered
// elsewhere in the program goes out first and the bytes keep their order.
void SetStandardOutputGuard(void (*guard)());

// Run before a read from a pipe, terminal or device that would wait for its
// data, so that what the program has to show is shown while it waits.
void SetWaitGuard(void (*guard)());

}  // namespace velshorn::textfile
