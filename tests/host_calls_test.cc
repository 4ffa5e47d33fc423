// Every host call of a run fails in turn. A clean run counts the calls of
// each kind; then the run is repeated with call N of a kind failing with an
// error the host can give for it, or, for a read or a write, taking half of
// what it was asked. Each run must end by itself without a crash, give 0 or
// the failure its error maps to, leave the input as it was and the report
// either as it was or a true prefix of the true report, and put a terminal
// back. `make test` runs a sample of each table; with VELSHORN_HOST_CALLS=all
// every call up to a few hundred is failed, and evenly spread ones past that.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace velshorn::testing {
namespace {

constexpr std::size_t kBlock = 8192;

// The preloaded library is not built alongside the sanitizers, whose runtime
// must be the first library loaded.
#ifdef HOST_CALL_FAULTS
constexpr const char* kFaultLibrary = HOST_CALL_FAULTS;
#else
constexpr const char* kFaultLibrary = nullptr;
#endif

// One way of running the program, set up afresh for every run.
struct Scenario {
  std::string name;
  std::vector<std::string> words;
  bool terminal = false;
  bool keyboard = false;     // the input comes through standard input
  bool report_file = true;   // the report is a file (else it goes to standard output)
  bool stream_exact = true;  // what standard output gets does not depend on timing
};

const std::string& Input() {
  static const std::string input = [] {
    std::string text;
    for (int i = 0; i < 2500; ++i) {
      if (i % 7 == 0) text += "12/" + std::to_string(10 + i % 18) + "/93 stamp " + std::to_string(i) + "\r\n";
      text += (i % 3 == 0 ? "question " : "A:answer ") + std::to_string(i) + "\r\n";
    }
    return text;  // a report of about 30,000 bytes: three whole blocks and a rest
  }();
  return input;
}

const std::string& OldReport() {
  static const std::string old = [] {
    std::string text;
    while (text.size() < 60000) text += "an old report line that must never be mixed with new ones\r\n";
    return text.substr(0, 60000);
  }();
  return old;
}

// The input and the old report are found with letter case ignored, so the
// directory listings are part of the run.
void MakeFiles(const TempDir& dir) {
  std::filesystem::create_directory(dir / "answers");
  std::filesystem::create_directory(dir / "reports");
  WriteFile(dir / "answers/week.ans", Input());
  WriteFile(dir / "reports/out.rpt", OldReport());
}

struct Fault {
  std::string kind;
  unsigned long at = 0;
  std::string error;  // an errno name, or "short"
};

struct Outcome {
  ProgramResult run;
  std::map<std::string, unsigned long> counts;
  bool fault_made = false;
  std::string fault_target;  // what the failed call was made on
  std::string input;
  std::string report;
};

Outcome Run(const Scenario& scenario, const Fault* fault) {
  TempDir dir;
  MakeFiles(dir);
  RunOptions options;
  options.words = scenario.words;
  options.cwd = dir.path();
  options.terminal = scenario.terminal;
  options.answer_when_shown = "Hit any key to return to system";
  options.deadline_seconds = 60;
  if (scenario.keyboard) {
    options.feed_input = true;
    options.fed = Input();
  }
  options.env = {std::string("LD_PRELOAD=") + kFaultLibrary, "VELSHORN_CALL_LOG=" + (dir / "calls.log")};
  if (fault != nullptr) {
    options.env.push_back("VELSHORN_FAULT_KIND=" + fault->kind);
    options.env.push_back("VELSHORN_FAULT_AT=" + std::to_string(fault->at));
    options.env.push_back("VELSHORN_FAULT_ERROR=" + fault->error);
  }
  Outcome outcome;
  outcome.run = RunProgram(options);
  std::istringstream log(ReadFile(dir / "calls.log"));
  std::string word, kind;
  while (log >> word) {
    if (word == "count") {
      unsigned long n = 0;
      log >> kind >> n;
      outcome.counts[kind] = n;
    } else if (word == "fault") {
      outcome.fault_made = true;
      std::string rest;
      std::getline(log, rest);
      outcome.fault_target = rest;
    }
  }
  outcome.input = ReadFile(dir / "answers/week.ans");
  outcome.report = scenario.report_file ? ReadFile(dir / "reports/out.rpt") : outcome.run.out;
  return outcome;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Direction(const std::string& target, const char* mode) {
  return Has(target, std::string("mode=") + mode);
}

// The failures the host's errors map to, for the call that failed.
std::set<int> AllowedFailures(const Fault& fault, const std::string& target) {
  const std::string& e = fault.error;
  const bool device = Has(target, "type=chr") || Has(target, "type=fifo") || Has(target, "path=pipe:");
  const bool standard_stream = Has(target, "fd=0 ") || Has(target, "fd=1 ") || Has(target, "fd=2 ");
  if (fault.kind == "alloc") return {7, 14};
  const bool private_copy = Direction(target, "copy") || Has(target, "(deleted)");
  if (fault.kind == "open" && private_copy) return {e == "ENOSPC" ? 61 : 75};  // the copy of the input
  if (fault.kind == "open") {
    const bool reading = Direction(target, "read");
    if (e == "EACCES") return {75};
    if (e == "ENOMEM") return {7};
    return {reading ? 53 : 67};  // EMFILE, ENFILE, ENOSPC, EIO
  }
  if (fault.kind == "opendir" || fault.kind == "readdir") {
    if (e == "EACCES") return {75};
    if (e == "ENOMEM") return {7};
    return {53, 67};  // by the direction of the name being looked up
  }
  // A pipe or FIFO is read by the rules of a disk file, even as the keyboard.
  if (fault.kind == "read") return {Has(target, "type=chr") ? 57 : 75};
  if (fault.kind == "write") {
    if (standard_stream) return {0};  // the console's own output is dropped, the run goes on
    if (device) return {57};
    return {e == "EIO" ? 75 : 61};
  }
  if (fault.kind == "close") {
    // A pipe may be the program's own, for waking itself on a signal: its
    // closing at the end reports nothing.
    if (Has(target, "type=fifo")) return {0, 57, 75};
    if (private_copy) return {0, 75};  // nothing of it is kept
    return {device ? 57 : 75};
  }
  // A standard stream that cannot be looked at before the run is taken to be
  // none of its files; the openings look again.
  if (fault.kind == "fstat" && standard_stream) return {0, 75};
  if (fault.kind == "ftruncate" || fault.kind == "lseek" || fault.kind == "fstat") return {75};
  // Held by another opening; a file system that cannot lock is written all the same.
  if (fault.kind == "flock") return {e == "EWOULDBLOCK" ? 70 : 0};
  if (fault.kind == "stat") {
    // The look-up of a name fails by its error; the check that the output is
    // not the input falls back on the opened file's own.
    if (e == "EACCES") return {0, 75};
    if (e == "ENOMEM") return {0, 7};
    return {0, 53, 67};
  }
  if (fault.kind == "fcntl") {
    if (e == "EMFILE") return {Has(target, "fd=0 ") ? 53 : 67};
    return {68};
  }
  return {0};  // poll, tcgetattr, tcsetattr, ioctl: the program goes on without
}

const std::map<std::string, std::vector<std::string>>& ErrorsOfEachKind() {
  static const std::map<std::string, std::vector<std::string>> errors = {
      {"open", {"EACCES", "EMFILE", "ENFILE", "ENOSPC", "ENOMEM", "EIO", "EINTR"}},
      {"read", {"EIO", "EINTR", "short"}},
      {"write", {"EIO", "ENOSPC", "EDQUOT", "EINTR", "short"}},
      {"close", {"EIO", "EINTR"}},
      {"ftruncate", {"EIO", "EPERM", "EINTR"}},
      {"lseek", {"EIO", "EINTR"}},
      {"fstat", {"EIO", "ENOMEM", "EINTR"}},
      {"stat", {"EACCES", "EIO", "ENOMEM", "EINTR"}},
      {"opendir", {"EACCES", "EMFILE", "ENOMEM", "EINTR"}},
      {"readdir", {"EIO", "EINTR"}},
      {"poll", {"ENOMEM", "EINTR"}},
      {"fcntl", {"EMFILE", "EINTR"}},
      {"tcgetattr", {"EIO", "EINTR"}},
      {"tcsetattr", {"EIO", "EINTR"}},
      {"ioctl", {"EIO", "EINTR"}},
      {"flock", {"EWOULDBLOCK", "ENOLCK", "EINTR"}},
      {"alloc", {"ENOMEM"}},
  };
  return errors;
}

bool FullTable() {
  const char* which = std::getenv("VELSHORN_HOST_CALLS");
  return which != nullptr && std::string(which) == "all";
}

// Which calls of a kind are failed: all of a few hundred, evenly spread past
// that; a sample of a few, the first and the last among them, for make test.
std::vector<unsigned long> CallsToFail(unsigned long count) {
  const unsigned long limit = FullTable() ? 300 : 5;
  std::vector<unsigned long> calls;
  if (count <= limit) {
    for (unsigned long n = 1; n <= count; ++n) calls.push_back(n);
    return calls;
  }
  for (unsigned long i = 0; i < limit; ++i) calls.push_back(1 + i * (count - 1) / (limit - 1));
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  return calls;
}

// What went wrong in one run; empty when nothing did.
std::vector<std::string> Check(const Scenario& scenario, const Fault& fault, const Outcome& clean,
                               const Outcome& got) {
  std::vector<std::string> problems;
  const ProgramResult& run = got.run;
  if (!run.ended) {
    return {"did not end by itself" + run.err +
            "; it showed: " + run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0)};
  }
  if (run.status >= 128) problems.push_back("ended by signal " + std::to_string(run.status - 128));
  if (Has(run.err, "Sanitizer") || Has(run.err, "runtime error") || Has(run.err, "terminate called")) {
    problems.push_back("reported on standard error: " + run.err.substr(0, 300));
  }
  if (got.input != clean.input) problems.push_back("the input changed");

  const bool changes_nothing = !got.fault_made || fault.error == "EINTR" || fault.error == "short";
  const std::set<int> allowed = changes_nothing ? std::set<int>{0} : AllowedFailures(fault, got.fault_target);
  if (allowed.count(run.status) == 0) {
    std::string list;
    for (int n : allowed) list += " " + std::to_string(n);
    problems.push_back("status " + std::to_string(run.status) + ", expected one of" + list +
                       " (the call was on" + got.fault_target + ")");
  }
  if (run.status == 0) {
    // A report onto standard output is mixed with the console's, which a
    // failed write may cut short.
    if (got.report != clean.report && (scenario.report_file || changes_nothing)) {
      problems.push_back("a run with status 0 wrote another report");
    }
    if (changes_nothing && scenario.stream_exact && scenario.report_file && run.out != clean.run.out) {
      problems.push_back("standard output differs from the clean run");
    }
    if (!changes_nothing && !scenario.terminal && scenario.report_file &&
        !clean.run.out.starts_with(run.out)) {
      problems.push_back("standard output is not a prefix of the clean run's");
    }
  } else if (scenario.report_file && got.report != OldReport()) {
    if (!clean.report.starts_with(got.report)) {
      problems.push_back("the report is neither the old file nor a prefix of the true report (" +
                         std::to_string(got.report.size()) + " bytes)");
    } else if (fault.kind == "write" && Has(got.fault_target, "out.rpt") && got.report.size() % kBlock != 0) {
      problems.push_back("a failed write-out left a part block");
    }
  }
  if (scenario.terminal) {
    // The end makes one try at putting the terminal back: only when that
    // very call is the one that fails may it stay as the run left it.
    const auto last_call = [&](const char* kind) {
      return fault.kind == kind && !changes_nothing && fault.at == clean.counts.at(kind);
    };
    if (!run.terminal_restored && !last_call("tcsetattr")) {
      problems.push_back("the terminal settings were not put back");
    }
    const std::size_t cursor = run.out.rfind("\x1b[?25");
    // None at all: a run that ends before the console starts never hides it.
    const bool shown = cursor == std::string::npos || run.out.compare(cursor, 6, "\x1b[?25h") == 0;
    if (!shown && !last_call("write")) problems.push_back("the cursor was left hidden");
  }
  return problems;
}

// Runs the jobs on a few threads; each job is a whole program run.
void RunInParallel(std::vector<std::function<void()>>& jobs) {
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (std::size_t job; (job = next++) < jobs.size();) jobs[job]();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void FailEachCallInTurn(const Scenario& scenario) {
  if (kFaultLibrary == nullptr) {
    GTEST_SKIP() << "the preloaded library that fails host calls is not built alongside the sanitizers";
  }
  const Outcome clean = Run(scenario, nullptr);
  ASSERT_TRUE(clean.run.ended);
  ASSERT_EQ(clean.run.status, 0) << clean.run.err;
  ASSERT_FALSE(clean.counts.empty()) << "the preload library did not report";
  if (scenario.report_file) {
    ASSERT_NE(clean.report, OldReport());
  }
  ASSERT_GT(clean.report.size(), 3 * kBlock);
  // Every run of these opens, reads, writes and closes, and looks at what
  // it opened: a kind the library stopped counting would leave its faults
  // untried without a word.
  for (const char* kind : {"open", "read", "write", "close", "fstat"}) {
    const auto counted = clean.counts.find(kind);
    EXPECT_TRUE(counted != clean.counts.end() && counted->second > 0)
        << scenario.name << ": no " << kind << " counted";
  }

  std::vector<Fault> faults;
  for (const auto& [kind, errors] : ErrorsOfEachKind()) {
    const auto counted = clean.counts.find(kind);
    if (counted == clean.counts.end()) continue;
    for (unsigned long at : CallsToFail(counted->second)) {
      for (const std::string& error : errors) faults.push_back(Fault{kind, at, error});
    }
  }
  std::string counted = scenario.name + ": " + std::to_string(faults.size()) + " runs over the calls";
  for (const auto& [kind, n] : clean.counts) counted += " " + kind + "=" + std::to_string(n);
  std::printf("%s\n", counted.c_str());
  std::vector<std::vector<std::string>> problems(faults.size());
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    jobs.emplace_back([&, i] { problems[i] = Check(scenario, faults[i], clean, Run(scenario, &faults[i])); });
  }
  RunInParallel(jobs);

  std::size_t failed_runs = 0;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (problems[i].empty()) continue;
    ++failed_runs;
    std::string text;
    for (const std::string& problem : problems[i]) text += "\n  " + problem;
    ADD_FAILURE() << scenario.name << ": " << faults[i].kind << " call " << faults[i].at << " failing with "
                  << faults[i].error << ":" << text;
  }
  EXPECT_EQ(failed_runs, 0u) << "of " << faults.size() << " runs";
}

