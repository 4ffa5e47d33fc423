// The program as a user sees it in a real terminal: a tmux pane of 80x25,
// read back cell by cell with colours and the cursor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "test_support.h"
#include "tmux_support.h"

namespace velshorn::testing {
namespace {

// Text (code page 437 bytes) expected from a column on, in a PC colour.
struct Segment {
  int row;
  int column;
  std::string text;
  int colour;
};

int SgrForeground(int pc) {
  const int ansi = (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
  return pc < 8 ? 30 + ansi : 90 + ansi;
}

// What differs between the shown cells and the segments' glyphs and
// colours, blanks everywhere else. The colour of a blank cannot be seen and
// is compared only with `blanks_on_black`: its background then must be black.
std::vector<std::string> ScreenDifferences(const ShownScreen& shown, const std::vector<Segment>& segments,
                                           const std::vector<int>& rows_not_compared = {},
                                           bool blanks_on_black = false) {
  std::vector<std::vector<const Segment*>> owner(25, std::vector<const Segment*>(80, nullptr));
  std::vector<std::vector<char>> expected(25, std::vector<char>(80, ' '));
  for (const Segment& s : segments) {
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      const int c = s.column + static_cast<int>(i);
      expected[s.row - 1][c - 1] = s.text[i];
      owner[s.row - 1][c - 1] = &s;
    }
  }
  std::vector<std::string> differences;
  for (int r = 1; r <= 25; ++r) {
    if (std::find(rows_not_compared.begin(), rows_not_compared.end(), r) != rows_not_compared.end()) continue;
    for (int c = 1; c <= 80; ++c) {
      const ShownCell& cell = shown.At(r, c);
      const auto byte = static_cast<unsigned char>(expected[r - 1][c - 1]);
      const std::string glyph(screen::Cp437Glyph(byte));
      bool ok = cell.glyph == glyph;
      if (ok && glyph != " ") ok = cell.foreground == SgrForeground(owner[r - 1][c - 1]->colour);
      if (ok && glyph != " ") ok = cell.background == 40 || cell.background == -1;
      if (ok && blanks_on_black) ok = cell.background == 40;
      if (!ok) {
        differences.push_back(
            "row " + std::to_string(r) + " column " + std::to_string(c) + ": shows '" + cell.glyph + "' in " +
            std::to_string(cell.foreground) + " on " + std::to_string(cell.background) + ", expected '" +
            glyph + "'" +
            (owner[r - 1][c - 1] ? " in " + std::to_string(SgrForeground(owner[r - 1][c - 1]->colour)) : "") +
            "\nrow text: " + shown.Text(r));
      }
    }
  }
  return differences;
}

void ExpectScreen(const ShownScreen& shown, const std::vector<Segment>& segments,
                  const std::vector<int>& rows_not_compared = {}, bool blanks_on_black = false) {
  const std::vector<std::string> differences =
      ScreenDifferences(shown, segments, rows_not_compared, blanks_on_black);
  for (std::size_t i = 0; i < differences.size() && i < 5; ++i) ADD_FAILURE() << differences[i];
}

std::vector<Segment> TitleRows(int colour) {
  return {{2, 1, kBannerTitle, colour}, {3, 1, kBannerNotice, colour}, {4, 1, kBannerCredits, colour}};
}

// The end of a run that went through: names as shown, count 0, "Done!".
std::vector<Segment> DoneScreen(const std::string& input, const std::string& output) {
  std::vector<Segment> s = TitleRows(7);
  s.push_back({6, 1, " Input File : " + input, 14});
  s.push_back({7, 1, "Output File : " + output, 11});
  s.push_back({8, 3, "Stripping :", 12});
  s.push_back({8, 14, " 0 ", 10});
  s.push_back({8, 17, "Done!    ", 12});
  return s;
}

std::vector<Segment> UsageScreen(int colour) {
  std::vector<Segment> s = TitleRows(colour);
  s.push_back({6, 1, "Syntax  : VELSHORN infile outfile", 3});
  return s;
}

std::string Velshorn(const std::string& words) { return BinaryPath() + " " + words; }

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDir dir;
};

TEST_F(ScreenTest, NormalRun) {
  std::string input;
  for (int i = 0; i < 12; ++i) input += "A:line " + std::to_string(i) + "\r\n";
  WriteFile(dir / "in.ans", input);
  TmuxPane pane(Velshorn("in.ans out.rpt"), 80, 25, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  std::vector<Segment> expected = DoneScreen("IN.ANS", "OUT.RPT");
  ExpectScreen(shown, expected);
  EXPECT_EQ(shown.cursor_row, 9);
  EXPECT_EQ(shown.cursor_column, 1);
  EXPECT_TRUE(shown.cursor_visible);
}

TEST_F(ScreenTest, NoWordsShowsTheUsageScreenAlone) {
  TmuxPane pane(Velshorn(""), 80, 25, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 52);
  ExpectScreen(shown, UsageScreen(7));
  EXPECT_EQ(shown.cursor_row, 9);
  EXPECT_EQ(shown.cursor_column, 1);
  EXPECT_TRUE(shown.cursor_visible);
}

// The line that names a failure goes to standard error only when that is
// not the terminal the screen is drawn on.
TEST_F(ScreenTest, FailureLineOnlyBesideTheScreen) {
  const std::string line = "velshorn: missing.ans: File not found (53)";
  // Standard error is the screen's terminal, also when named by a path of
  // its own: the usage screen alone.
  for (const std::string redirection : {"", " 2> /dev/tty"}) {
    SCOPED_TRACE(redirection);
    TmuxPane pane(Velshorn("missing.ans out.rpt" + redirection), 80, 25, dir.path());
    const ShownScreen shown = pane.WaitAndCapture();
    EXPECT_EQ(shown.status, 53);
    ExpectScreen(shown, UsageScreen(7));
    EXPECT_EQ(shown.cursor_row, 9);
  }
  {
    TmuxPane pane(Velshorn("missing.ans out.rpt 2> err.txt"), 80, 25, dir.path());
    const ShownScreen shown = pane.WaitAndCapture();
    EXPECT_EQ(shown.status, 53);
    ExpectScreen(shown, UsageScreen(7));
    EXPECT_EQ(ReadFile(dir / "err.txt"), line + "\n");
  }
  {
    // Standard output redirected: the terminal shows only the line.
    TmuxPane pane(Velshorn("missing.ans out.rpt > screen.txt"), 80, 25, dir.path());
    const ShownScreen shown = pane.WaitAndCapture();
    EXPECT_EQ(shown.status, 53);
    EXPECT_EQ(shown.Text(1, 1, static_cast<int>(line.size())), line);
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(shown.Text(row), std::string(80, ' ')) << row;
    EXPECT_NE(ReadFile(dir / "screen.txt").find("Syntax  : VELSHORN"), std::string::npos);
  }
}

// KYBD: on a terminal: what is typed is seen while it is read, each line on
// a row of its own (a shorter line never shows the end of the longer one
// before it), Enter ends a line, Ctrl-D at the start of a line ends the text,
// and the screen is then painted afresh, without the echo.
TEST_F(ScreenTest, KeyboardTextIsTypedOnceAndSeen) {
  TmuxPane pane(Velshorn("KYBD: out.rpt") + "; status=$?; stty -a > stty.txt; (exit $status)", 80, 25,
                dir.path());
  ShownScreen shown = pane.WaitForScreen(
      [](const ShownScreen& s) { return s.Text(6, 1, 19) == " Input File : KYBD:" && s.cursor_visible; });
  EXPECT_TRUE(shown.cursor_visible) << "the cursor shows where typing goes";
  struct Typed {
    std::string line;
    std::string count;
  };
  for (const Typed& typed : {Typed{"12/24/91 10:00 a rather long first typed line", "1"}, Typed{"A:yes", "2"},
                             Typed{"A:no", "3"}}) {
    SCOPED_TRACE(typed.line);
    const std::string row = typed.line + std::string(80 - typed.line.size(), ' ');
    pane.SendKeys("-l " + ShellQuote(typed.line));
    shown = pane.WaitForScreen([&](const ShownScreen& s) { return s.Text(9) == row; });
    EXPECT_EQ(shown.Text(9), row) << "the echo, on a clean row";
    pane.SendKeys("Enter");
    shown = pane.WaitForScreen(
        [&](const ShownScreen& s) { return s.Text(8, 5, 15) == "Working : " + typed.count; });
    EXPECT_EQ(shown.Text(8, 5, 15), "Working : " + typed.count);
  }
  EXPECT_FALSE(pane.Ended());
  pane.SendKeys("C-d");
  shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  std::vector<Segment> expected = DoneScreen("KYBD:", "OUT.RPT");
  ExpectScreen(shown, expected);
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            "\xFF\r\nKYBD: - From: 12/24/91 10:00    To: 12/24/91 10:00 \r\n" + std::string(53, '\xCD') +
                "\r\n12/24/91 10:00 a rather long first typed line\r\nyes\r\nno\r\n");
  const std::string stty = ReadFile(dir / "stty.txt");
  EXPECT_NE(stty.find(" echo "), std::string::npos);
  EXPECT_NE(stty.find(" icanon "), std::string::npos);
}

TEST_F(ScreenTest, OnlyAnInputNameEndsInTheUsageScreenInLightGreen) {
  WriteFile(dir / "in.ans", "A:x\r\nA:y\r\n");
  TmuxPane pane(Velshorn("in.ans"), 80, 25, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 52);
  ExpectScreen(shown, UsageScreen(10));
}

TEST_F(ScreenTest, LongInputNameShiftsTheBanner) {
  const std::string name(70, 'n');
  WriteFile(dir / name, "A:x\r\n");
  TmuxPane pane(Velshorn(name + " out.rpt"), 80, 25, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  std::vector<Segment> expected = TitleRows(7);
  expected.push_back({6, 1, " Input File : ", 14});
  expected.push_back({7, 1, std::string(70, 'N'), 14});
  expected.push_back({8, 1, "Ou", 11});  // the progress row covers the output label
  expected.push_back({8, 3, "Stripping :", 12});
  expected.push_back({8, 14, " 0 ", 10});
  expected.push_back({8, 17, "Done!    ", 12});
  ExpectScreen(shown, expected);
}

TEST_F(ScreenTest, FailureInTheStripPassShowsTheUsageScreenInLightRed) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "A:answer number " + std::to_string(i) + "\r\n";
  WriteFile(dir / "in.ans", input);
  // A file-size limit of 8192 bytes: the second block of the report fails.
  TmuxPane pane("ulimit -f 16; " + Velshorn("in.ans out.rpt"), 80, 25, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 61);
  ExpectScreen(shown, UsageScreen(12));
  EXPECT_EQ(ReadFile(dir / "out.rpt").size(), 8192u);
  EXPECT_TRUE(shown.cursor_visible);
}

TEST_F(ScreenTest, SmallerTerminalShowsWhatFits) {
  WriteFile(dir / "in.ans", "A:x\r\n");
  TmuxPane pane(Velshorn("in.ans out.rpt"), 30, 8, dir.path());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  // The cursor's row 9 lies below the terminal: the end adds a line there,
  // so everything drawn moves up by one and the last row is free.
  EXPECT_EQ(shown.Text(1, 1, 30), "VELSHORN Answer File Stripper ");
  EXPECT_EQ(shown.Text(5, 1, 30), " Input File : IN.ANS          ");
  EXPECT_EQ(shown.Text(7, 1, 30), "  Stripping : 0 Done!         ");
  EXPECT_EQ(shown.Text(8, 1, 30), std::string(30, ' '));
  EXPECT_EQ(shown.cursor_row, 8);
  EXPECT_EQ(shown.cursor_column, 1);
  EXPECT_TRUE(shown.cursor_visible);
}

// While a pass reads a slow disk, the count is painted as it goes, not only
// at the end: a regular file never waits, so only the paced repaint shows it.
// Every read of the input is held at a gate until the test lets it go, one
// at a time: while a read is held the run cannot end, so a count seen then
// was painted while a pass runs. The time held adds up past the paint
// interval within a few reads.
TEST_F(ScreenTest, CountIsPaintedWhileAPassRuns) {
#ifndef HOST_CALL_FAULTS
  GTEST_SKIP() << "the preloaded library that holds the reads is not built alongside the sanitizers";
#else
  std::string input;
  for (int i = 0; i < 40000; ++i) input += "A:line\r\n";  // a few reads of the disk per pass
  WriteFile(dir / "in.ans", input);
  ReadGate gate(dir / "gate");
  TmuxPane pane(std::string("LD_PRELOAD=") + HOST_CALL_FAULTS + " " + gate.ShellSetting() + " " +
                    Velshorn("in.ans out.rpt"),
                80, 25, dir.path());
  std::string row;
  const bool seen = gate.HoldUntil(
      [&] {
        const ShownScreen shown = pane.Capture();
        row = shown.Text(8);
        return shown.Text(8, 1, 14) == "    Working : " &&
               shown.Text(8, 15, 21).find_first_of("123456789") == 0;
      },
      [&] { return pane.Ended(); });
  gate.LetAllGo();
  EXPECT_TRUE(seen) << "no count shown while one of " << gate.ReadsHeld() << " reads was held: " << row;
  EXPECT_EQ(pane.WaitAndCapture(60).status, 0);
#endif
}

TEST_F(ScreenTest, SigtermLeavesTheCursorShownAndTheTerminalUsable) {
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  // The input never ends: the writer keeps the pipe open.
  TmuxPane pane("(printf 'A:x\\r\\n'; exec sleep 60) > slow.ans & " + Velshorn("slow.ans out.rpt") +
                    "; status=$?; stty -a > stty.txt; (exit $status)",
                80, 25, dir.path());
  const pid_t program = pane.ProgramPid();
  ASSERT_NE(program, 0);
  // The banner and the count are shown while the input waits.
  const ShownScreen running =
      pane.WaitForScreen([](const ShownScreen& shown) { return shown.Text(8, 1, 16) == "    Working : 1 "; });
  EXPECT_EQ(running.Text(8, 1, 16), "    Working : 1 ");
  EXPECT_EQ(running.Text(6, 1, 22), " Input File : SLOW.ANS");
  EXPECT_FALSE(running.cursor_visible);
  // Only the program: the writer's end would let the run finish first.
  ::kill(program, SIGTERM);
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 128 + SIGTERM);
  EXPECT_TRUE(shown.cursor_visible);
  EXPECT_NE(ReadFile(dir / "stty.txt").find(" echo "), std::string::npos) << "echo is back on";
}

