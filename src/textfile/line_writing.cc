// Writing a channel: texts and lines into its block, whole blocks to the
// file, short lines put in from the write cursor.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "failure.h"
#include "textfile/channel.h"
#include "textfile/file_names.h"
#include "textfile/host_files.h"
#include "textfile/text_file.h"

namespace velshorn::textfile {

namespace {

Channel& WritingChannel(int number) {
  Channel& channel = OpenChannel(number);
  if (!channel.writing) RaiseFailure(54);
  return channel;
}

void AddBytes(Channel& channel, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  WriteCursor& cursor = channel.write;
  while (left > 0) {
    if (channel.rules.device && *bytes == kCtrlZ) {  // a device never gets the end-of-data mark
      ++bytes;
      --left;
      continue;
    }
    if (cursor.held == cursor.block_size) WriteOut(channel);
    std::size_t take = std::min(left, cursor.block_size - cursor.held);
    if (channel.rules.device) take = 1;
    std::memcpy(cursor.block + cursor.held, bytes, take);
    cursor.held += take;
    bytes += take;
    left -= take;
  }
}

[[gnu::noinline]] void WriteLineByTheRules(Channel& channel, std::string_view text) {
  AddBytes(channel, text);
  AddBytes(channel, "\r\n");
  if (channel.rules.device) WriteOut(channel);
}

[[gnu::noinline]] void WriteLineIfWantedByTheRules(int number, LineView text, bool wanted) {
  OnChannel(number, [&] {
    Channel& channel = WritingChannel(number);
    if (wanted && !channel.write.PutLine(text)) WriteLineByTheRules(channel, text);
  });
}

// Writes the bytes to the channel's file; a file that takes no more is
// given up, and bytes it refused are lost.
void WriteWhole(Channel& channel, const unsigned char* bytes, std::size_t count) {
  HostFiles& files = CurrentHostFiles();
  std::size_t done = 0;
  while (done < count) {
    const long put = files.Write(channel.fd, bytes + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    const int error = put == 0 ? ENOSPC : static_cast<int>(-put);
    const bool device = channel.rules.device;
    if (IsFullMedium(error) || (device && error == EPIPE)) Release(channel);
    RaiseFailure(WriteFailure(error, device));
  }
}

}  // namespace

// The buffer is emptied before the write, so a refused block is never
// offered again. When the file does not take it whole the channel is
// released first and the failure raised after.
void WriteOut(Channel& channel) {
  HostFiles& files = CurrentHostFiles();
  const std::size_t count = channel.write.held;
  channel.write.held = 0;
  if (channel.rules.standard_output && count > 0 && file_hooks.screen_device != nullptr) {
    file_hooks.screen_device(std::string_view(reinterpret_cast<const char*>(channel.write.block), count));
    return;
  }
  if (channel.rules.standard_output && count > 0 && file_hooks.before_standard_output != nullptr)
    file_hooks.before_standard_output();
  if (channel.truncate_pending) {
    // The old contents go just before the first block: a cut that fails
    // leaves the old file as it was, and nothing more is written to it. A
    // file that holds nothing, looked at while the channel holds its lock,
    // is not cut: on some file systems (ext4) a cut has the whole file
    // written back when it is closed.
    channel.truncate_pending = false;
    FileStatus status;
    if (files.StatDescriptor(channel.fd, status) < 0 ||
        (status.size > 0 && files.TruncateToZero(channel.fd) < 0)) {
      Release(channel);
      RaiseFailure(75);
    }
  }
  if (count == 0) return;
  if (!channel.rules.glyphs || file_hooks.terminal_glyph == nullptr) {
    WriteWhole(channel, channel.write.block, count);
    return;
  }
  // Glyphs of at most three bytes, a piece of the block at a time.
  constexpr std::size_t kPiece = 64;
  unsigned char glyphs[3 * kPiece];
  for (std::size_t from = 0; from < count; from += kPiece) {
    std::size_t length = 0;
    for (std::size_t i = from; i < count && i < from + kPiece; ++i) {
      const std::string_view glyph = file_hooks.terminal_glyph(channel.write.block[i]);
      const std::size_t size = std::min(glyph.size(), std::size_t{3});
      std::memcpy(glyphs + length, glyph.data(), size);
      length += size;
    }
    WriteWhole(channel, glyphs, length);
  }
}

void WriteText(int number, std::string_view text) {
  OnChannel(number, [&] { AddBytes(WritingChannel(number), text); });
}

void WriteLine(int number, std::string_view text) {
  OnChannel(number, [&] {
    Channel& channel = WritingChannel(number);
    if (!channel.write.PutLine(text)) WriteLineByTheRules(channel, text);
  });
}

void WriteLineIfWanted(int number, LineView text, bool wanted) {
  Channel* channel = FindChannel(number);
  if (channel != nullptr && channel->write.PutShortLineIfWanted(text, wanted)) return;
  WriteLineIfWantedByTheRules(number, text, wanted);
}

}  // namespace velshorn::textfile
