// Real faults under the built program: full disks, read-only places, a
// failure the trap cannot take. Each checks the exit status, that the input
// is untouched, and what the report then holds.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"

namespace velshorn::testing {
namespace {

constexpr uid_t kNobody = 65534;

// The report a run that meets no fault writes.
std::string FullReport(const std::string& input, const std::string& name) {
  TempDir dir;
  WriteFile(dir / name, input);
  EXPECT_EQ(RunVelshorn({name, "full.rpt"}, dir.path()).status, 0);
  return ReadFile(dir / "full.rpt");
}

// A tight limit on the address space (ulimit -v): at every limit from the
// one where the program first starts to the one where it runs through, the
// run ends with 0, 7 or 14, never an abort, also where the C++ runtime has
// no room left for an exception. Where that window lies moves with the
// libraries, so the top is found by bisection and the limits below it are
// tried a page apart until the program no longer starts (the shell's 126 or
// the loader's 127).
TEST(Faults, TightAddressSpaceLimitNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs the whole address space";
#endif
  TempDir dir;
  WriteFile(dir / "in.ans", AnswerFile(50));
  const auto run_at = [&](long kib) {
    return RunShell("ulimit -v " + std::to_string(kib) + "; exec $V in.ans out.rpt", dir.path(), 20);
  };
  long low = 256, high = 1 << 20;  // KiB: does not start; runs through
  ASSERT_EQ(run_at(high).status, 0);
  while (high - low > 4) {
    const long middle = (low + high) / 2;
    (run_at(middle).status == 0 ? high : low) = middle;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int failures = 0, not_started = 0;
  for (long kib = high - 4; kib > 256 && not_started < 16; kib -= 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scan took too long, at " << kib << " KiB";
    const ProgramResult run = run_at(kib);
    SCOPED_TRACE("ulimit -v " + std::to_string(kib) + ": " + run.err);
    EXPECT_TRUE(run.status == 0 || run.status == 7 || run.status == 14 || run.status == 126 ||
                run.status == 127)
        << "status " << run.status;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos);
    if (run.status == 7 || run.status == 14) ++failures;
    not_started = run.status == 126 || run.status == 127 ? not_started + 1 : 0;
  }
  EXPECT_GT(failures, 0) << "no limit between " << low << " and " << high << " KiB ran out of memory";
}

TEST(Faults, DiskFullWhileTheReportIsWritten) {
  TmpfsMount disk("size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempDir dir;
  const std::string input = AnswerFile(20000);  // a report of about 280 KB
  WriteFile(dir / "in.ans", input);
  const std::string full = FullReport(input, "in.ans");

  const ProgramResult run = RunVelshorn({"in.ans", disk / "out.rpt"}, dir.path());
  EXPECT_EQ(run.status, 61);
  const std::string report = ReadFile(disk / "out.rpt");
  EXPECT_GE(report.size(), 8192u);  // every block the disk took stays
  EXPECT_LT(report.size(), full.size());
  EXPECT_EQ(report, full.substr(0, report.size()));
  EXPECT_EQ(ReadFile(dir / "in.ans"), input);
  EXPECT_EQ(run.out.find("Disk full"), std::string::npos);  // trapped: only the usage screen
  EXPECT_NE(run.out.find("Syntax  : VELSHORN infile outfile"), std::string::npos);
  EXPECT_EQ(run.err, "velshorn: " + (disk / "out.rpt") + ": Disk full (61)\n");

  // The stream holds the row of every line up to the one whose write-out
  // the disk refused, and none after: find that line from the bytes each
  // line adds to the report.
  const std::size_t boundary = (report.size() / 8192 + 1) * 8192;  // the refused block's end
  std::size_t written = 0;
  for (int crlfs = 0; crlfs < 3; ++crlfs) written = full.find("\r\n", written) + 2;  // the header
  int failing = 0;
  for (std::size_t line_end = 0; written <= boundary; ++failing) {
    const std::size_t line_start = line_end;
    line_end = input.find("\r\n", line_start) + 2;
    const std::string line = input.substr(line_start, line_end - line_start);
    written += line.starts_with("A:") ? line.size() - 2 : line.size();
  }
  const std::string rows = run.out.substr(0, run.out.find("Syntax"));
  std::size_t strip_rows = 0;
  for (std::size_t at = rows.find("Stripping :"); at != std::string::npos;
       at = rows.find("Stripping :", at + 1)) {
    ++strip_rows;
  }
  EXPECT_EQ(strip_rows, static_cast<std::size_t>(failing));
  const std::size_t last_label = rows.rfind("\r\nStripping :\r\n");
  ASSERT_NE(last_label, std::string::npos);
  const std::size_t count_start = rows.rfind("\r\n", last_label - 1) + 2;
  EXPECT_EQ(rows.substr(count_start, last_label - count_start), " " + std::to_string(20000 - failing) + " ");
}

TEST(Faults, DiskFullAtTheLastWriteOutAfterATrappedFailure) {
  TmpfsMount disk("size=16k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  disk.Fill();
  TempDir dir;
  // A disk file is read twice. Between the readings it gains a line too long
  // to read: the second reading meets it after a few report lines have
  // gathered in the buffer (trapped), and the end cannot write them out.
  FileChangedBetweenReadings input(dir / "in.ans", "A:one\r\nA:two\r\n",
                                   "A:one\r\nA:two\r\n" + std::string(40000, 'x') + "\r\n");
  if (!input.available()) GTEST_SKIP() << "no fanotify permission events here";
  ProgramResult run;
  std::thread program([&] { run = RunVelshorn({"in.ans", disk / "out.rpt"}, dir.path()); });
  EXPECT_TRUE(input.Change());
  program.join();
  EXPECT_EQ(run.status, 61);
  const std::string usage_end = "Syntax  : VELSHORN infile outfile\r\n\r\n\r\n";
  const std::size_t usage = run.out.rfind(usage_end);
  ASSERT_NE(usage, std::string::npos) << run.out;
  const std::string tail = run.out.substr(usage + usage_end.size());
  EXPECT_TRUE(tail.starts_with("\r\nDisk full in module KT43     at address ")) << tail;
  EXPECT_EQ(tail.size(), std::string("\r\nDisk full in module KT43     at address 0000:0000\r\n").size());
  EXPECT_TRUE(tail.ends_with("\r\n"));
  EXPECT_EQ(tail.find("Hit any key"), std::string::npos);  // no terminal: no key wait
  EXPECT_EQ(ReadFile(disk / "out.rpt"), "");
  EXPECT_EQ(run.err, "velshorn: " + (disk / "out.rpt") + ": Disk full (61)\n");
}

// The same bytes through a FIFO are read once: both readings see them, so
// the line too long to read ends the scan, before any report exists.
TEST(Faults, FifoReadOnceFailsInTheScan) {
  TempDir dir;
  const std::string fifo = dir / "in.ans";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProgramResult run =
      RunShell("{ printf 'A:one\\r\\nA:two\\r\\n'; printf '%40000s\\r\\n' x; } > in.ans & $V in.ans out.rpt",
               dir.path());
  EXPECT_EQ(run.status, 5);
  EXPECT_FALSE(Exists(dir / "out.rpt"));
  EXPECT_EQ(run.out.find("Stripping"), std::string::npos);
  EXPECT_EQ(run.err, "velshorn: in.ans: Illegal function call (5)\n");
}

TEST(Faults, ReadOnlyFileSystem) {
  TmpfsMount disk("size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(disk / "old.rpt", "old report");
  ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  TempDir dir;
  WriteFile(dir / "in.ans", "A:x\r\n");
  EXPECT_EQ(RunVelshorn({"in.ans", disk / "new.rpt"}, dir.path()).status, 70);
  EXPECT_EQ(RunVelshorn({"in.ans", disk / "old.rpt"}, dir.path()).status, 70);
  EXPECT_EQ(ReadFile(disk / "old.rpt"), "old report");
  EXPECT_FALSE(Exists(disk / "new.rpt"));
}

TEST(Faults, AccessRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  ::mkdir((dir / "open").c_str(), 0777);
  ::chmod((dir / "open").c_str(), 0777);  // past the umask
  ::mkdir((dir / "closed").c_str(), 0755);
  WriteFile(dir / "open/in.ans", "A:x\r\n");
  WriteFile(dir / "open/locked.rpt", "keep");
  ::chmod((dir / "open/locked.rpt").c_str(), 0444);
  WriteFile(dir / "open/secret.ans", "A:x\r\n");
  ::chmod((dir / "open/secret.ans").c_str(), 0600);

  EXPECT_EQ(RunVelshornAs(kNobody, {"in.ans", "locked.rpt"}, dir / "open").status, 75);
  EXPECT_EQ(ReadFile(dir / "open/locked.rpt"), "keep");
  EXPECT_EQ(RunVelshornAs(kNobody, {"in.ans", "../closed/new.rpt"}, dir / "open").status, 75);
  EXPECT_FALSE(Exists(dir / "closed/new.rpt"));
  EXPECT_EQ(RunVelshornAs(kNobody, {"secret.ans", "out.rpt"}, dir / "open").status, 75);
  EXPECT_FALSE(Exists(dir / "open/out.rpt"));
  EXPECT_EQ(RunVelshornAs(kNobody, {"in.ans", "fine.rpt"}, dir / "open").status, 0);

  // An input that may not be written, named as the output: the same file,
  // found before any opening for writing could be refused.
  ASSERT_EQ(::symlink("locked.rpt", (dir / "open/alias.rpt").c_str()), 0);
  for (const char* output : {"locked.rpt", "./locked.rpt", "alias.rpt"}) {
    EXPECT_EQ(RunVelshornAs(kNobody, {"locked.rpt", output}, dir / "open").status, 55) << output;
    EXPECT_EQ(ReadFile(dir / "open/locked.rpt"), "keep");
  }

  // A directory that may be searched but not listed: a name that needs the
  // listing to be found is refused, not missing.
  ::mkdir((dir / "open/sealed").c_str(), 0711);
  WriteFile(dir / "open/sealed/In.Ans", "A:x\r\n");
  ::chmod((dir / "open/sealed/In.Ans").c_str(), 0644);
  EXPECT_EQ(RunVelshornAs(kNobody, {"sealed/in.ans", "found.rpt"}, dir / "open").status, 75);
  EXPECT_EQ(RunVelshornAs(kNobody, {"sealed/In.Ans", "found.rpt"}, dir / "open").status, 0);
}

TEST(Faults, DirectoriesAreRefused) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0777);
  WriteFile(dir / "in.ans", "A:x\r\n");
  const ProgramResult as_input = RunVelshorn({"sub", "out.rpt"}, dir.path());
  EXPECT_EQ(as_input.status, 75);
  EXPECT_EQ(as_input.out.find("Input File"), std::string::npos);  // refused before the banner
  EXPECT_EQ(RunVelshorn({"in.ans", "sub"}, dir.path()).status, 75);
  EXPECT_FALSE(Exists(dir / "out.rpt"));
}

// Standard output on a disk that fills in the middle of the stream: the
// stream's bytes that do not fit are dropped silently, and the run writes
// its whole report and ends with 0. The file holds the start of the stream.
TEST(Faults, DiskFullUnderTheStream) {
  TmpfsMount disk("size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempDir dir;
  const std::string input = AnswerFile(300000);  // a stream of about 6 MB
  WriteFile(dir / "in.ans", input);
  const ProgramResult piped = RunVelshorn({"in.ans", "out.rpt"}, dir.path());
  ASSERT_EQ(piped.status, 0);
  const std::string full = ReadFile(dir / "out.rpt");
  ASSERT_EQ(::unlink((dir / "out.rpt").c_str()), 0);

  const ProgramResult run = RunShell("$V in.ans out.rpt > " + ShellQuote(disk / "screen.txt"), dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(dir / "out.rpt") == full);
  const std::string shown = ReadFile(disk / "screen.txt");
  EXPECT_GT(shown.size(), 0u);
  EXPECT_LE(shown.size(), 256u * 1024);
  EXPECT_TRUE(piped.out.starts_with(shown)) << shown.size() << " bytes";
  EXPECT_EQ(ReadFile(dir / "in.ans"), input);
}

TEST(Faults, ClosedPipeOnStandardOutputIsDroppedSilently) {
  TempDir dir;
  const std::string input = AnswerFile(50000);  // far more screen text than a pipe holds
  WriteFile(dir / "in.ans", input);
  const ProgramResult shell =
      RunShell("$V in.ans out.rpt | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}", dir.path());
  ASSERT_TRUE(shell.ended);
  ASSERT_FALSE(shell.out.empty());
  EXPECT_EQ(std::atoi(shell.out.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "out.rpt"), FullReport(input, "in.ans"));
}

}  // namespace
}  // namespace velshorn::testing
