// The line reader on arbitrary bytes fetched in arbitrary pieces, against a
// byte-by-byte reading of the same rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure.h"
#include "memory_files.h"
#include "textfile/text_file.h"

namespace {

using velshorn::Failure;
namespace textfile = velshorn::textfile;

// The rules, one byte at a time: CR ends a line and takes an LF after it;
// LF is data, and a CR right after a run of LFs is data; NUL is dropped;
// the first Ctrl-Z ends the data; a line longer than 32766 bytes fails.
struct Reference {
  std::vector<std::string> lines;
  bool too_long = false;
};

Reference ReadByTheRules(const std::string& data) {
  Reference result;
  std::size_t end = data.find('\x1a');
  if (end == std::string::npos) end = data.size();
  std::size_t i = 0;
  while (i < end) {
    std::string line;
    bool after_line_feeds = false;
    bool ended = false;
    while (i < end && !ended) {
      const char c = data[i++];
      if (c == '\r' && !after_line_feeds) {
        if (i < end && data[i] == '\n') ++i;
        ended = true;
        break;
      }
      if (c == '\0') {
        after_line_feeds = false;
        continue;
      }
      line += c;
      after_line_feeds = c == '\n';
      if (line.size() > 32766) {
        result.too_long = true;
        return result;
      }
    }
    result.lines.push_back(line);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  velshorn::fuzzing::MemoryFiles files;
  // The first bytes choose the read pieces: 1 to 256 bytes, or as asked.
  const std::size_t piece_count = data[0] % 4;
  for (std::size_t k = 0; k < piece_count && 1 + k < size; ++k) files.pieces.push_back(1 + data[1 + k]);
  const std::size_t skip = 1 + piece_count;
  if (skip > size) return 0;
  files.input.assign(reinterpret_cast<const char*>(data + skip), size - skip);
  textfile::UseHostFiles(&files);

  const Reference expected = ReadByTheRules(files.input);
  // Line by line with the default buffer; as views with 8192 bytes; and the
  // usual lines a buffer at a time, the rest as views.
  for (int way = 0; way < 3; ++way) {
    textfile::OpenForReading("in", 1, way == 0 ? textfile::kDefaultBufferSize : 8192);
    std::vector<std::string> lines;
    bool too_long = false;
    std::string spill;
    try {
      while (textfile::AtEnd(1) == textfile::kFalse) {
        if (way == 0) {
          lines.push_back(textfile::ReadLine(1));
          continue;
        }
        const textfile::UsualLines run = way == 2 ? textfile::TakeUsualLines(1) : textfile::UsualLines();
        for (textfile::LineView line : run) lines.emplace_back(line);
        if (run.empty()) lines.emplace_back(textfile::ReadLineView(1, spill));
      }
      // Past the end every read fails, and the end stays.
      try {
        textfile::ReadLine(1);
        std::abort();
      } catch (const Failure& failure) {
        if (failure.number != 62) std::abort();
      }
      if (textfile::AtEnd(1) != textfile::kTrue) std::abort();
    } catch (const Failure& failure) {
      if (failure.number != 5) std::abort();
      too_long = true;
    }
    textfile::CloseAll();
    if (too_long != expected.too_long) std::abort();
    if (!too_long && lines != expected.lines) std::abort();
    if (too_long && lines.size() != expected.lines.size()) std::abort();
  }
  textfile::UseHostFiles(nullptr);
  return 0;
}
