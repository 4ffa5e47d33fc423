// The built program on real files: exit statuses, what it creates, and the
// report byte for byte.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace velshorn::testing {
namespace {

std::string Header(const std::string& name, const std::string& first, const std::string& last) {
  return "\xFF\r\n" + name + " - From: " + first + "   To: " + last + "\r\n" + std::string(53, '\xCD') +
         "\r\n";
}

TEST(Program, ExampleReportByteForByte) {
  TempDir dir;
  const std::string examples = SourceDir() + "/examples";
  const std::string input_before = ReadFile(examples + "/answers.ans");
  const ProgramResult run = RunVelshorn({"answers.ans", dir / "answers.rpt"}, examples);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(dir / "answers.rpt"), ReadFile(examples + "/answers.rpt"));
  EXPECT_EQ(ReadFile(examples + "/answers.ans"), input_before);
}

TEST(Program, MissingInputCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(RunVelshorn({"missing.ans", "out.rpt"}, dir.path()).status, 53);
  EXPECT_FALSE(Exists(dir / "out.rpt"));
  EXPECT_EQ(RunVelshorn({}, dir.path()).status, 52);
  WriteFile(dir / "in.ans", "A:x\r\n");
  EXPECT_EQ(RunVelshorn({"in.ans"}, dir.path()).status, 52);  // no output name
  EXPECT_EQ(RunVelshorn({"in.ans", "nodir/out.rpt"}, dir.path()).status, 76);
  EXPECT_FALSE(Exists(dir / "nodir"));
}

TEST(Program, OutputNamingTheInputLeavesItUntouched) {
  TempDir dir;
  const std::string original = "01/02/90 first\r\nA:answer\r\n";
  WriteFile(dir / "in.ans", original);
  ASSERT_EQ(::symlink("in.ans", (dir / "alias.ans").c_str()), 0);
  for (const char* output : {"in.ans", "./in.ans", "alias.ans", ".\\in.ans"}) {
    EXPECT_EQ(RunVelshorn({"in.ans", output}, dir.path()).status, 55) << output;
    EXPECT_EQ(ReadFile(dir / "in.ans"), original) << output;
  }
}