// A terminal held by Ctrl-S takes no output: SIGTERM and SIGHUP still end
// the run at once with the signal's status, the bytes that would put the
// terminal back dropped.
TEST_F(ScreenTest, EndingSignalsNeverWaitForAHeldTerminal) {
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ::unlink((dir / "rc").c_str());
    // The shell's own word on the signal would wait for the terminal too.
    TmuxPane pane("exec 2>/dev/null; " + Velshorn("slow.ans out.rpt") + "; echo $? > rc", 80, 25, dir.path());
    const pid_t program = pane.ProgramPid();
    ASSERT_NE(program, 0);
    FifoWriter writer;
    ASSERT_TRUE(writer.Open(dir / "slow.ans"));
    writer.Write("A:one\r\n");  // and the input waits for more
    pane.WaitForScreen([](const ShownScreen& shown) { return shown.Text(8, 5, 15) == "Working : 1"; });
    pane.SendKeys("C-s");
    // The terminal takes keys in order: once the line after Ctrl-S waits to
    // be read, the terminal holds its output.
    pane.SendKeys("q Enter");
    ASSERT_TRUE(WaitUntil([&] { return pane.UnreadInput() >= 2; }))
        << "unread " << pane.UnreadInput() << ", state " << ProcessState(program);
    ::kill(program, signal_number);
    ::kill(program, signal_number);
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(program) == 0 || ProcessState(program) == 'Z'; }, 10))
        << "state " << ProcessState(program);
    if (ProcessState(program) != 0) ::kill(program, SIGKILL);
    // The shell makes the file before it writes the status into it.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "rc").ends_with("\n"); })) << pane.Capture().raw;
    EXPECT_EQ(ReadFile(dir / "rc"), std::to_string(128 + signal_number) + "\n");
    pane.SendKeys("C-q");
  }
}

