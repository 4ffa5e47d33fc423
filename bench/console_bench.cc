// Measures what the progress row costs per line against a loop that only
// counts, and how many bytes a run of progress updates sends to a terminal.
// Standard output is a pseudo-terminal drained as fast as it is written, or
// /dev/null for the stream mode.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "screen/output_sink.h"
#include "screen/screen_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds one in unsigned arithmetic and narrows the result, so the count wraps at 16 bits: 32767
// becomes 32768, which the cast turns into -32768, and -1 goes through 65535 and 65536 to 0.
std::int16_t Next(std::int16_t count) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + 1u);
}

double Baseline(long lines) {
  std::int16_t count = 0;
  const auto start = Clock::now();
  for (long i = 0; i < lines; ++i) {
    count = Next(count);
    // The empty assembly takes the count as an input, so the compiler must produce it on each pass
    // and cannot fold the loop away.
    asm volatile("" : : "r"(count) : "memory");
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Repeats the loop of Baseline with one call added, so that the difference between the two times
// is the cost of the row.
double Progress(long lines) {
  std::int16_t count = 0;
  const auto start = Clock::now();
  for (long i = 0; i < lines; ++i) {
    count = Next(count);
    velshorn::screen::ShowScanProgress(count);
    asm volatile("" : : "r"(count) : "memory");
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const bool stream = argc > 2 && std::strcmp(argv[2], "stream") == 0;
  // Keeps the original standard output under another descriptor before 1 is redirected; the report
  // is written there at the end and so stays out of the measured output.
  const int report = ::dup(1);

  std::atomic<std::uint64_t> drained{0};
  std::thread drain;
  if (stream) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
  } else {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ::dup2(slave, 1);
    // Without a reader the pseudo-terminal's buffer would fill and writes to descriptor 1 would
    // block, so this thread starts before the console does.
    drain = std::thread([&] {
      char buffer[65536];
      ssize_t got;
      while ((got = ::read(master, buffer, sizeof buffer)) > 0) drained += static_cast<std::uint64_t>(got);
    });
    ::setenv("TERM", "xterm", 1);
  }

  velshorn::screen::StartConsole();
  velshorn::screen::ShowBanner("BENCH.ANS", "BENCH.RPT", "4.3");
  const double base = Baseline(lines);
  const double progress = Progress(lines);
  velshorn::screen::ShowDone();
  velshorn::screen::EndConsole();
  const std::uint64_t sent = velshorn::screen::ConsoleBytesWritten();

  std::string text =
      std::string(stream ? "stream" : "terminal") + " mode, " + std::to_string(lines) + " progress updates\n";
  char line[200];
  std::snprintf(line, sizeof line, "  counting loop alone : %.2f ns per line\n",
                base / static_cast<double>(lines));
  text += line;
  // With 1,000,000 lines, a base of 1,000,000 ns and a progress time of 21,000,000 ns give 21.00
  // ns per line, 20.00 of them added.
  std::snprintf(line, sizeof line, "  with progress row   : %.2f ns per line (%.2f ns added)\n",
                progress / static_cast<double>(lines), (progress - base) / static_cast<double>(lines));
  text += line;
  std::snprintf(line, sizeof line, "  bytes to standard output: %llu\n",
                static_cast<unsigned long long>(sent));
  text += line;
  ssize_t ignored = ::write(report, text.data(), text.size());
  (void)ignored;
  // Destructors are skipped too: in terminal mode drain is still joinable, and destroying a
  // joinable std::thread calls std::terminate.
  std::_Exit(0);  // the drain thread ends with the process
}