// A run holds its output locked from its opening to its closing; a run that
// finds it held by another (here the test, as a reader would too) fails
// with 70 before it writes anything, and the file stays as the holder has it.
TEST(Program, OutputHeldByAnotherIsLeftAlone) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:x\r\n");
  WriteFile(dir / "out.rpt", "the other run's report");
  const int holder = ::open((dir / "out.rpt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH | LOCK_NB), 0);
  const ProgramResult run = RunVelshorn({"in.ans", "out.rpt"}, dir.path());
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(run.err, "velshorn: out.rpt: Permission denied (70)\n");
  EXPECT_EQ(ReadFile(dir / "out.rpt"), "the other run's report");
  ::close(holder);
  EXPECT_EQ(RunVelshorn({"in.ans", "out.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.rpt"), Header("IN.ANS", "", "") + "x\r\n");
}

TEST(Program, NamesAreShownInCapitalsAndFoundAsTyped) {
  TempDir dir;
  WriteFile(dir / "Mixed.Ans", "12/24/26 eve\r\n");
  EXPECT_EQ(RunVelshorn({"mixed.ans", "Out.Rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "Out.Rpt"),
            Header("MIXED.ANS", "12/24/26 eve", "12/24/26 eve") + "12/24/26 eve\r\n");
}

TEST(Program, EmptyInputGivesTheHeaderAlone) {
  TempDir dir;
  WriteFile(dir / "in.ans", "");
  EXPECT_EQ(RunVelshorn({"in.ans", "out.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.rpt"), Header("IN.ANS", "", ""));
}

TEST(Program, HighBytesNulsAndCtrlZ) {
  TempDir dir;
  using namespace std::string_literals;
  const std::string input =
      "A:caf\x82 \xE9t\xE9 \xFF\xAE\xAF\r\n"
      "  A:tab\there\0 and NUL\r\n"s
      "\x80\x81/\xFE\xFD/ stamp of high bytes\r\n"
      "A:;;x\r\n"
      ";\x1a"
      "A:after the Ctrl-Z\r\n"
      "12/31/99 never seen\r\n";
  WriteFile(dir / "in.ans", input);
  EXPECT_EQ(RunVelshorn({"in.ans", "out.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.rpt"),
            Header("IN.ANS", "\x80\x81/\xFE\xFD/ stamp of", "\x80\x81/\xFE\xFD/ stamp of") +
                "caf\x82 \xE9t\xE9 \xFF\xAE\xAF\r\n"
                "tab\there and NUL\r\n"
                "\x80\x81/\xFE\xFD/ stamp of high bytes\r\n"
                ";;x\r\n"
                "x\r\n"
                "\r\n");
  EXPECT_EQ(ReadFile(dir / "in.ans"), input);
}

TEST(Program, MoreLinesThanTheCounterHolds) {
  TempDir dir;
  std::string input, body;
  for (int i = 0; i < 70000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        input += "A:" + n + "\r\n";
        body += n + "\r\n";
        break;
      case 1: input += "question " + n + "\r\n"; break;
      case 2:
        input += "01/02/" + n + "\r\n";
        body += "01/02/" + n + "\r\n";
        break;
      case 3:
        input += ":;" + n + "\r\n";
        body += ";" + n + "\r\n" + n + "\r\n";
        break;
    }
  }
  WriteFile(dir / "big.ans", input);
  EXPECT_EQ(RunVelshorn({"big.ans", "big.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "big.rpt"), Header("BIG.ANS", "01/02/2", "01/02/69998") + body);
}

}  // namespace
}  // namespace velshorn::testing

namespace velshorn::testing {
namespace {

const std::string kTitleRows =
    "\r\nVELSHORN Answer File Stripper  \xAE\xAF  Vers 4.3\r\n"
    "(c) 2026 The Velshorn project. Free to use.\r\n"
    "Keeps date stamps and answers, drops others\r\n";

std::string BannerStream(const std::string& input, const std::string& output) {
  return kTitleRows + "\r\n Input File : " + input + "\r\nOutput File : " + output + "\r\n\r\n";
}

std::string UsageStream() { return kTitleRows + "\r\nSyntax  : VELSHORN infile outfile\r\n\r\n\r\n"; }

TEST(ProgramStream, WholeRunByteForByte) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:a\r\nx\r\nA:b\r\n");
  const ProgramResult run = RunVelshorn({"in.ans", "out.rpt"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, BannerStream("IN.ANS", "OUT.RPT") +
                         " 1 \r\nWorking :\r\n 2 \r\nWorking :\r\n 3 \r\nWorking :\r\n"
                         " 2 \r\nStripping :\r\n 1 \r\nStripping :\r\n 0 \r\nStripping :\r\n"
                         "Done!    \r\n");
}

// A report onto the screen device goes out line by line, between the
// progress rows that give rise to it.
TEST(ProgramStream, ReportOntoTheScreen) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:a\r\nx\r\n12/31/99 stamp\r\n");
  const ProgramResult run = RunVelshorn({"in.ans", "SCRN:"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, BannerStream("IN.ANS", "SCRN:") +
                         " 1 \r\nWorking :\r\n 2 \r\nWorking :\r\n 3 \r\nWorking :\r\n"
                         "\xFF\r\nIN.ANS - From: 12/31/99 stamp   To: 12/31/99 stamp\r\n" +
                         std::string(53, '\xCD') +
                         "\r\n 2 \r\nStripping :\r\na\r\n 1 \r\nStripping :\r\n"
                         " 0 \r\nStripping :\r\n12/31/99 stamp\r\nDone!    \r\n");
}

TEST(ProgramStream, UsageScreenByteForByte) {
  TempDir dir;
  EXPECT_EQ(RunVelshorn({}, dir.path()).out, UsageStream());

  WriteFile(dir / "in.ans", "A:a\r\n");
  EXPECT_EQ(RunVelshorn({"in.ans"}, dir.path()).out,
            BannerStream("IN.ANS", "") + " 1 \r\nWorking :\r\n" + UsageStream());

  // A name longer than 66 bytes does not fit behind its label.
  const std::string name(67, 'l');
  WriteFile(dir / name, "");
  EXPECT_EQ(RunVelshorn({name, "in.ans"}, dir.path()).out,
            kTitleRows + "\r\n Input File : \r\n" + std::string(67, 'L') +
                "\r\nOutput File : IN.ANS\r\n\r\nDone!    \r\n");
}

TEST(ProgramStream, RedirectedToAFile) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:a\r\n");
  const std::string command =
      "cd " + dir.path() + " && timeout 60 " + BinaryPath() + " in.ans out.rpt > screen.txt < /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "screen.txt"),
            BannerStream("IN.ANS", "OUT.RPT") + " 1 \r\nWorking :\r\n 0 \r\nStripping :\r\nDone!    \r\n");
}

// Standard output redirected into the report's own file would write the
// screen's text over the report: whatever name reaches that file, the run
// is refused before anything is shown, and the file keeps what it held, not
// one byte more. A pipe loses nothing and is left alone, and so are SCRN:
// into a file and a report beside a redirected run.
TEST(ProgramStream, OutputOntoStandardOutputsOwnFile) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:a\r\nx\r\n");
  WriteFile(dir / "out.rpt", "");
  ASSERT_EQ(::symlink("out.rpt", (dir / "link.rpt").c_str()), 0);
  ASSERT_EQ(::link((dir / "out.rpt").c_str(), (dir / "hard.rpt").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "Reports").c_str(), 0755), 0);
  const std::string progress = " 1 \r\nWorking :\r\n 2 \r\nWorking :\r\n";
  struct Case {
    std::string command;
    std::string line;  // on standard error
    std::string before;
  };
  for (const Case& c : std::vector<Case>{
           {"$V in.ans /dev/stdout > out.rpt", "velshorn: /dev/stdout: File already open (55)\n", ""},
           {"$V in.ans out.rpt > out.rpt", "velshorn: out.rpt: File already open (55)\n", ""},
           {"$V in.ans out.rpt >> out.rpt", "velshorn: out.rpt: File already open (55)\n", "kept\r\n"},
           {"$V in.ans /dev/fd/1 >> out.rpt", "velshorn: /dev/fd/1: File already open (55)\n", "kept\r\n"},
           {"$V in.ans link.rpt > out.rpt", "velshorn: link.rpt: File already open (55)\n", ""},
           {"$V in.ans hard.rpt >> out.rpt", "velshorn: hard.rpt: File already open (55)\n", "kept\r\n"},
           {"$V in.ans reports/../out.rpt >> out.rpt",  // through Reports
            "velshorn: reports/../out.rpt: File already open (55)\n", "kept\r\n"},
           {"$V in.ans out.rpt >> out.rpt 2>&1", "", "kept\r\n"},  // nor the failure line
       }) {
    SCOPED_TRACE(c.command);
    WriteFile(dir / "out.rpt", c.before);
    const ProgramResult run = RunShell(c.command, dir.path());
    EXPECT_EQ(run.status, 55);
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(ReadFile(dir / "out.rpt"), c.before);
  }

  const std::string report = Header("IN.ANS", "", "") + "a\r\n";
  const ProgramResult piped = RunVelshorn({"in.ans", "/dev/stdout"}, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find(report), std::string::npos) << piped.out;

  const ProgramResult shown = RunVelshorn({"in.ans", "SCRN:"}, dir.path());
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find(Header("IN.ANS", "", "")), std::string::npos) << shown.out;  // among the rows
  EXPECT_EQ(RunShell("$V in.ans SCRN: > screen.txt", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "screen.txt"), shown.out);

  EXPECT_EQ(RunShell("$V in.ans new.rpt > other.txt", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "new.rpt"), report);
  EXPECT_EQ(ReadFile(dir / "other.txt"), BannerStream("IN.ANS", "NEW.RPT") + progress +
                                             " 1 \r\nStripping :\r\n 0 \r\nStripping :\r\nDone!    \r\n");
}

// Standard output redirected onto the input's own file would take the
// screen's text while the input is read: with >> every row is read again as
// more lines that give more rows, and the input grows while it is read.
// Whatever name reaches that file, the run is refused before anything is
// shown: the file keeps what it held, not one byte more, and no report is
// made; with standard error there too, not even the failure line. A
// file-size limit and a short deadline end such a run when it is not
// refused. A copy of a piped input, and an input beside a run redirected
// elsewhere, are left alone; so is a failure line into a log that is
// neither file.
TEST(ProgramStream, InputOntoStandardOutputsOwnFile) {
  TempDir dir;
  const std::string small = "A:a\r\nx\r\n";
  std::string blocks;  // lines over several of the host's read blocks
  while (blocks.size() < 400 * 1024) blocks += "A:answer " + std::to_string(blocks.size()) + "\r\n";
  WriteFile(dir / "in.ans", "");
  ASSERT_EQ(::symlink("in.ans", (dir / "link.ans").c_str()), 0);
  ASSERT_EQ(::link((dir / "in.ans").c_str(), (dir / "hard.ans").c_str()), 0);
  struct Case {
    std::string command;
    std::string name;  // as typed
    std::string before;
    bool appends;
  };
  for (const Case& c : std::vector<Case>{
           {"$V in.ans x.rpt >> in.ans", "in.ans", blocks, true},
           {"$V in.ans x.rpt > in.ans", "in.ans", blocks, false},
           {"$V IN.ANS x.rpt >> in.ans", "IN.ANS", small, true},
           {"$V /dev/stdout x.rpt >> in.ans", "/dev/stdout", small, true},
           {"$V link.ans x.rpt >> in.ans", "link.ans", small, true},
           {"$V in.ans x.rpt >> hard.ans", "in.ans", small, true},
           {"$V KYBD: x.rpt < in.ans >> in.ans", "KYBD:", small, true},
           {"$V in.ans x.rpt >> in.ans 2>&1", "", small, true},
       }) {
    SCOPED_TRACE(c.command);
    WriteFile(dir / "in.ans", c.before);
    const ProgramResult run = RunShell("ulimit -f 4096; exec " + c.command, dir.path(), 15);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 55);
    EXPECT_EQ(run.err, c.name.empty() ? "" : "velshorn: " + c.name + ": File already open (55)\n");
    const std::string held = ReadFile(dir / "in.ans");
    EXPECT_EQ(held.size(), c.appends ? c.before.size() : 0);
    EXPECT_TRUE(held == (c.appends ? c.before : "")) << held.substr(0, 200);
    EXPECT_FALSE(Exists(dir / "x.rpt"));
  }

  // Standard error alone into the input or the output: the run goes on as
  // usual, and a failure line that would go into either file is dropped.
  WriteFile(dir / "in.ans", small);
  WriteFile(dir / "log.txt", "");
  EXPECT_EQ(RunShell("$V in.ans nodir/x.rpt 2>> in.ans", dir.path()).status, 76);
  EXPECT_EQ(ReadFile(dir / "in.ans"), small);
  EXPECT_EQ(RunShell("$V in.ans nodir/x.rpt 2>> log.txt", dir.path()).status, 76);
  EXPECT_EQ(ReadFile(dir / "log.txt"), "velshorn: nodir/x.rpt: Path not found (76)\n");
  EXPECT_EQ(RunShell("$V in.ans x.rpt 2>> in.ans", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "x.rpt"), Header("IN.ANS", "", "") + "a\r\n");

  const std::string report = Header("IN.ANS", "", "") + "a\r\n";
  WriteFile(dir / "in.ans", small);
  EXPECT_EQ(RunShell("$V in.ans x.rpt >> screen.txt", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "x.rpt"), report);
  EXPECT_EQ(ReadFile(dir / "in.ans"), small);
  EXPECT_EQ(RunShell("cat in.ans | $V KYBD: piped.rpt > screen.txt", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "piped.rpt"), Header("KYBD:", "", "") + "a\r\n");
}

// A file named through standard error (/dev/stderr, /dev/fd/2) is the file
// standard error is open on: the report goes into it, or the input is read
// from it, and where a failure line would go into that file it is left out.
// An output that is the input that way is refused as under any other name.
TEST(ProgramStream, FileNamedThroughStandardError) {
  TempDir dir;
  const std::string small = "A:a\r\nx\r\n";
  struct Case {
    std::string command;
    int status;
    std::string file;      // the file standard error is open on
    std::string expected;  // what it holds afterwards
  };
  for (const Case& c : std::vector<Case>{
           {"$V in.ans /dev/stderr 2> rep.rpt > /dev/null", 0, "rep.rpt", Header("IN.ANS", "", "") + "a\r\n"},
           {"$V in.ans /dev/fd/2 2> rep.rpt", 0, "rep.rpt", Header("IN.ANS", "", "") + "a\r\n"},
           {"$V missing.ans /dev/stderr 2> rep.rpt", 53, "rep.rpt", ""},
           {"$V in.ans /dev/stderr 2>> in.ans", 55, "in.ans", small},
           {"$V in.ans /dev/stderr > rep.rpt 2>&1", 55, "rep.rpt", ""},
       }) {
    SCOPED_TRACE(c.command);
    WriteFile(dir / "in.ans", small);
    const ProgramResult run = RunShell(c.command, dir.path(), 30);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(ReadFile(dir / c.file), c.expected);
  }
  EXPECT_FALSE(Exists(dir / "x.rpt"));
  EXPECT_EQ(RunShell("$V /dev/stderr x.rpt 2< in.ans", dir.path(), 30).status, 0);
  EXPECT_EQ(ReadFile(dir / "x.rpt"), Header("/DEV/STDERR", "", "") + "a\r\n");
}

// With standard input and output closed, the files the program opens must
// not take their numbers, or the screen's text would go into the report.
// The text goes out when its buffer fills; inputs of a growing size make
// that happen in the second pass for one of them, whatever the buffer's size.
TEST(ProgramStream, ClosedStandardStreamsLeaveTheReportAlone) {
  TempDir dir;
  for (int lines = 100; lines <= 40000; lines = lines * 3 / 2) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string input;
    for (int i = 0; i < lines; ++i) input += "A:answer " + std::to_string(i) + "\r\n";
    WriteFile(dir / "in.ans", input);
    ASSERT_EQ(RunVelshorn({"in.ans", "expected.rpt"}, dir.path()).status, 0);
    const ProgramResult closed = RunShell("$V in.ans out.rpt <&- >&-", dir.path());
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(ReadFile(dir / "out.rpt"), ReadFile(dir / "expected.rpt"));
    const ProgramResult all_closed = RunShell("$V in.ans out.rpt <&- >&- 2>&-", dir.path());
    EXPECT_EQ(all_closed.status, 0);
    EXPECT_EQ(ReadFile(dir / "out.rpt"), ReadFile(dir / "expected.rpt"));
  }
}

// Where two texts first differ, for a message that does not print them whole.
std::string FirstDifference(const std::string& got, const std::string& expected) {
  const auto end = got.size() < expected.size() ? got.begin() + static_cast<std::ptrdiff_t>(got.size())
                                                : got.begin() + static_cast<std::ptrdiff_t>(expected.size());
  const auto at =
      static_cast<std::size_t>(std::mismatch(got.begin(), end, expected.begin()).first - got.begin());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(at);
}

// A stream of many buffers into a regular file, which takes it in larger
// writes than a pipe, holds the bytes the pipe gets: also with a report onto
// standard output among its rows, and with the failure line after all of
// them when standard error goes into the same file.
TEST(ProgramStream, LongStreamIntoAFileAsThroughAPipe) {
  TempDir dir;
  WriteFile(dir / "big.ans", AnswerFile(300000));
  // A report onto the screen device is written a byte at a time: a short one.
  std::string sparse;
  for (int i = 0; i < 300000; ++i)
    sparse += (i % 100 == 0 ? "A:answer " : "question ") + std::to_string(i) + "\r\n";
  WriteFile(dir / "sparse.ans", sparse);
  struct Case {
    std::string words;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"big.ans out.rpt", 0},
           {"sparse.ans SCRN:", 0},
           {"big.ans nodir/x.rpt", 76},  // the output is looked for after the scan
       }) {
    SCOPED_TRACE(c.words);
    const ProgramResult piped = RunShell("$V " + c.words, dir.path());
    ASSERT_EQ(piped.status, c.status);
    ASSERT_GT(piped.out.size(), std::size_t{4} << 20);
    EXPECT_EQ(RunShell("$V " + c.words + " > log.txt 2>&1", dir.path()).status, c.status);
    const std::string log = ReadFile(dir / "log.txt");
    const std::string expected = piped.out + piped.err;
    EXPECT_TRUE(log == expected) << FirstDifference(log, expected);
  }
}

