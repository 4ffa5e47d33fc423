// The program where shell users run it: under nohup when the terminal
// closes, as a background job, with keys typed during a run, and in a
// terminal that changes its size while the input waits. Most runs read a
// FIFO whose writer is ordered by what the program has open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tmux_support.h"

namespace velshorn::testing {
namespace {

const std::string kReport =
    "\xFF\r\nSLOW.ANS - From:    To: \r\n" + std::string(53, '\xCD') + "\r\none\r\ntwo\r\n";

bool ShowsPrompt(const ShownScreen& shown) { return shown.Text(1, 1, 2) == "$ "; }

bool ShowsWorking(const ShownScreen& shown) { return shown.Text(8, 5, 15) == "Working : 1"; }

class ShellJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (program > 0 && ProcessState(program) != 0) ::kill(program, SIGKILL);  // nothing left behind
  }

  // The first reading: a writer gives one line and stays, so the program
  // waits for more.
  void StartFirstReading() {
    ASSERT_NE(program, 0) << "the program did not start";
    ASSERT_TRUE(first.Open(fifo));
    ASSERT_TRUE(WaitUntil([&] { return HasOpen(program, fifo); }));
    first.Write("A:one\r\n");
  }

  // The run just started in the pane, through its first reading to its
  // count on the screen.
  void FollowRunToItsCount(TmuxPane& pane) {
    program = pane.ProgramPid();
    StartFirstReading();
    pane.WaitForScreen(ShowsWorking);
  }

  // The rest of the reading; the second reading has the same lines from the
  // copy of the first.
  void FinishReadings() {
    first.Write("A:two\r\n");
    first.Close();
  }

  bool ProgramEnded() { return ProcessState(program) == 0; }

  TempDir dir;
  const std::string fifo = dir / "slow.ans";
  pid_t program = 0;
  FifoWriter first;
};

bool ShowsAnywhere(const ShownScreen& shown, const std::string& text) {
  for (std::size_t row = 1; row <= shown.rows.size(); ++row) {
    if (shown.Text(static_cast<int>(row), 1, static_cast<int>(shown.rows[0].size())).find(text) !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

// nohup ignores SIGHUP; the program keeps it ignored, so the run outlives
// its terminal and finishes its report.
TEST_F(ShellJobs, NohupRunOutlivesItsTerminal) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine("nohup sh -c '" + BinaryPath() + " slow.ans out.rpt; echo $? > status' >/dev/null 2>&1 &");
  program = pane.ProgramPid();
  StartFirstReading();
  pane.CloseTerminal();  // the shell hangs up its jobs
  ::kill(program, SIGHUP);
  FinishReadings();
  // The shell makes the file before it writes the status into it.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "status").ends_with("\n"); }));
  EXPECT_EQ(ReadFile(dir / "status"), "0\n");
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
}

// Started with &, the program neither stops for its terminal nor touches its
// settings; it paints all the same and gives the cursor back at its end.
TEST_F(ShellJobs, BackgroundRunGoesOnAndLeavesTheTerminalAsItWas) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine("stty -a > before.txt; touch before.done");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir / "before.done"); }));
  pane.TypeLine(BinaryPath() + " slow.ans out.rpt &");
  FollowRunToItsCount(pane);
  EXPECT_TRUE(ShowsWorking(pane.Capture())) << "paints from the background";
  EXPECT_NE(ProcessState(program), 'T') << "stopped";
  FinishReadings();
  ASSERT_TRUE(WaitUntil([&] { return ProgramEnded(); }));
  pane.TypeLine("wait $!; echo $? > status; stty -a > after.txt; touch after.done");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir / "after.done"); }));
  EXPECT_EQ(ReadFile(dir / "status"), "0\n");
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
  EXPECT_EQ(ReadFile(dir / "after.txt"), ReadFile(dir / "before.txt"));
  EXPECT_TRUE(pane.Capture().cursor_visible);
}

