/*
 * Joins the host's arguments into one tail, gives a tail its fixed form and splits it at blanks
 * into numbered slots. The join loses the bounds of words that hold blanks, so ReadHostCommand
 * also keeps the words whole for RefusedWord to judge. Those words are views into argv, which must
 * outlive the HostCommand. No function here keeps state between calls.
 */
#include "driver/command_line.h"

namespace velshorn::driver {

namespace {

constexpr char kBlank = ' ';

std::string FixedForm(std::string_view raw, bool capitals) {
  std::size_t start = 0;
  while (start < raw.size() && raw[start] == kBlank) ++start;
  std::string tail;
  for (std::size_t i = start; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r' || c == '\0') break;
    // The range test must come first, as clearing the bit would also change other bytes: "a" 0x61
    // becomes "A" 0x41, but "{" 0x7B would become "[" 0x5B.
    if (capitals && c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
    tail += c;
  }
  return tail;
}

void Store(ArgumentTable& table, std::string_view word) {
  ++table.word_count;
  // The count is raised before it serves as the index, so slot 0 stays empty; it goes on rising
  // for words that are dropped.
  if (table.word_count <= kSlotCount) table.slots[table.word_count] = std::string(word);
}

}  // namespace

std::string JoinArguments(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    // Decided by position, not by an empty tail, so an empty argument still adds its blank.
    if (i > 1) tail += kBlank;
    tail += argv[i];
  }
  return tail;
}

HostCommand ReadHostCommand(int argc, const char* const* argv) {
  HostCommand command;
  command.tail = JoinArguments(argc, argv);
  for (int i = 1; i < argc && i <= 3; ++i) command.words[static_cast<std::size_t>(i)] = argv[i];
  // An argc of 0 gives 0 words, not -1.
  command.word_count = argc > 1 ? argc - 1 : 0;
  return command;
}

int RefusedWord(const HostCommand& command) {
  // Comes first, so too many words give 3 even when the first holds a blank.
  if (command.word_count > 2) return 3;
  for (int i = 1; i <= 2; ++i) {
    if (command.words[static_cast<std::size_t>(i)].find(kBlank) != std::string_view::npos) return i;
  }
  return 0;
}

LoneOption FindLoneOption(int argc, const char* const* argv) {
  if (argc != 2) return LoneOption::kNone;
  const std::string_view word = argv[1];
  if (word == "--help") return LoneOption::kHelp;
  if (word == "--version") return LoneOption::kVersion;
  return LoneOption::kNone;
}

std::string_view UsageText() {
  return "Usage: velshorn INFILE OUTFILE\n"
         "       velshorn --help | --version\n"
         "\n"
         "Reads the answer file INFILE twice and writes a condensed report to OUTFILE:\n"
         "a header naming INFILE and its first and last date stamps, then every\n"
         "date-stamp line, and every answer line without its marker.\n"
         "\n"
         "INFILE   the answer file, never changed; a pipe or a FIFO will do, and\n"
         "         KYBD: reads standard input\n"
         "OUTFILE  the report, created under its name as typed, or overwritten;\n"
         "         SCRN: or CONS: writes it to standard output\n"
         "\n"
         "Neither name may hold a blank, a control byte, or any of * ? \" + , : ; < = > [ ] |\n"
         "\n"
         "Exit status: 0 when the report was written, else the number of the failure\n"
         "that ended the run, as listed in velshorn(1), which standard error then names.\n";
}

std::string ReadCommandTail(std::string_view raw_tail) { return FixedForm(raw_tail, true); }

std::string ReadCommandTailAsTyped(std::string_view raw_tail) { return FixedForm(raw_tail, false); }

void SplitCommandTail(std::string_view tail, ArgumentTable& table) {
  // Clears what an earlier split left in the slots.
  table = ArgumentTable{};
  while (!tail.empty() && tail.back() == kBlank) tail.remove_suffix(1);

  // Positions here count from 0: the word starts at `start`, and the blank
  // that ends it is looked for from start + 1 on, so a blank at the start
  // belongs to the word.
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = start + 1 < tail.size() ? tail.find(kBlank, start + 1) : std::string_view::npos;
    if (blank == std::string_view::npos) break;
    Store(table, tail.substr(start, blank - start));
    start = blank + 1;
  }
  // With trailing blanks gone, a blank found always has a byte after it, so this is empty only for
  // an empty tail.
  const std::string_view last = start < tail.size() ? tail.substr(start) : std::string_view{};
  if (!last.empty()) {
    Store(table, last);
  }
  // Twelve words counted leave 10, the last slot filled.
  if (table.word_count > kSlotCount) table.word_count = kSlotCount;
}

}  // namespace velshorn::driver