// SIGTERM in the middle of a long stream into a file ends the run with the
// signal's status; the file holds the start of the stream, and the old
// report is as it was. The input's reads are held at a gate, one at a time,
// until the stream has gone out in several buffers; the signal comes while
// a read is held.
TEST(ProgramStream, SigtermDuringALongStreamIntoAFile) {
#ifndef HOST_CALL_FAULTS
  GTEST_SKIP() << "the preloaded library that holds the reads is not built alongside the sanitizers";
#else
  TempDir dir;
  WriteFile(dir / "big.ans", AnswerFile(300000));
  const ProgramResult clean = RunVelshorn({"big.ans", "out.rpt"}, dir.path());
  ASSERT_EQ(clean.status, 0);
  const std::string old_report = "an old report\r\n";
  WriteFile(dir / "out.rpt", old_report);
  ReadGate gate(dir / "gate");
  ProgramResult run;
  std::thread running([&] {
    run = RunShell(std::string("LD_PRELOAD=") + HOST_CALL_FAULTS + " " + gate.ShellSetting() +
                       " exec $V big.ans out.rpt > screen.txt",
                   dir.path());
  });
  constexpr std::uintmax_t kStreamed = 1 << 20;
  pid_t program = 0;
  const bool streamed = gate.HoldUntil([&] {
    program = program != 0 ? program : FindProgramBelow(::getpid());
    std::error_code error;
    return program != 0 && std::filesystem::file_size(dir / "screen.txt", error) >= kStreamed;
  });
  EXPECT_TRUE(streamed) << "no read was held after the stream had gone out in several buffers";
  if (streamed) ::kill(program, SIGTERM);
  gate.LetAllGo();
  running.join();
  EXPECT_EQ(run.status, 128 + SIGTERM);
  const std::string shown = ReadFile(dir / "screen.txt");
  EXPECT_GE(shown.size(), kStreamed);
  EXPECT_LT(shown.size(), clean.out.size());
  EXPECT_TRUE(clean.out.starts_with(shown)) << FirstDifference(shown, clean.out);
  EXPECT_EQ(ReadFile(dir / "out.rpt"), old_report);
#endif
}

