// The strip step on the lines of an arbitrary file as the reader gives them,
// against the five rules written out plainly, and the line rules' own
// promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "answers/line_rules.h"
#include "answers/strip_pass.h"
#include "failure.h"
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
  namespace textfile = velshorn::textfile;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string_view prefix = answers::StampPrefix(bytes);
  if (prefix.size() != std::min<std::size_t>(15, bytes.size()) ||
      bytes.compare(0, prefix.size(), prefix) != 0)
    std::abort();
  const std::string_view trimmed = answers::TrimLeadingBlanks(bytes);
  if (!trimmed.empty() && trimmed.front() == ' ') std::abort();

  // Each line is stripped as a view, with whatever the file holds after it
  // in the read buffer, and its copy by the plain rules.
  velshorn::fuzzing::MemoryFiles files;
  files.input = bytes;
  textfile::UseHostFiles(&files);
  textfile::OpenForReading("in", 1, 8192);
  textfile::CreateForWriting("out", answers::kReportChannel, 8192);
  std::string expected;
  std::string spill;
  // Odd-sized inputs take the usual lines as runs, stripped at once.
  const bool in_runs = size % 2 == 1;
  try {
    while (textfile::AtEnd(1) == textfile::kFalse) {
      const textfile::UsualLines run = in_runs ? textfile::TakeUsualLines(1) : textfile::UsualLines();
      if (!run.empty()) {
        for (const textfile::LineView line : run) expected += StripByTheRules(std::string(line.text()));
        answers::StripLines(run);
        continue;
      }
      const textfile::LineView line = textfile::ReadLineView(1, spill);
      expected += StripByTheRules(std::string(line.text()));
      answers::StripStep(line);
    }
  } catch (const velshorn::Failure& failure) {
    if (failure.number != 5) std::abort();  // a line too long
  }
  textfile::CloseAll();
  textfile::UseHostFiles(nullptr);
  if (files.written != expected) std::abort();
  return 0;
}
