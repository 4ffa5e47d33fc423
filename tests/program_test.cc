// The built program on real files: exit statuses, what it creates, and the
// report byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// On a terminal TERM=dumb alone decides: the run goes as to a file.
TEST(ProgramStream, DumbTerminalGetsNoEscapes) {
  TempDir dir;
  WriteFile(dir / "in.ans", "A:a\r\n");
  RunOptions options;
  options.words = {"in.ans", "out.rpt"};
  options.cwd = dir.path();
  options.terminal = true;
  options.env = {"TERM=dumb"};
  const ProgramResult dumb = RunProgram(options);
  EXPECT_EQ(dumb.status, 0);
  EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
  EXPECT_NE(dumb.out.find("Done!"), std::string::npos);
  options.env = {"TERM=xterm"};
  const ProgramResult screen = RunProgram(options);
  EXPECT_EQ(screen.status, 0);
  EXPECT_NE(screen.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace velshorn::testing