// After a failure the trap cannot take, a foreground run waits for a key; a
// background one must not, or it would stop for reading its terminal.
TEST_F(ShellJobs, BackgroundRunNeverWaitsForAKey) {
  TmpfsMount disk("size=16k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  disk.Fill();
  // A disk file gains a line too long to read between its two readings
  // (trapped); the end then cannot write the report out to the full disk
  // (not trapped).
  FileChangedBetweenReadings input(dir / "changing.ans", "A:one\r\n",
                                   "A:one\r\n" + std::string(40000, 'x') + "\r\n");
  if (!input.available()) GTEST_SKIP() << "no fanotify permission events here";
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine(BinaryPath() + " changing.ans " + (disk / "out.rpt") + " &");
  program = pane.ProgramPid();
  ASSERT_TRUE(input.Change());
  EXPECT_TRUE(WaitUntil([&] { return ProgramEnded(); })) << "state " << ProcessState(program);
  pane.TypeLine("wait $!; echo $? > status; touch status.done");
  ASSERT_TRUE(WaitUntil([&] { return Exists(dir / "status.done"); }));
  EXPECT_EQ(ReadFile(dir / "status"), "61\n");
}

// KYBD: read from the terminal in the background stops the run at once, as
// any reader of the terminal stops there; brought back with fg, it reads
// what is typed and writes the whole report.
TEST_F(ShellJobs, BackgroundKeyboardRunStopsUntilBroughtBack) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine(BinaryPath() + " KYBD: out.rpt &");
  program = pane.ProgramPid();
  // Stopped by its terminal with no key typed: it never waits for one with
  // the shell.
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) == 'T'; })) << "state " << ProcessState(program);
  pane.TypeLine("fg");
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) != 'T'; }));  // keys wait in the terminal's queue
  pane.TypeLine("A:one");
  pane.TypeLine("A:two");
  pane.SendKeys("C-d");
  ASSERT_TRUE(WaitUntil([&] { return ProgramEnded(); }));
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            "\xFF\r\nKYBD: - From:    To: \r\n" + std::string(53, '\xCD') + "\r\none\r\ntwo\r\n");
}

#ifdef HOST_CALL_FAULTS  // used only where reads can be held at the gate
// Whether the signal is pending for the process, not yet handled.
bool SignalPending(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (signal_number - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

// Whether the process sleeps in the read gate's pause.
bool SleepsAtTheReadGate(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  if (!(call >> number)) return false;
#if defined(SYS_nanosleep)
  if (number == std::to_string(SYS_nanosleep)) return true;
#endif
  return number == std::to_string(SYS_clock_nanosleep) || number == std::to_string(SYS_restart_syscall);
}
#endif

// Text typed for KYBD: while the screen's text goes to a file: once the
// text has ended, the terminal is as the shell had it, echo on, also after
// the run is stopped and continued. The run is held in its second reading,
// of the copy, while it is stopped and continued; a continue is handled
// once the signal is no longer pending and the run sleeps at the gate again.
TEST_F(ShellJobs, ContinuedAfterTypedTextKeepsTheShellsEcho) {
#ifndef HOST_CALL_FAULTS
  GTEST_SKIP() << "the preloaded library that holds the reads is not built alongside the sanitizers";
#else
  ReadGate gate(dir / "gate");
  TmuxPane pane(std::string("LD_PRELOAD=") + HOST_CALL_FAULTS + " " + gate.ShellSetting() + " " +
                    BinaryPath() + " KYBD: out.rpt > screen.txt",
                80, 25, dir.path());
  program = pane.ProgramPid();
  ASSERT_NE(program, 0);
  pane.TypeLine("A:one");
  pane.SendKeys("C-d");
  ASSERT_TRUE(gate.HoldUntil([] { return true; })) << "the copy is never read";
  ASSERT_TRUE(WaitUntil([&] { return SleepsAtTheReadGate(program); }));
  EXPECT_TRUE(pane.Echoes()) << "the typed text has ended";
  ::kill(program, SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) == 'T'; }));
  ::kill(program, SIGCONT);
  ASSERT_TRUE(WaitUntil([&] {
    return ProcessState(program) != 'T' && !SignalPending(program, SIGCONT) && SleepsAtTheReadGate(program);
  }));
  EXPECT_TRUE(pane.Echoes()) << "the continue turned echo off";
  gate.LetAllGo();
  EXPECT_EQ(pane.WaitAndCapture().status, 0);
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            "\xFF\r\nKYBD: - From:    To: \r\n" + std::string(53, '\xCD') + "\r\none\r\n");
#endif
}

// The banner's rows as the model holds them while the first pass waits
// after its first line.
std::vector<std::string> WaitingModel() { return BannerRows("SLOW.ANS", "    Working : 1"); }