// Each occurrence of `text` in `stream`.
std::size_t Occurrences(const std::string& stream, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = stream.find(text); at != std::string::npos; at = stream.find(text, at + 1)) ++count;
  return count;
}

// On a terminal TERM=dumb decides: no escape sequence, no control byte but
// the line ends, every byte as its glyph in UTF-8 (the report onto the screen
// device too), and progress rows at a pace a person can read, also among the
// lines of a report on the screen device, the last of each pass always among
// them. A pipe gets the exact stream.
TEST(ProgramStream, DumbTerminalGetsGlyphsAndPacedRows) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "A:line " + std::to_string(i) + "\r\n";
  WriteFile(dir / "big.ans", input);
  WriteFile(dir / "small.ans", "A:\x1b]2;x\x07\x01\r\n");
  RunOptions options;
  options.cwd = dir.path();
  options.terminal = true;
  options.env = {"TERM=dumb"};
  struct Case {
    std::vector<std::string> words;
    std::string shown;  // UTF-8, somewhere in the stream
  };
  for (const Case& c : std::vector<Case>{
           {{"big.ans", "out.rpt"}, "File Stripper  \xC2\xAB\xC2\xBB  Vers"},
           // the report's lines among the rows do not put out a row each
           {{"big.ans", "SCRN:"}, "\r\r\nline 199999\r\r\n 0 \r\r\nStripping :"},
           {{"small.ans", "SCRN:"}, "\r\r\n \r\r\nSMALL.ANS - From:"},  // 0xFF shows as a blank
           {{"small.ans", "SCRN:"}, "\xE2\x86\x90]2;x\xE2\x80\xA2\xE2\x98\xBA\r\r\n"},
           {{"small.ans", "SCRN:"}, "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"},
       }) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    options.words = c.words;
    const ProgramResult dumb = RunProgram(options);
    EXPECT_EQ(dumb.status, 0);
    EXPECT_NE(dumb.out.find(c.shown), std::string::npos) << dumb.out.substr(0, 2000);
    const auto control = std::find_if(dumb.out.begin(), dumb.out.end(), [](char byte) {
      return static_cast<unsigned char>(byte) < 0x20 && byte != '\r' && byte != '\n';
    });
    EXPECT_EQ(control, dumb.out.end()) << "a control byte at " << (control - dumb.out.begin());
    if (c.words[0] != "big.ans") continue;
    // 200000 lines: the count wraps to 3392 at the end of the scan.
    const std::size_t rows = Occurrences(dumb.out, "Working :") + Occurrences(dumb.out, "Stripping :");
    EXPECT_GE(rows, 2u);
    EXPECT_LT(rows, 300u);
    EXPECT_NE(dumb.out.find(" 3392 \r\r\nWorking :"), std::string::npos);
    EXPECT_TRUE(dumb.out.ends_with(" 0 \r\r\nStripping :\r\r\nDone!    \r\r\n")) << dumb.out.substr(0, 2000);
  }
  // Through a pipe every row and the exact bytes.
  const ProgramResult piped = RunVelshorn({"big.ans", "out.rpt"}, dir.path(), {"TERM=dumb"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(Occurrences(piped.out, "Working :"), 200000u);
  EXPECT_NE(piped.out.find("File Stripper  \xAE\xAF  Vers"), std::string::npos);
  EXPECT_NE(RunVelshorn({"small.ans", "SCRN:"}, dir.path()).out.find("\r\n\x1b]2;x\x07\x01\r\n"),
            std::string::npos);
  options.words = {"small.ans", "out.rpt"};
  options.env = {"TERM=xterm"};
  EXPECT_NE(RunProgram(options).out.find('\x1b'), std::string::npos) << "a screen";
}

}  // namespace
}  // namespace velshorn::testing