TEST_F(ScreenTest, InterruptAndQuitKeysChangeNothing) {
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  // The first pass waits on the pipe while the keys are pressed; the second
  // reading has the same lines from the copy of the first.
  WriteFile(dir / "writer.sh",
            "printf 'A:one\\r\\n'; while [ ! -e go ]; do sleep 0.05; done; printf 'A:two\\r\\n'\n");
  TmuxPane pane("trap : INT QUIT; sh writer.sh > slow.ans & " + Velshorn("slow.ans out.rpt") +
                    "; status=$?; stty -a > stty.txt; (exit $status)",
                80, 25, dir.path());
  const pid_t program = pane.ProgramPid();
  ASSERT_NE(program, 0);
  pane.WaitForScreen([](const ShownScreen& shown) { return shown.Text(8, 5, 13) == "Working :"; });
  pane.SendKeys("C-c");
  pane.SendKeys("'C-\\'");
  pane.SendKeys("C-z");
  pane.SendKeys("C-c");
  // The terminal takes keys in order: once the line after them waits to be
  // read, the signals of the keys before it have been sent.
  pane.SendKeys("q Enter");
  EXPECT_TRUE(WaitUntil([&] { return pane.UnreadInput() >= 2; }));
  EXPECT_EQ(ProcessState(program), 'S') << "the program runs on";
  EXPECT_FALSE(pane.Ended());
  WriteFile(dir / "go", "");
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.Text(8, 17, 21), "Done!");
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            "\xFF\r\nSLOW.ANS - From:    To: \r\n" + std::string(53, '\xCD') + "\r\none\r\ntwo\r\n");
  EXPECT_NE(ReadFile(dir / "stty.txt").find(" echo "), std::string::npos);
}