// A running background job brought to the foreground gets no signal: the
// run sees it all the same, turns echo off, so keys typed then are neither
// seen nor run by the shell afterwards, and paints its screen afresh over
// what the shell wrote.
TEST_F(ShellJobs, RunningBackgroundRunBroughtToTheForegroundIsQuiet) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine(BinaryPath() + " slow.ans out.rpt &");
  FollowRunToItsCount(pane);
  pane.TypeLine("fg");
  ASSERT_TRUE(WaitUntil([&] { return InTerminalForeground(program); })) << "state " << ProcessState(program);
  EXPECT_TRUE(WaitUntil([&] { return !pane.Echoes(); })) << "echo stays on";
  const std::vector<std::string> model = WaitingModel();
  const ShownScreen shown =
      pane.WaitForScreen([&](const ShownScreen& s) { return ShowsTheModel(s, model, 80, 25); });
  EXPECT_TRUE(ShowsTheModel(shown, model, 80, 25)) << shown.raw;
  pane.TypeLine("echo typed-$((6*7))");
  ASSERT_TRUE(WaitUntil([&] { return pane.UnreadInput() >= 2; })) << "the keys reach the terminal";
  EXPECT_TRUE(ShowsTheModel(pane.Capture(), model, 80, 25)) << "typed unseen";
  FinishReadings();
  ASSERT_TRUE(WaitUntil([&] { return ProgramEnded(); }));
  pane.TypeLine("echo after-$((6*7))");
  const ShownScreen after =
      pane.WaitForScreen([](const ShownScreen& s) { return ShowsAnywhere(s, "after-42"); });
  EXPECT_TRUE(ShowsAnywhere(after, "after-42"));
  EXPECT_FALSE(ShowsAnywhere(after, "typed-42")) << "the shell ran what was typed during the run";
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
}

// Stopped from outside and brought back with fg, the run paints its screen
// afresh over what the shell wrote meanwhile, and echo is off again.
TEST_F(ShellJobs, StoppedRunBroughtBackIsPaintedAfresh) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine(BinaryPath() + " slow.ans out.rpt");
  FollowRunToItsCount(pane);
  ::kill(program, SIGSTOP);
  pane.WaitForScreen([](const ShownScreen& s) { return ShowsAnywhere(s, "Stopped"); });
  pane.TypeLine("fg");
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) != 'T'; }));
  const auto painted_afresh = [](const ShownScreen& s) {
    for (int row = 9; row <= 25; ++row) {
      if (s.Text(row) != std::string(80, ' ')) return false;
    }
    return ShowsWorking(s);
  };
  EXPECT_TRUE(painted_afresh(pane.WaitForScreen(painted_afresh))) << pane.Capture().raw;
  EXPECT_TRUE(WaitUntil([&] { return !pane.Echoes(); }));
  FinishReadings();
  ASSERT_TRUE(WaitUntil([&] { return ProgramEnded(); }));
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
}

// Echo is off during a run, so nobody saw what was typed meanwhile; the end
// drops it instead of handing it to the shell.
TEST_F(ShellJobs, KeysTypedDuringARunAreNotRunAfterIt) {
  TmuxPane pane(InteractiveShell(), 80, 25, dir.path());
  pane.WaitForScreen(ShowsPrompt);
  pane.TypeLine(BinaryPath() + " slow.ans out.rpt");
  FollowRunToItsCount(pane);
  pane.TypeLine("q");
  ASSERT_TRUE(WaitUntil([&] { return pane.UnreadInput() >= 2; })) << "the keys reach the terminal";
  const ShownScreen running = pane.Capture();
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(running.Text(row), std::string(80, ' ')) << "typed unseen";
  FinishReadings();
  ASSERT_TRUE(WaitUntil([&] { return ProgramEnded(); }));
  pane.TypeLine("echo after-$((6*7))");
  const ShownScreen shown =
      pane.WaitForScreen([](const ShownScreen& s) { return ShowsAnywhere(s, "after-42"); });
  EXPECT_TRUE(ShowsAnywhere(shown, "after-42"));
  EXPECT_FALSE(ShowsAnywhere(shown, "command not found"));
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
}

// A resize while the program waits for its input is repainted in full,
// with no new input to set it off.
TEST_F(ShellJobs, ResizeWhileTheInputWaitsIsRepainted) {
  TmuxPane pane(BinaryPath() + " slow.ans out.rpt", 80, 25, dir.path());
  FollowRunToItsCount(pane);
  const std::vector<std::string> model = WaitingModel();
  struct Size {
    int columns, rows;
  };
  for (const Size size : {Size{40, 10}, Size{100, 30}, Size{80, 25}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    pane.Resize(size.columns, size.rows);
    const ShownScreen shown = pane.WaitForScreen([&](const ShownScreen& s) {
      return static_cast<int>(s.rows.size()) == size.rows && ShowsTheModel(s, model, size.columns, size.rows);
    });
    EXPECT_TRUE(ShowsTheModel(shown, model, size.columns, size.rows)) << shown.raw;
  }
  EXPECT_TRUE(HasOpen(program, fifo)) << "still waiting for the same input";
  FinishReadings();
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.Text(8, 1, 21), "  Stripping : 0 Done!");
  EXPECT_EQ(ReadFile(dir / "out.rpt"), kReport);
}

}  // namespace
}  // namespace velshorn::testing