namespace velshorn::testing {
namespace {

constexpr uid_t kNobody = 65534;

// The final part of an output name is used as typed; the input and the
// directories on either path are found with letter case ignored.
TEST(Names, LetterCaseOfTheOutput) {
  TempDir dir;
  WriteFile(dir / "quiz.ans", "12/24/26 eve\r\nA:yes\r\n");
  ::mkdir((dir / "Reports").c_str(), 0777);
  WriteFile(dir / "Quiz.rpt", "the other report");
  WriteFile(dir / "Reports/Quiz.rpt", "kept too");
  const std::string report = Header("QUIZ.ANS", "12/24/26 eve", "12/24/26 eve") + "12/24/26 eve\r\nyes\r\n";
  struct Case {
    std::string output, written;
  };
  for (const Case& c : std::vector<Case>{{"quiz.rpt", "quiz.rpt"},
                                         {"REPORTS/quiz.rpt", "Reports/quiz.rpt"},
                                         {"reports\\QUIZ.RPT", "Reports/QUIZ.RPT"}}) {
    EXPECT_EQ(RunVelshorn({"QUIZ.ans", c.output}, dir.path()).status, 0) << c.output;
    EXPECT_EQ(ReadFile(dir / c.written), report) << c.output;
  }
  EXPECT_EQ(ReadFile(dir / "Quiz.rpt"), "the other report");
  EXPECT_EQ(ReadFile(dir / "Reports/Quiz.rpt"), "kept too");
}

// A directory that may be searched but not listed: an output whose
// directory needs the listing to be found is refused (75), never taken for
// missing and made beside the real one; a final part as typed needs none.
TEST(Names, UnlistableDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  WriteFile(dir / "in.ans", "A:x\r\n");
  ::chmod((dir / "in.ans").c_str(), 0644);
  ::mkdir((dir / "sealed").c_str(), 0777);
  ::mkdir((dir / "sealed/sub").c_str(), 0777);
  ::chmod((dir / "sealed/sub").c_str(), 0777);
  WriteFile(dir / "sealed/old.rpt", "kept");
  ::chmod((dir / "sealed").c_str(), 0733);  // others may search and create, not list

  const ProgramResult refused = RunVelshornAs(kNobody, {"in.ans", "sealed/SUB/out.rpt"}, dir.path());
  EXPECT_EQ(refused.status, 75);
  EXPECT_EQ(refused.err, "velshorn: sealed/SUB/out.rpt: Path/File access error (75)\n");
  EXPECT_FALSE(Exists(dir / "sealed/sub/out.rpt"));
  EXPECT_FALSE(Exists(dir / "sealed/SUB"));
  EXPECT_EQ(RunVelshornAs(kNobody, {"in.ans", "sealed/sub/out.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(RunVelshornAs(kNobody, {"in.ans", "sealed/OLD.rpt"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "sealed/old.rpt"), "kept");
  EXPECT_TRUE(Exists(dir / "sealed/OLD.rpt"));
}

// The kernel's setting, as a number; -1 when it cannot be read.
int KernelSetting(const std::string& name) {
  const std::string value = ReadFile("/proc/sys/fs/" + name);
  return value.empty() ? -1 : std::atoi(value.c_str());
}

// A file or a FIFO planted under the output's name by another user, in a
// sticky world-writable directory: where the kernel is set to refuse an
// opening that may create there (fs.protected_regular, fs.protected_fifos),
// the run fails with 75 and the planted file gets nothing, nor does a FIFO
// hold the run. The test never changes the setting; it is skipped where the
// setting is off.
TEST(Names, PlantedOutputInASharedDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another user";
  const bool regular = KernelSetting("protected_regular") >= 1;
  const bool fifos = KernelSetting("protected_fifos") >= 1;
  if (!regular && !fifos) GTEST_SKIP() << "fs.protected_regular and fs.protected_fifos are off here";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WriteFile(dir / "in.ans", "A:secret\r\n");
  ::chmod((dir / "in.ans").c_str(), 0644);
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
  ::chmod((dir / "shared").c_str(), 01777);
  WriteFile(dir / "shared/planted.rpt", "");
  ASSERT_EQ(::mkfifo((dir / "shared/planted.fifo").c_str(), 0666), 0);
  for (const char* planted : {"shared/planted.rpt", "shared/planted.fifo"}) {
    ::chmod((dir / planted).c_str(), 0666);
    ASSERT_EQ(::chown((dir / planted).c_str(), kNobody, kNobody), 0);
  }
  struct Case {
    const char* output;
    bool refused;
  };
  for (const Case& c : {Case{"shared/planted.rpt", regular}, Case{"shared/planted.fifo", fifos}}) {
    if (!c.refused) continue;
    SCOPED_TRACE(c.output);
    const ProgramResult run = RunVelshornAs(kNobody - 1, {"in.ans", c.output}, dir.path());
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.err, std::string("velshorn: ") + c.output + ": Path/File access error (75)\n");
  }
  EXPECT_EQ(ReadFile(dir / "shared/planted.rpt"), "");
}

// A blank in the input or output name would have the split cut it into
// names nobody typed: the run is refused at once, nothing is opened or made.
TEST(Names, BlankInTheFirstTwoWords) {
  TempDir dir;
  WriteFile(dir / "week", "A:not this one\r\n");
  WriteFile(dir / "2.ans", "keep");
  WriteFile(dir / "in.ans", "A:x\r\n");
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{"week 2.ans", "out.rpt"}, "velshorn: week 2.ans: Bad file name (64)\n"},
           {{"in.ans", "my report.rpt"}, "velshorn: my report.rpt: Bad file name (64)\n"},
           {{" in.ans", "out.rpt"}, "velshorn:  in.ans: Bad file name (64)\n"},
           {{"in.ans", "out.rpt "}, "velshorn: out.rpt : Bad file name (64)\n"},
       }) {
    const ProgramResult run = RunVelshorn(c.words, dir.path());
    EXPECT_EQ(run.status, 64) << c.words[0];
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out.find("Input File"), std::string::npos) << "refused before the banner";
    EXPECT_NE(run.out.find("Syntax  : VELSHORN infile outfile"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir / "2.ans"), "keep");
  for (const char* made : {"out.rpt", "my", "report.rpt", "my report.rpt", "out.rpt "}) {
    EXPECT_FALSE(Exists(dir / made)) << made;
  }
}

// More than two words: the shell made them of a pattern (velshorn *.ans),
// and the report of the first would be written over the second. The run is
// refused before anything is opened, the third word named.
TEST(Names, MoreThanTwoWords) {
  TempDir dir;
  for (const char* name : {"a.ans", "b.ans", "c.ans"}) WriteFile(dir / name, "A:x\r\n");
  struct Case {
    std::string command;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"$V *.ans", "velshorn: c.ans: Bad file name (64)\n"},
           {"$V a.ans out.rpt 'a later word'", "velshorn: a later word: Bad file name (64)\n"},
           {"$V a.ans out.rpt ''", "velshorn: Bad file name (64)\n"},
           {"$V 'week 2.ans' out.rpt x", "velshorn: x: Bad file name (64)\n"},
       }) {
    SCOPED_TRACE(c.command);
    const ProgramResult run = RunShell(c.command, dir.path());
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out.find("Input File"), std::string::npos) << "refused before the banner";
    EXPECT_NE(run.out.find("Syntax  : VELSHORN infile outfile"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "b.ans"), "A:x\r\n");
    EXPECT_FALSE(Exists(dir / "out.rpt"));
  }
}