TEST_F(ScreenTest, UntrappedFailureWaitsForAKeyInATerminal) {
  TmpfsMount disk("size=16k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  disk.Fill();
  // The input gains a line too long to read between its two readings
  // (trapped); the end then cannot write the report out to the full disk
  // (not trapped).
  FileChangedBetweenReadings input(dir / "in.ans", "A:one\r\nA:two\r\n",
                                   "A:one\r\nA:two\r\n" + std::string(40000, 'x') + "\r\n");
  if (!input.available()) GTEST_SKIP() << "no fanotify permission events here";
  TmuxPane pane(Velshorn("in.ans " + (disk / "out.rpt")), 80, 25, dir.path());
  pid_t program = 0;
  // While the run waits at its second opening: echo is off, and keys typed
  // now reach the terminal unseen, to be dropped before the key wait.
  ASSERT_TRUE(input.Change([&] {
    program = pane.ProgramPid();
    EXPECT_FALSE(pane.Echoes());
    pane.SendKeys("z Enter");
    EXPECT_TRUE(WaitUntil([&] { return pane.UnreadInput() >= 2; })) << "the keys reach the terminal";
  }));
  ASSERT_NE(program, 0);
  ShownScreen shown = pane.WaitForScreen(
      [](const ShownScreen& now) { return now.Text(12, 1, 31) == "Hit any key to return to system"; });
  ExpectScreen(shown, UsageScreen(12), {10, 12});  // after strip rows: light red
  // The report and the prompt go out past the console, in the terminal's colours.
  EXPECT_TRUE(shown.Text(10, 1, 56).starts_with("Disk full in module KT43     at address "))
      << shown.Text(10);
  EXPECT_EQ(shown.Text(11), std::string(80, ' '));
  EXPECT_EQ(shown.At(10, 1).foreground, -1);
  EXPECT_EQ(shown.At(12, 1).foreground, -1);
  // The keys typed ahead are gone: it waits for a new one.
  EXPECT_TRUE(WaitUntil([&] { return WaitsOnStandardInput(program) || ProcessState(program) == 0; }));
  EXPECT_NE(ProcessState(program), 0) << "waits for a key";
  EXPECT_FALSE(pane.Ended());
  EXPECT_EQ(pane.UnreadInput(), 0);
  pane.SendKeys("x");
  shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 61);
  EXPECT_EQ(shown.Text(12, 32, 33), "  ");  // the key is not echoed
  EXPECT_TRUE(shown.cursor_visible);
  EXPECT_EQ(shown.cursor_row, 13);
}

