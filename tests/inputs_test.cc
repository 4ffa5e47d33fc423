// Inputs that cannot be read twice (a pipe, process substitution, a FIFO,
// standard input through KYBD:) are read once: the second reading reads a
// private copy of the first, which nothing names and nothing leaves behind,
// whatever the way out.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace velshorn::testing {
namespace {

// Lines of every kind, over many blocks: stamps, answers, dropped lines, an
// LF inside a line, NULs, a line longer than a block, and a Ctrl-Z that ends
// the data before a last stamp that is never seen.
std::string Answers() {
  using namespace std::string_literals;
  std::string input;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: input += "01/02/" + n + " stamp\r\n"; break;
      case 1: input += "A:answer " + n + "\r\n"; break;
      case 2: input += "question " + n + "\n still the question\r\n"; break;
      case 3: input += ":;both\0 "s + n + "\r\n"; break;
      case 4: input += "  A:" + std::string(i % 700, 'w') + "\r\n"; break;
    }
  }
  return input + "\x1a" + "12/31/99 after the end\r\n";
}

// The report without the input's name in its header, which names the input
// as it was typed.
std::string WithoutName(const std::string& report) {
  const std::size_t from = report.find(" - From: ");
  return from == std::string::npos ? report : report.substr(0, 3) + report.substr(from);
}

bool IsEmptyDirectory(const std::string& path) {
  return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "in.ans", Answers());
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    const ProgramResult disk = RunVelshorn({"in.ans", "disk.rpt"}, dir.path());
    ASSERT_EQ(disk.status, 0);
    disk_report = ReadFile(dir / "disk.rpt");
  }

  // Runs a command line with the copies made in the test's own directory.
  ProgramResult Run(const std::string& command) {
    return RunShell("export TMPDIR=" + ShellQuote(temporary) + "; " + command, dir.path());
  }

  TempDir dir;
  const std::string temporary = dir / "tmp";
  std::string disk_report;
};

TEST_F(Inputs, ReadOnceGiveTheReportOfADiskFile) {
  ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0600), 0);
  const std::vector<std::string> commands = {
      "cat in.ans | $V /dev/stdin out.rpt",
      "$V <(cat in.ans) out.rpt",
      "cat in.ans | $V KYBD: out.rpt",
      "$V kybd: out.rpt < in.ans",
      "cat in.ans > fifo.ans & $V fifo.ans out.rpt",
      "$V /dev/stdin out.rpt < in.ans",  // a disk file after all: read twice
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ProgramResult run = Run(command);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Done!"), std::string::npos);
    const std::string report = ReadFile(dir / "out.rpt");
    EXPECT_EQ(WithoutName(report), WithoutName(disk_report));
    EXPECT_TRUE(IsEmptyDirectory(temporary));
    ::unlink((dir / "out.rpt").c_str());
  }
  EXPECT_EQ(ReadFile(dir / "in.ans"), Answers());
}

// The copy is of the input: an output that is the input is refused
// whatever reads it, the file on standard input as much as the FIFO.
TEST_F(Inputs, OutputThatIsTheInputIsRefused) {
  ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0600), 0);
  for (const std::string command :
       {"$V KYBD: in.ans < in.ans", "cat in.ans > fifo.ans & $V fifo.ans fifo.ans"}) {
    SCOPED_TRACE(command);
    const ProgramResult run = Run(command);
    EXPECT_EQ(run.status, 55);
    EXPECT_EQ(ReadFile(dir / "in.ans"), Answers());
    EXPECT_TRUE(IsEmptyDirectory(temporary));
  }
}

// A shell script that starts a run on a FIFO that has given one line, waits
// until the run has its copy open ($program, and the copy's descriptor in
// $copy), then goes on with `then`; the FIFO's writer is descriptor 3.
std::string WhileTheCopyIsOpen(const std::string& then) {
  return "$V fifo.ans out.rpt > /dev/null & program=$!\n"
         "exec 3> fifo.ans; printf 'A:one\\r\\n' >&3\n"
         // The input waits for more while the copy is open in the program.
         "for i in $(seq 3000); do\n"
         "  copy=$(ls -l /proc/$program/fd | awk -v t=\" $TMPDIR/#\" 'index($0, t) { print $9 }')\n"
         "  [ -n \"$copy\" ] && break; sleep 0.01\n"
         "done\n" +
         then;
}