// One line on standard error for the failure that ends a run, when that is
// not the terminal of the screen; none after a normal run.
TEST(FailureLine, ExactBytes) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:x\r\n");
  WriteFile(dir / "long.ans", "A:x\r\n" + std::string(40000, 'x') + "\r\n");
  ASSERT_EQ(::symlink("in.ans", (dir / "alias.ans").c_str()), 0);
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{"in.ans", "out.rpt"}, 0, ""},
           {{"missing.ans", "out.rpt"}, 53, "velshorn: missing.ans: File not found (53)\n"},
           {{"Missing.Ans", "out.rpt"}, 53, "velshorn: Missing.Ans: File not found (53)\n"},  // as typed
           {{}, 52, "velshorn: Bad file name or number (52)\n"},
           {{"in.ans"}, 52, "velshorn: Bad file name or number (52)\n"},
           {{"long.ans", "out.rpt"}, 5, "velshorn: long.ans: Illegal function call (5)\n"},
           {{"in.ans", "alias.ans"}, 55, "velshorn: alias.ans: File already open (55)\n"},
           {{"in.ans", "nodir/out.rpt"}, 76, "velshorn: nodir/out.rpt: Path not found (76)\n"},
           {{"in.ans", "LPT1:"}, 68, "velshorn: LPT1:: Device unavailable (68)\n"},
           {{std::string(5000, 'n'), "out.rpt"},
            64,
            "velshorn: " + std::string(5000, 'n') + ": Bad file name (64)\n"},
           {{"a\x01"
             "b\n",
             "out.rpt"},
            64,
            "velshorn: a?b?: Bad file name (64)\n"},  // one line, no controls
           {{"x\xC2\x9B"
             "2Jy.ans",
             "out.rpt"},
            53,
            "velshorn: x??2Jy.ans: File not found (53)\n"},  // CSI as a C1 control in UTF-8
           {{"r\xC3\xA9sum\xC3\xA9\x9B\xFF.ans", "out.rpt"},
            53,
            "velshorn: r\xC3\xA9sum\xC3\xA9??.ans: File not found (53)\n"},  // letters stay
       }) {
    const ProgramResult run = RunVelshorn(c.words, dir.path());
    EXPECT_EQ(run.status, c.status) << c.line;
    EXPECT_EQ(run.err, c.line);
  }
  // The line comes after everything the screen wrote.
  const ProgramResult both = RunShell("$V missing.ans out.rpt 2>&1", dir.path());
  EXPECT_TRUE(both.out.ends_with("\r\n\r\nvelshorn: missing.ans: File not found (53)\n")) << both.out;
}