// After the end, in terminals of fewer rows than the screen too: every row
// that was drawn is still there (moved up by one when the cursor's row 9
// lay below the terminal and a line was added), and what the shell writes
// next stands on a line of its own.
TEST_F(ScreenTest, TheEndLeavesTheShellALineOfItsOwn) {
  struct Size {
    int columns, rows;
  };
  WriteFile(dir / "in.ans", "A:x\r\n");
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  for (const Size size : {Size{80, 25}, Size{80, 9}, Size{40, 8}, Size{80, 6}}) {
    for (const bool by_signal : {false, true}) {
      SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                   (by_signal ? " after SIGTERM" : " after a normal end"));
      const std::string input = by_signal ? "slow.ans" : "in.ans";
      // The shell's own word on the signal goes elsewhere: the status it
      // prints shows where its output starts.
      TmuxPane pane("exec 2>/dev/null; " + Velshorn(input + " out.rpt") + "; printf 'rc=%s' \"$?\"",
                    size.columns, size.rows, dir.path());
      FifoWriter writer;
      std::vector<std::string> model = BannerRows("IN.ANS", "  Stripping : 0 Done!");
      std::string end = "rc=0";
      if (by_signal) {
        model = BannerRows("SLOW.ANS", "    Working : 1");
        end = "rc=" + std::to_string(128 + SIGTERM);
        const pid_t program = pane.ProgramPid();
        ASSERT_NE(program, 0);
        ASSERT_TRUE(writer.Open(dir / "slow.ans"));
        writer.Write("A:one\r\n");  // and the input waits for more
        const int last_drawn = std::min(8, size.rows);
        pane.WaitForScreen([&](const ShownScreen& shown) {
          return shown.Text(last_drawn, 1, size.columns) == ShownRow(model[last_drawn], size.columns);
        });
        ::kill(program, SIGTERM);
      }
      const ShownScreen shown = pane.WaitAndCapture();
      const int shift = size.rows < 9 ? 1 : 0;
      const int end_row = shift == 1 ? size.rows : 9;
      for (int row = 1; row <= size.rows; ++row) {
        const std::string expected =
            row == end_row ? end : (row + shift <= std::min(size.rows, 25) ? model[row + shift] : "");
        EXPECT_EQ(shown.Text(row, 1, size.columns), ShownRow(expected, size.columns)) << "row " << row;
      }
      EXPECT_EQ(shown.cursor_row, end_row);
      EXPECT_EQ(shown.cursor_column, static_cast<int>(end.size()) + 1);
      EXPECT_TRUE(shown.cursor_visible);
    }
  }
}

// On a terminal the screen device is the console itself: the report goes
// into the screen at the cursor, and the screen goes on being painted.
// An input that has not come yet: the whole banner is shown while it waits,
// then each line's count as it comes.
TEST_F(ScreenTest, BannerIsShownWhileTheInputWaits) {
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  // The program starts once the pane has its size, so that no repaint for a
  // resize can stand in for the one before the wait.
  TmuxPane pane("while [ ! -e go ]; do sleep 0.01; done; " + Velshorn("slow.ans out.rpt"), 80, 25,
                dir.path());
  WriteFile(dir / "go", "");
  const pid_t program = pane.ProgramPid();
  ASSERT_NE(program, 0);
  FifoWriter writer;
  ASSERT_TRUE(writer.Open(dir / "slow.ans"));  // and no byte yet
  for (const std::string progress : {"", "    Working : 1"}) {
    if (!progress.empty()) writer.Write("A:one\r\n");  // and the input waits for more
    const std::vector<std::string> model = BannerRows("SLOW.ANS", progress);
    const ShownScreen shown =
        pane.WaitForScreen([&](const ShownScreen& s) { return ShowsTheModel(s, model, 80, 25); });
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(shown.Text(row), ShownRow(model[row], 80)) << "row " << row;
  }
  ::kill(program, SIGTERM);
  EXPECT_EQ(pane.WaitAndCapture().status, 128 + SIGTERM);
}