TEST(HostCalls, DiskFilesFoundWithLetterCaseIgnored) {
  FailEachCallInTurn(Scenario{"disk", {"Answers/Week.ANS", "REPORTS/out.rpt"}});
}

TEST(HostCalls, OnATerminal) {
  Scenario scenario{"terminal", {"Answers/Week.ANS", "REPORTS/out.rpt"}};
  scenario.terminal = true;
  scenario.stream_exact = false;  // what is painted depends on the clock
  FailEachCallInTurn(scenario);
}

TEST(HostCalls, KeyboardToScreen) {
  Scenario scenario{"keyboard", {"KYBD:", "SCRN:"}};
  scenario.keyboard = true;
  scenario.report_file = false;
  FailEachCallInTurn(scenario);
}

// The calls a run makes on the file it knows as `name`, in order, as the
// preloaded library traces them: "open FLAGS", "write COUNT", "cut",
// "close".
std::vector<std::string> Trace(RunOptions options, const TempDir& dir, const std::string& name,
                               ProgramResult& run) {
  options.env.push_back(std::string("LD_PRELOAD=") + kFaultLibrary);
  options.env.push_back("VELSHORN_CALL_LOG=" + (dir / "calls.log"));
  options.env.push_back("VELSHORN_TRACE_NAME=" + name);
  options.cwd = dir.path();
  options.deadline_seconds = 60;
  run = RunProgram(options);
  std::vector<std::string> calls;
  std::istringstream log(ReadFile(dir / "calls.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("trace ")) calls.push_back(line.substr(6));
  }
  return calls;
}

// Two runs writing one output at once: the second finds it held by the
// first, fails with 70 and writes nothing; the first writes its whole
// report. The first run's reads are held at a gate, one at a time, until one
// is held while it has the output open: the second comes in the middle of
// its writing.
TEST(HostCallTrace, TwoRunsOnOneOutputNeverMix) {
  if (kFaultLibrary == nullptr) GTEST_SKIP() << "the preloaded library is not built alongside the sanitizers";
  TempDir dir;
  MakeFiles(dir);
  std::string big;
  while (big.size() < 600 * 1024) big += Input();
  WriteFile(dir / "answers/big.ans", big);
  ASSERT_EQ(RunVelshorn({"answers/big.ans", "expected.rpt"}, dir.path()).status, 0);
  ReadGate gate(dir / "gate");
  RunOptions held;
  held.words = {"answers/big.ans", "reports/out.rpt"};
  held.cwd = dir.path();
  held.env = {std::string("LD_PRELOAD=") + kFaultLibrary, gate.Setting()};
  ProgramResult first;
  std::thread running([&] { first = RunProgram(held); });
  pid_t program = 0;
  const bool writing = gate.HoldUntil([&] {
    program = program != 0 ? program : FindProgramBelow(::getpid());
    return program != 0 && HasOpen(program, dir / "reports/out.rpt");
  });
  EXPECT_TRUE(writing) << "no read was held while the output was open";
  const ProgramResult second = RunVelshorn({"answers/week.ans", "reports/out.rpt"}, dir.path());
  gate.LetAllGo();
  running.join();
  EXPECT_EQ(second.status, 70);
  EXPECT_EQ(second.err, "velshorn: reports/out.rpt: Permission denied (70)\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(ReadFile(dir / "reports/out.rpt"), ReadFile(dir / "expected.rpt"));
}

// What the output is opened with, on every opening: O_CREAT, so that the
// kernel's protections for shared directories apply to a file or FIFO
// planted there, and never O_TRUNC, since an existing file keeps its bytes
// until the first block goes out.
TEST(HostCallTrace, OutputIsOpenedCreatingNeverCutting) {
  if (kFaultLibrary == nullptr) GTEST_SKIP() << "the preloaded library is not built alongside the sanitizers";
  TempDir dir;
  MakeFiles(dir);
  for (const char* output : {"REPORTS/out.rpt", "reports/new.rpt"}) {
    SCOPED_TRACE(output);
    RunOptions options;
    options.words = {"answers/week.ans", output};
    ProgramResult run;
    const std::vector<std::string> calls = Trace(options, dir, std::filesystem::path(output).filename(), run);
    EXPECT_EQ(run.status, 0);
    std::size_t openings = 0;
    for (const std::string& call : calls) {
      if (!call.starts_with("open ")) continue;
      ++openings;
      const int flags = static_cast<int>(std::stoul(call.substr(5), nullptr, 16));
      EXPECT_EQ(flags & O_ACCMODE, O_WRONLY) << call;
      EXPECT_NE(flags & O_CREAT, 0) << call;
      EXPECT_EQ(flags & (O_TRUNC | O_EXCL | O_APPEND), 0) << call;
    }
    EXPECT_GE(openings, 1u);
  }
}

// The report reaches its file in whole 8192-byte blocks and the rest at
// closing, after one cut of an old report just before the first block
// (none for a new file): on the path that
// takes a buffer's usual lines at once and on the one that reads line by
// line by the full rules, with a line longer than a block, a report that
// is whole blocks exactly, on a screen and into a stream.
TEST(HostCallTrace, ReportIsWrittenInWholeBlocksThenTheRest) {
  if (kFaultLibrary == nullptr) GTEST_SKIP() << "the preloaded library is not built alongside the sanitizers";
  const std::string header_of_in = "\xFF\r\nIN.ANS - From:    To: \r\n" + std::string(53, '\xCD') + "\r\n";
  std::string usual, plain, mixed, exact;
  for (int i = 0; i < 6000; ++i) usual += "A:answer " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 4000; ++i) plain += "A:an\nswer\0 " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; ++i) {
    mixed += i % 3 == 0 ? "A:" + std::string(static_cast<std::size_t>(i % 100) * 130, 'w') + "\r\n"
                        : "question " + std::to_string(i) + "\r\nA:x\n" + std::to_string(i) + "\r\n";
  }
  for (std::size_t left = 3 * kBlock - header_of_in.size(); left > 0;) {
    const std::size_t line = left > 200 ? 100 : left;  // body bytes with the CR LF
    exact += "A:" + std::string(line - 2, 'e') + "\r\n";
    left -= line;
  }
  for (const std::string* input : {&usual, &plain, &mixed, &exact}) {
    for (const bool terminal : {false, true}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::to_string(input->size()) + " bytes in" + (terminal ? ", on a terminal" : "") +
                     (existing ? ", over an old report" : ""));
        TempDir dir;
        WriteFile(dir / "in.ans", *input);
        if (existing) WriteFile(dir / "out.rpt", OldReport());
        RunOptions options;
        options.words = {"in.ans", "out.rpt"};
        options.terminal = terminal;
        ProgramResult run;
        std::vector<std::string> calls = Trace(options, dir, "out.rpt", run);
        ASSERT_EQ(run.status, 0);
        const std::size_t size = ReadFile(dir / "out.rpt").size();
        ASSERT_GT(size, 2 * kBlock);
        std::vector<std::string> expected;
        if (existing) expected.push_back("cut");  // a new file holds nothing to cut
        for (std::size_t n = 0; n < size / kBlock; ++n) expected.push_back("write " + std::to_string(kBlock));
        if (size % kBlock != 0) expected.push_back("write " + std::to_string(size % kBlock));
        expected.push_back("close");
        const auto opened = std::find_if(calls.begin(), calls.end(),
                                         [](const std::string& call) { return !call.starts_with("open "); });
        EXPECT_NE(opened, calls.begin()) << "not opened first";
        calls.erase(calls.begin(), opened);
        EXPECT_EQ(calls, expected);
        if (input == &exact) {
          EXPECT_EQ(size, 3 * kBlock);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velshorn::testing