// A run killed at its deadline takes along what it started: a program that
// hangs behind a shell is gone with the shell.
TEST(TestSupport, DeadlineEndsEveryProcessOfARun) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0600), 0);
  RunOptions options;
  options.program = "/bin/bash";
  // Opening a FIFO that nobody writes waits for ever.
  options.words = {"-c", "V=" + ShellQuote(BinaryPath()) + "; $V fifo.ans out.rpt & echo $! > pid.txt; wait"};
  options.cwd = dir.path();
  options.deadline_seconds = 1;
  const ProgramResult run = RunProgram(options);
  EXPECT_FALSE(run.ended);
  const pid_t program = std::atoi(ReadFile(dir / "pid.txt").c_str());
  ASSERT_GT(program, 0);
  const auto gone = [&] { return ProcessState(program) == 0 || ProcessState(program) == 'Z'; };
  EXPECT_TRUE(WaitUntil(gone, 10)) << "the program still runs";
  std::error_code error;
  if (!gone() && std::filesystem::read_symlink("/proc/" + std::to_string(program) + "/exe", error) ==
                     std::filesystem::canonical(BinaryPath(), error)) {
    ::kill(program, SIGKILL);  // nothing left behind
  }
}

// A lone --help or --version, exactly so: text on standard output, status 0,
// no screen and no run.
TEST(LoneOptions, HelpAndVersion) {
  TempDir dir;
  const ProgramResult version = RunVelshorn({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velshorn 4.3\n");
  EXPECT_EQ(version.err, "");

  const ProgramResult help = RunVelshorn({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: velshorn INFILE OUTFILE\n")) << help.out;
  for (const char* mentioned : {"KYBD:", "SCRN:", "CONS:", "velshorn(1)", "blank"}) {
    EXPECT_NE(help.out.find(mentioned), std::string::npos) << mentioned;
  }
  EXPECT_EQ(help.out.find("VELSHORN Answer File Stripper"), std::string::npos);
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  EXPECT_EQ(help.err, "");

  // Anything else is a pair of names.
  EXPECT_EQ(RunVelshorn({"--help", "out.rpt"}, dir.path()).status, 53);
  EXPECT_EQ(RunVelshorn({"--HELP"}, dir.path()).status, 53);
  EXPECT_EQ(RunVelshorn({"--version", ""}, dir.path()).status, 53);
  EXPECT_FALSE(Exists(dir / "out.rpt"));
}

TEST(LoneOptions, TextThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    const ProgramResult run = RunShell(std::string("$V ") + option + " > /dev/full", dir.path());
    EXPECT_EQ(run.status, 57) << option;
    EXPECT_EQ(run.err, "velshorn: Device I/O error (57)\n") << option;
  }

  // A file-size limit is a full disk, never the end of the program.
  for (const char* option : {"--help", "--version"}) {
    const ProgramResult run =
        RunShell(std::string("ulimit -f 0; exec $V ") + option + " > text.txt", dir.path());
    EXPECT_EQ(run.status, 61) << option;
    EXPECT_EQ(run.err, "velshorn: Disk full (61)\n") << option;
  }

  TmpfsMount disk("size=4k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  disk.Fill();
  const ProgramResult run = RunShell("$V --help > " + ShellQuote(disk / "help.txt"), dir.path());
  EXPECT_EQ(run.status, 61);
  EXPECT_EQ(run.err, "velshorn: Disk full (61)\n");
}

}  // namespace
}  // namespace velshorn::testing