TEST_F(ScreenTest, ReportOntoTheScreenDeviceIsPartOfTheScreen) {
  WriteFile(dir / "in.ans", "A:one\r\nx\r\nA:two\r\n");
  for (const std::string device : {"SCRN:", "cons:"}) {
    SCOPED_TRACE(device);
    TmuxPane pane(Velshorn("in.ans " + device), 80, 25, dir.path());
    const ShownScreen shown = pane.WaitAndCapture();
    EXPECT_EQ(shown.status, 0);
    std::string shown_name = device;
    for (char& c : shown_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<Segment> expected = DoneScreen("IN.ANS", shown_name);
    // The header from the cursor below the progress row, each CR and LF a
    // line end; every stripped line then starts there again, after its row.
    expected.push_back({9, 1, "two", 12});
    expected.push_back({11, 1, "IN.ANS - From:    To:", 10});
    expected.push_back({13, 1, std::string(53, '\xCD'), 10});
    ExpectScreen(shown, expected);
    EXPECT_EQ(shown.cursor_row, 9);
    EXPECT_EQ(shown.cursor_column, 1);
    EXPECT_TRUE(shown.cursor_visible);
  }
}

// A terminal named by path: standard output's own is the screen device, its
// report drawn through the model, so that an answer's escape bytes show as
// glyphs and set no title; any other terminal gets the report as glyphs.
TEST_F(ScreenTest, TerminalNamedAsTheOutput) {
  WriteFile(dir / "in.ans", "A:one\r\nx\r\nA:\x1b]2;x\x07\r\n");
  struct Case {
    std::string words;
    std::string shown_name;  // empty: the screen's text goes elsewhere
  };
  for (const Case& c : std::vector<Case>{{"in.ans /dev/tty", "/DEV/TTY"},
                                         {"in.ans /dev/stdout", "/DEV/STDOUT"},
                                         {"in.ans /dev/tty > screen.txt", ""}}) {
    SCOPED_TRACE(c.words);
    ::unlink((dir / "go").c_str());
    // The pane stays as the program left it until the title is read, once
    // the whole report is seen.
    TmuxPane pane(Velshorn(c.words) + "; status=$?; while [ ! -e go ]; do sleep 0.01; done; (exit $status)",
                  80, 25, dir.path());
    std::vector<Segment> expected;
    if (!c.shown_name.empty()) {
      expected = DoneScreen("IN.ANS", c.shown_name);
      expected.push_back({9, 1, "\x1b]2;x", 12});  // the bell sounds and shows nothing
      expected.push_back({11, 1, "IN.ANS - From:    To:", 10});
      expected.push_back({13, 1, std::string(53, '\xCD'), 10});
    } else {
      expected.push_back({2, 1, "IN.ANS - From:    To:", 7});
      expected.push_back({3, 1, std::string(53, '\xCD'), 7});
      expected.push_back({4, 1, "one", 7});
      expected.push_back({5, 1, "\x1b]2;x\x07", 7});
    }
    const auto shows = [&](const ShownScreen& s) {
      if (!c.shown_name.empty()) return ScreenDifferences(s, expected).empty();
      for (const Segment& segment : expected) {
        if (s.Text(segment.row, 1, 40).find(ShownRow(segment.text, 40).substr(0, 8)) != 0) return false;
      }
      return true;
    };
    const ShownScreen shown = pane.WaitForScreen(shows);
    if (!c.shown_name.empty()) {
      ExpectScreen(shown, expected);
    } else {
      for (const Segment& segment : expected) {
        EXPECT_EQ(shown.Text(segment.row, 1, 80), ShownRow(segment.text, 80)) << "row " << segment.row;
      }
    }
    EXPECT_NE(pane.Title(), "x") << "an answer's bytes reached the terminal as controls";
    WriteFile(dir / "go", "");
    EXPECT_EQ(pane.WaitAndCapture().status, 0);
  }
}

// The terminal of standard input named by path is the keyboard: what is
// typed is seen, Enter ends a line, Ctrl-D ends the text.
TEST_F(ScreenTest, TerminalNamedAsTheInputIsTheKeyboard) {
  for (const std::string name : {"/dev/tty", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    TmuxPane pane(Velshorn(name + " out.rpt"), 80, 25, dir.path());
    std::string shown_name = name;
    for (char& c : shown_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string label = " Input File : " + shown_name;
    ShownScreen shown = pane.WaitForScreen([&](const ShownScreen& s) {
      return s.Text(6, 1, static_cast<int>(label.size())) == label && s.cursor_visible;
    });
    EXPECT_TRUE(shown.cursor_visible) << "the cursor shows where typing goes";
    pane.SendKeys("-l A:one");
    shown = pane.WaitForScreen([](const ShownScreen& s) { return s.Text(9, 1, 5) == "A:one"; });
    EXPECT_EQ(shown.Text(9, 1, 5), "A:one") << "the echo";
    pane.SendKeys("Enter");
    pane.TypeLine("12/31/99 stamp");
    shown = pane.WaitForScreen([](const ShownScreen& s) { return s.Text(8, 5, 15) == "Working : 2"; });
    pane.SendKeys("C-d");
    shown = pane.WaitAndCapture();
    EXPECT_EQ(shown.status, 0);
    ExpectScreen(shown, DoneScreen(shown_name, "OUT.RPT"));
    EXPECT_EQ(ReadFile(dir / "out.rpt"), "\xFF\r\n" + shown_name +
                                             " - From: 12/31/99 stamp   To: 12/31/99 stamp\r\n" +
                                             std::string(53, '\xCD') + "\r\none\r\n12/31/99 stamp\r\n");
  }
}

TEST_F(ScreenTest, FailureWhileReportingOntoTheScreenDeviceShowsTheUsageScreen) {
  // The input gains a line too long to read between its two readings.
  FileChangedBetweenReadings input(dir / "in.ans", "A:one\r\n",
                                   "A:one\r\n" + std::string(40000, 'x') + "\r\n");
  if (!input.available()) GTEST_SKIP() << "no fanotify permission events here";
  TmuxPane pane(Velshorn("in.ans SCRN:"), 80, 25, dir.path());
  ASSERT_TRUE(input.Change());
  const ShownScreen shown = pane.WaitAndCapture();
  EXPECT_EQ(shown.status, 5);
  ExpectScreen(shown, UsageScreen(12));
  EXPECT_TRUE(shown.cursor_visible);
}

// GNU screen erases in its own colours (white on a light theme), not in
// the current ones: every cell of the area shown must be drawn on black,
// blanks too, at the first paint, at the end and after a resize.
class GnuScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    if (!GnuScreenAvailable()) GTEST_SKIP() << "GNU screen is not installed";
  }

  // The command's status once it has ended in screen, and what the pane
  // shows once screen has drawn `expected` there (or after the wait).
  ShownScreen WaitForEnd(TmuxPane& pane, const std::vector<Segment>& expected) {
    // The shell makes the file before it writes the status into it.
    WaitUntil([&] { return ReadFile(dir / "screen-status").ends_with("\n"); });
    ShownScreen shown = pane.WaitForScreen(
        [&](const ShownScreen& s) { return ScreenDifferences(s, expected, {}, true).empty(); });
    shown.status = Exists(dir / "screen-status") ? std::atoi(ReadFile(dir / "screen-status").c_str()) : -1;
    return shown;
  }

  TempDir dir;
};

TEST_F(GnuScreenTest, EndOfARunStandsOnBlack) {
  WriteFile(dir / "in.ans", "A:one\r\nA:two\r\n");
  TmuxPane pane(InGnuScreen(Velshorn("in.ans out.rpt"), dir.path()), 80, 25, dir.path());
  const std::vector<Segment> expected = DoneScreen("IN.ANS", "OUT.RPT");
  const ShownScreen shown = WaitForEnd(pane, expected);
  EXPECT_EQ(shown.status, 0);
  ExpectScreen(shown, expected, {}, true);
  EXPECT_EQ(shown.cursor_row, 9);
  EXPECT_EQ(shown.cursor_column, 1);
  EXPECT_TRUE(shown.cursor_visible);
}

TEST_F(GnuScreenTest, UsageScreenStandsOnBlack) {
  TmuxPane pane(InGnuScreen(Velshorn("missing.ans out.rpt"), dir.path()), 80, 25, dir.path());
  const std::vector<Segment> expected = UsageScreen(7);
  const ShownScreen shown = WaitForEnd(pane, expected);
  EXPECT_EQ(shown.status, 53);
  ExpectScreen(shown, expected, {}, true);
  EXPECT_EQ(shown.cursor_row, 9);
  EXPECT_TRUE(shown.cursor_visible);
}

// Every cell of the area the terminal shows after it changed its size, in
// a larger and a smaller terminal: the model's glyphs on black, blanks too.
TEST_F(GnuScreenTest, ResizedTerminalIsDrawnOnBlack) {
  ASSERT_EQ(::mkfifo((dir / "slow.ans").c_str(), 0600), 0);
  TmuxPane pane(InGnuScreen(Velshorn("slow.ans out.rpt"), dir.path()), 80, 25, dir.path());
  const pid_t program = pane.ProgramPid();
  ASSERT_NE(program, 0);
  FifoWriter writer;
  ASSERT_TRUE(writer.Open(dir / "slow.ans"));
  writer.Write("A:one\r\n");  // and the input waits for more
  const std::vector<std::string> model = BannerRows("SLOW.ANS", "    Working : 1");
  struct Size {
    int columns, rows;
  };
  for (const Size size : {Size{80, 25}, Size{100, 30}, Size{40, 10}, Size{80, 25}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    pane.Resize(size.columns, size.rows);
    const int rows = std::min(size.rows, 25);
    const int columns = std::min(size.columns, 80);
    const auto drawn = [&](const ShownScreen& s) {
      if (static_cast<int>(s.rows.size()) != size.rows || !ShowsTheModel(s, model, columns, rows))
        return false;
      for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
          if (s.At(row, column).background != 40) return false;
        }
      }
      return true;
    };
    const ShownScreen shown = pane.WaitForScreen(drawn);
    EXPECT_TRUE(drawn(shown)) << shown.raw;
  }
  writer.Write("A:two\r\n");
  writer.Close();
  std::vector<Segment> expected = DoneScreen("SLOW.ANS", "OUT.RPT");
  const ShownScreen shown = WaitForEnd(pane, expected);
  EXPECT_EQ(shown.status, 0);
  ExpectScreen(shown, expected, {}, true);
}

}  // namespace
}  // namespace velshorn::testing