// The copy lives in $TMPDIR under no name; SIGTERM ends the program while
// it is held open, and nothing is left.
TEST_F(Inputs, CopyIsGoneAfterSigterm) {
  ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0600), 0);
  const ProgramResult run =
      Run(WhileTheCopyIsOpen("ls -l /proc/$program/fd | grep -c \" $TMPDIR/#.*(deleted)\"\n"
                             "ls -A \"$TMPDIR\" | wc -l\n"
                             "kill -TERM $program; wait $program; echo status=$?\n"));
  EXPECT_EQ(run.out, "1\n0\nstatus=" + std::to_string(128 + SIGTERM) + "\n");
  EXPECT_TRUE(IsEmptyDirectory(temporary));
  EXPECT_FALSE(Exists(dir / "out.rpt"));
}

// $TMPDIR on a full disk of its own, in a private mount namespace: the copy
// fails with 61 in the scan pass, before any report exists, and is named by
// the copy's directory, since the copy has no name.
TEST_F(Inputs, FullTemporaryDiskWhileCopying) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  ASSERT_EQ(::mkdir((dir / "disk").c_str(), 0700), 0);
  const ProgramResult run = RunShell(
      "unshare -m true 2>/dev/null || exit 99  # no mount namespace in a chroot whose root is no mount\n"
      "unshare -m bash -c '\n"
      "  mount -t tmpfs -o size=16k tmpfs disk || exit 99\n"
      "  dd if=/dev/zero of=disk/filler bs=4k 2>/dev/null\n"
      "  cat in.ans | TMPDIR=disk \"$0\" /dev/stdin out.rpt; echo \"status=$?\" > status.txt\n"
      "  ls -A disk > left.txt' \"$V\"",
      dir.path());
  if (ReadFile(dir / "status.txt").empty() && run.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(ReadFile(dir / "status.txt"), "status=61\n");
  EXPECT_NE(run.out.find("Syntax  : VELSHORN infile outfile"), std::string::npos);
  EXPECT_EQ(run.out.find("Stripping"), std::string::npos);
  EXPECT_EQ(run.err, "velshorn: disk: Disk full (61)\n");
  EXPECT_EQ(ReadFile(dir / "left.txt"), "filler\n");
  EXPECT_FALSE(Exists(dir / "out.rpt"));
  EXPECT_FALSE(Exists(dir / "disk/filler"));  // the mount went with its namespace
}

// The copy can never be given a name, not even by its owner through its
// descriptor, so that what it holds can never outlive the run.
TEST_F(Inputs, CopyCannotBeGivenAName) {
  ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0600), 0);
  const ProgramResult run = Run(WhileTheCopyIsOpen(
      "ln -L /proc/$program/fd/$copy \"$TMPDIR/named\" 2> /dev/null && echo linked || echo refused\n"
      "exec 3>&-; wait $program; echo status=$?\n"));
  EXPECT_EQ(run.out, "refused\nstatus=0\n");
  EXPECT_TRUE(IsEmptyDirectory(temporary));
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            "\xFF\r\nFIFO.ANS - From:    To: \r\n" + std::string(53, '\xCD') + "\r\none\r\n");
}

// A copy that cannot be made at all: an access error, before anything is
// shown.
TEST_F(Inputs, UnusableTemporaryDirectory) {
  const ProgramResult run =
      RunShell("cat in.ans | TMPDIR=" + ShellQuote(dir / "missing") + " $V /dev/stdin out.rpt", dir.path());
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(run.out.find("Input File"), std::string::npos);
  EXPECT_EQ(run.err, "velshorn: " + (dir / "missing") + ": Path/File access error (75)\n");
  EXPECT_FALSE(Exists(dir / "out.rpt"));
}

}  // namespace
}  // namespace velshorn::testing
