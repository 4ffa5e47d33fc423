// Shared helpers for tests: temporary directories, whole-file reads and
// writes, and running the built program.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "failure.h"

namespace velshorn::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// An answer file of `lines` numbered answers, a date stamp every tenth.
std::string AnswerFile(int lines);

struct ProgramResult {
  int status = -1;                // exit status, or 128 + signal
  std::string out;                // what it wrote to standard output (or showed on the terminal)
  std::string err;                // what it wrote to standard error
  bool ended = true;              // false: it was killed at its deadline
  bool terminal_restored = true;  // on a terminal: its settings afterwards are those before
};

// Every run in a test ends by this deadline: it is killed then, and its
// status tells so.
constexpr double kRunDeadlineSeconds = 120;

struct RunOptions {
  std::string program;              // empty: the built program
  std::vector<std::string> words;   // its arguments
  std::string cwd;                  // empty: the test's own
  std::vector<std::string> env;     // NAME=value, added to the test's environment
  std::string input = "/dev/null";  // standard input, unless it is fed or a terminal
  bool feed_input = false;          // standard input a pipe that gets `fed`, then its end
  std::string fed;
  bool terminal = false;          // standard input and output a new 80x25 pseudo-terminal
  std::string answer_when_shown;  // on a terminal: a key is typed once this shows and it waits for one
  int uid = -1;                   // run as this user (tests as root)
  double deadline_seconds = kRunDeadlineSeconds;  // then it is killed and `ended` is false
};

// Runs a program with these options in a process group of its own (a
// session of its own on a terminal); neither it nor anything it started
// outlives its deadline. Safe to call from several threads at once.
ProgramResult RunProgram(const RunOptions& options);

// Runs the built program with these words, standard input from /dev/null,
// standard output and error into pipes, in directory `cwd` when not empty.
ProgramResult RunVelshorn(const std::vector<std::string>& words, const std::string& cwd = "",
                          const std::vector<std::string>& extra_env = {});

// Runs a command line with bash in `cwd`, standard input from /dev/null and
// the other two into pipes; "$V" in it is the built program. A shorter
// deadline suits a run that, when at fault, would go on for long.
ProgramResult RunShell(const std::string& command, const std::string& cwd,
                       double deadline_seconds = kRunDeadlineSeconds);

// A name quoted for the shell.
std::string ShellQuote(const std::string& text);

// A disk file that the program reads twice and that takes other bytes
// between the two readings: every opening of it is held until the test lets
// it through (root, with fanotify permission events; `available()` is false
// elsewhere), so the change comes after the first reading and before the
// second, whatever the timing.
class FileChangedBetweenReadings {
 public:
  // Writes `first` to `path`; the program's second opening finds `second`.
  FileChangedBetweenReadings(const std::string& path, const std::string& first, std::string second);
  ~FileChangedBetweenReadings();
  FileChangedBetweenReadings(const FileChangedBetweenReadings&) = delete;
  FileChangedBetweenReadings& operator=(const FileChangedBetweenReadings&) = delete;
  bool available() const { return gate_ >= 0; }
  // Lets the first opening through, changes the file at the second (after
  // `while_held`, if given) and lets that through; false when an opening did
  // not come by the run deadline.
  bool Change(const std::function<void()>& while_held = {});

 private:
  bool WaitForOpening();
  void Let();
  std::string second_;
  int writer_ = -1;  // opened before the gate, so the test's own change is not held
  int gate_ = -1;
  int held_ = -1;  // the descriptor of the held event
};

// The same as another user (when the tests run as root), so that file
// permissions apply.
ProgramResult RunVelshornAs(uid_t uid, const std::vector<std::string>& words, const std::string& cwd);

// A small tmpfs mounted for the life of a test: a real disk that fills.
// It lives in a mount namespace of the test process's own, so that nothing is
// left mounted when a test is killed. `mounted()` is false where mounting is
// not allowed.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file until the disk refuses more.
  void Fill();

 private:
  std::string path_;
  bool mounted_ = false;
};

std::string BinaryPath();
std::string SourceDir();

// Polls `done` until it holds or `seconds` have passed; gives its last value.
bool WaitUntil(const std::function<bool()>& done, double seconds = 30);

// A process running the built program below `ancestor` (0: none yet).
pid_t FindProgramBelow(pid_t ancestor);

// Whether process `pid` has the file at `path` open.
bool HasOpen(pid_t pid, const std::string& path);

// Whether process `pid` is blocked reading its standard input: from then on
// a key typed reaches it, rather than being discarded before.
bool WaitsOnStandardInput(pid_t pid);
// Whether the process is blocked in poll (its wait before a read).
bool WaitsInPoll(pid_t pid);

// The state letter of /proc/PID/stat ('S', 'T', 'Z', ...), 0 once it is gone.
char ProcessState(pid_t pid);

// Whether the process is in the foreground process group of its terminal.
bool InTerminalForeground(pid_t pid);

// The writing end of a FIFO, opened once a reader has it open, so that a
// test orders its writers by what the reader does.
class FifoWriter {
 public:
  FifoWriter() = default;
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  // Waits (up to `seconds`) for a reader; false when none came.
  bool Open(const std::string& path, double seconds = 30);
  void Write(const std::string& bytes);
  void Close();

 private:
  int fd_ = -1;
};

// The read gate of the preloaded library in a folder of its own: with
// Setting() in its environment, a run's every read of a regular file waits
// there until the test lets it go, so that the test looks at the run while
// a read is held. Gone, it lets every read go, so that no run waits on it.
class ReadGate {
 public:
  explicit ReadGate(const std::string& folder);  // made here
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;
  // "VELSHORN_READ_GATE=" and the folder, for an environment; the second
  // form for a shell's command line, the folder quoted.
  std::string Setting() const;
  std::string ShellSetting() const;
  // Lets the reads go one at a time until `seen` holds while one is held,
  // which then stays held; gives whether it did. False when no more reads
  // come within the wait, or `ended` tells that the run is over.
  bool HoldUntil(const std::function<bool()>& seen, const std::function<bool()>& ended = nullptr);
  // Every read from here on goes through.
  void LetAllGo();
  // How many reads have come to the gate so far.
  int ReadsHeld() const { return held_; }

 private:
  std::string folder_;
  int held_ = 0;  // the last read seen held
};

}  // namespace velshorn::testing

// Expects the statement to raise the failure with this number.
#define EXPECT_FAILURE(statement, expected)         \
  do {                                              \
    int raised_ = 0;                                \
    try {                                           \
      statement;                                    \
    } catch (const ::velshorn::Failure& failure_) { \
      raised_ = failure_.number;                    \
    }                                               \
    EXPECT_EQ(raised_, (expected)) << #statement;   \
  } while (0)