namespace velshorn::testing {
namespace {

class ConsoleInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(ConsoleInTerminal, CellsColoursGlyphsAndCursor) {
  TmuxPane pane(CONSOLE_PROBE);
  const ShownScreen shown = pane.WaitAndCapture();
  ASSERT_EQ(shown.status, 0);
  const int sgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int colour = 0; colour < 16; ++colour) {
    const ShownCell& cell = shown.At(1, colour + 1);
    EXPECT_EQ(cell.glyph, std::string(1, static_cast<char>('A' + colour)));
    EXPECT_EQ(cell.foreground, sgr[colour]) << "PC colour " << colour;
    EXPECT_EQ(cell.background, 40) << "PC colour " << colour;
    EXPECT_FALSE(cell.blink);
  }
  const std::string glyphs = "\x01\xAE\xAF\xCD\xDB\xB0\x7F\x1b\x08\xE1\xFE";
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const ShownCell& cell = shown.At(2, static_cast<int>(i) + 1);
    EXPECT_EQ(cell.glyph, screen::Cp437Glyph(static_cast<unsigned char>(glyphs[i]))) << i;
    EXPECT_EQ(cell.foreground, 93);
  }
  EXPECT_EQ(shown.Text(3, 1, 12), "blink   tab ");
  EXPECT_TRUE(shown.At(3, 1).blink);
  EXPECT_EQ(shown.At(3, 1).foreground, 92);
  EXPECT_FALSE(shown.At(3, 9).blink);
  EXPECT_EQ(shown.Text(5, 1, 80), std::string(80, 'w'));
  EXPECT_EQ(shown.Text(6, 1, 5), "over ");
  EXPECT_EQ(shown.Text(23, 1, 12), "will scroll ");
  EXPECT_EQ(shown.Text(24, 1, 12), std::string(12, ' '));
  EXPECT_EQ(shown.Text(25, 1, 11), "bottom row ");
  EXPECT_EQ(shown.cursor_row, 12);
  EXPECT_EQ(shown.cursor_column, 30);
  EXPECT_TRUE(shown.cursor_visible);
}

