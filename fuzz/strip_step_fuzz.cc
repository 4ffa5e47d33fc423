// The strip step on arbitrary lines, against the five rules written out
// plainly, and the line rules' own promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "answers/line_rules.h"
#include "answers/strip_pass.h"
#include "memory_files.h"
#include "textfile/text_file.h"

namespace {

std::string Without(std::string line, const std::string& set) {
  std::size_t i = 0;
  while (i < line.size() && set.find(line[i]) != std::string::npos) ++i;
  return line.substr(i);
}

std::string StripByTheRules(std::string line) {
  std::string body;
  if (line.size() >= 6 && line[2] == '/' && line[5] == '/') body += line + "\r\n";
  if (line.rfind("  A:", 0) == 0) line = Without(line, " ");
  if (line.rfind("A:", 0) == 0) {
    line = Without(line, "A:");
    body += line + "\r\n";
  }
  if (line.rfind(':', 0) == 0) {
    line = Without(line, ":");
    body += line + "\r\n";
  }
  if (line.rfind(';', 0) == 0) {
    line = Without(line, ";");
    body += line + "\r\n";
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace answers = velshorn::answers;
  const std::string line(reinterpret_cast<const char*>(data), size);

  const std::string_view prefix = answers::StampPrefix(line);
  if (prefix.size() != std::min<std::size_t>(15, line.size()) || line.compare(0, prefix.size(), prefix) != 0)
    std::abort();
  const std::string_view trimmed = answers::TrimLeadingBlanks(line);
  if (!trimmed.empty() && trimmed.front() == ' ') std::abort();

  // The step may look past the line into a line view's slack: the slack
  // here holds the line again, so that a look that is not masked shows.
  std::vector<char> viewed(line.size() + velshorn::textfile::kLineViewSlack, ':');
  std::copy(line.begin(), line.end(), viewed.begin());
  for (std::size_t i = line.size(); i < viewed.size() && !line.empty(); ++i)
    viewed[i] = line[i % line.size()];

  velshorn::fuzzing::MemoryFiles files;
  velshorn::textfile::UseHostFiles(&files);
  velshorn::textfile::CreateForWriting("out", answers::kReportChannel, 8192);
  answers::StripStep(std::string_view(viewed.data(), line.size()));
  velshorn::textfile::CloseChannels({answers::kReportChannel});
  velshorn::textfile::UseHostFiles(nullptr);
  if (files.written != StripByTheRules(line)) std::abort();
  return 0;
}