// After a write to the terminal failed, nothing more is painted, but the
// end still shows the cursor where the model ends and resets the colours
// for the shell.
TEST_F(ConsoleInTerminal, FailedWriteStillGivesTheCursorBack) {
  TmuxPane pane(std::string(CONSOLE_PROBE) + " --fail-a-write; printf after");
  const ShownScreen shown = pane.WaitAndCapture();
  ASSERT_EQ(shown.status, 0);
  // The model holds "drawn lost never": the shell goes on after it.
  EXPECT_EQ(shown.Text(1, 1, 25), "drawn" + std::string(11, ' ') + "after    ");
  EXPECT_EQ(shown.At(1, 1).foreground, 91);
  EXPECT_EQ(shown.At(1, 17).foreground, -1) << "the shell's text in its own colours";
  EXPECT_TRUE(shown.cursor_visible);
}

// NO_COLOR set and not empty sends no colour; set but empty, it is as unset.
TEST_F(ConsoleInTerminal, NoColorSendsNoColours) {
  for (const std::string setting : {"NO_COLOR=1 ", "NO_COLOR= "}) {
    SCOPED_TRACE(setting);
    const bool colour = setting == "NO_COLOR= ";
    TmuxPane pane(setting + CONSOLE_PROBE);
    const ShownScreen shown = pane.WaitAndCapture();
    ASSERT_EQ(shown.status, 0);
    for (int column = 1; column <= 16; ++column) {
      EXPECT_EQ(shown.At(1, column).foreground != -1, colour) << column;
    }
    EXPECT_EQ(shown.At(1, 12).glyph, "L");
    EXPECT_EQ(shown.cursor_row, 12);
  }
}

}  // namespace
}  // namespace velshorn::testing
