/*
 * Gives tests temporary files, child processes run under a deadline, and a view of running
 * processes through /proc. RunProgram does the real work of a run: it prepares arguments,
 * environment and descriptors, forks, then loops over waitpid and poll until the child is gone and
 * its output is read. Run wraps it for RunShell, RunVelshorn and RunVelshornAs and reports a
 * missed deadline as a test failure. The other types hold a program at a chosen point, by
 * fanotify, a FIFO or gate files, and several of the waits go through WaitUntil.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velshorn::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/velshorn-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files or directories behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// Reads to the end of the stream without asking for a size, so it also serves /proc files, whose
// size is given as 0. A file that cannot be opened gives an empty string and no failure, which
// callers such as ReadProcessStat count on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string AnswerFile(int lines) {
  std::string input;
  for (int i = 0; i < lines; ++i) {
    // Entry 0 and every tenth after it is a stamp: 12 lines give stamps 0 and 10 and ten answers.
    input += (i % 10 == 0 ? "01/02/93 entry " : "A:answer ") + std::to_string(i) + "\r\n";
  }
  return input;
}

// VELSHORN_TEST_BINARY runs the tests against another build of the program.
std::string BinaryPath() {
  const char* other = std::getenv("VELSHORN_TEST_BINARY");
  return other != nullptr && other[0] != '\0' ? other : VELSHORN_BINARY;
}
std::string SourceDir() { return VELSHORN_SOURCE_DIR; }

namespace {

extern "C" char** environ;

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec is set together with the creation, because another thread may fork at any
  // moment: a write end leaked into its child would keep this run's reader from seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  return Pipe{fds[0], fds[1]};
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what `fd` has ready; false at its end.
bool Drain(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

ProgramResult RunProgram(const RunOptions& options) {
  // A program that stops reading its input must not end the test.
  static const bool pipes_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipes_ignored;
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make async-signal-safe calls.
  const std::string binary = options.program.empty() ? BinaryPath() : options.program;
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& word : options.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) settings.emplace_back(*entry);
  if (options.terminal) settings.emplace_back("TERM=xterm");
  for (const std::string& setting : options.env) {
    // The name keeps its '=', so TERM=dumb drops TERM=xterm but leaves TERMINFO alone. Each entry
    // needs an '=', as an empty prefix would match every setting.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(settings, [&](const std::string& s) { return s.starts_with(name); });
    settings.push_back(setting);
  }
  // The pointers are taken only once `settings` has stopped growing, because growth may move the
  // strings.
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int input_fd = -1;
  Pipe fed_pipe, out_pipe = MakePipe(), err_pipe = MakePipe();
  int master = -1, slave = -1;
  std::string slave_name;
  termios before{};
  if (options.terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) std::abort();
    slave_name = name;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &size);
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // kept to read the settings afterwards
    if (slave < 0 || ::tcgetattr(slave, &before) != 0) std::abort();
  } else if (options.feed_input) {
    fed_pipe = MakePipe();
  } else {
    input_fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (input_fd < 0) std::abort();
  }

  const pid_t child = ::fork();
  if (child == 0) {
    if (options.terminal) {
      ::setsid();
      // This works only after setsid: a session leader without a terminal gains one by opening it
      // without O_NOCTTY.
      const int terminal = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
      // The exit codes tell which step failed before the program ran: 124 the terminal, 126 the
      // directory, 125 the user, 127 the execve.
      if (terminal < 0) ::_exit(124);
      ::dup2(terminal, 0);
      ::dup2(terminal, 1);
    } else {
      ::dup2(options.feed_input ? fed_pipe.read : input_fd, 0);
      ::dup2(out_pipe.write, 1);
      ::setpgid(0, 0);  // a group of its own, which the deadline ends whole
    }
    ::dup2(err_pipe.write, 2);
    // An ignored signal stays ignored through execve, so the parent's SIG_IGN would otherwise
    // reach the program.
    std::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The group changes first, because a process that has given up root may no longer change it.
    // The same number serves as group and user. The chdir above still runs with the test's own
    // rights.
    if (options.uid >= 0 &&
        (::setgid(static_cast<gid_t>(options.uid)) != 0 || ::setuid(static_cast<uid_t>(options.uid)) != 0)) {
      ::_exit(125);
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (!options.terminal) ::setpgid(child, child);  // whichever of the two comes first
  // The parent gives up its copies of the child's ends: as long as it held a write end, reading
  // that pipe would never come to an end.
  CloseIfOpen(input_fd);
  CloseIfOpen(fed_pipe.read);
  CloseIfOpen(out_pipe.write);
  CloseIfOpen(err_pipe.write);
  if (options.terminal) CloseIfOpen(out_pipe.read);

  ProgramResult result;
  const auto deadline = Clock::now() + std::chrono::duration<double>(options.deadline_seconds);
  std::size_t fed = 0;
  if (options.feed_input && options.fed.empty()) CloseIfOpen(fed_pipe.write);
  // A blocking write of more than the pipe holds could deadlock: the test stuck in write, the
  // child stuck writing output that nobody reads.
  if (fed_pipe.write >= 0) ::fcntl(fed_pipe.write, F_SETFL, O_NONBLOCK);
  bool answered = false;
  bool exited = false;
  int status = 0;
  // A reference, so that closing out_pipe.read sets `shown` to -1 as well and poll then skips it.
  int& shown = options.terminal ? master : out_pipe.read;
  int open_streams = options.terminal ? 1 : 2;  // the terminal has no end while we hold it
  for (;;) {
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
    // A piped run is over when the child is reaped and both pipes have ended, so a background
    // process still holding one keeps it going. On a terminal the child's exit is enough.
    if (exited && (open_streams == 0 || options.terminal)) {
      // The rest of what it wrote is there already.
      pollfd rest[2] = {{shown, POLLIN, 0}, {err_pipe.read, POLLIN, 0}};
      // Only POLLIN keeps this going: a closed pipe reports POLLHUP at each poll, which would make
      // the loop endless.
      while (::poll(rest, 2, 0) > 0 && ((rest[0].revents & POLLIN) || (rest[1].revents & POLLIN))) {
        if (rest[0].revents & POLLIN) Drain(shown, result.out);
        if (rest[1].revents & POLLIN) Drain(err_pipe.read, result.err);
      }
      break;
    }
    if (Clock::now() >= deadline) {
      // What it was doing, for the report of the test.
      const std::string proc = "/proc/" + std::to_string(child);
      result.err += "\n[killed at the deadline in " + ReadFile(proc + "/wchan") + ", call " +
                    ReadFile(proc + "/syscall") + "]";
      // Every process of the run: a shell's child would outlive the shell.
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      result.ended = false;
      break;
    }
    pollfd ready[3] = {{shown, POLLIN, 0}, {err_pipe.read, POLLIN, 0}, {fed_pipe.write, POLLOUT, 0}};
    // Short waits, so that the end of the child is seen soon after it comes.
    if (::poll(ready, 3, 10) <= 0) {
      for (pollfd& none : ready) none.revents = 0;
    }
    // A pipe at its end with no data left reports POLLHUP without POLLIN; the read then returns 0
    // and the stream is closed.
    if (ready[0].revents & (POLLIN | POLLHUP)) {
      if (!Drain(shown, result.out) && !options.terminal) {
        CloseIfOpen(out_pipe.read);
        --open_streams;
      }
    }
    if (ready[1].revents & (POLLIN | POLLHUP)) {
      if (!Drain(err_pipe.read, result.err)) {
        CloseIfOpen(err_pipe.read);
        --open_streams;
      }
    }
    if (ready[2].revents & (POLLOUT | POLLERR)) {
      // A write may take only a part: when 65536 of 100000 bytes fit, `fed` becomes 65536 and the
      // next round offers the other 34464.
      const ssize_t put = ::write(fed_pipe.write, options.fed.data() + fed, options.fed.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) fed = options.fed.size();  // it stopped reading
      if (fed == options.fed.size()) CloseIfOpen(fed_pipe.write);
    }
    // The key goes out once. /proc is asked only after the text has shown, and it is asked about
    // the child itself, so a reader further down would not be noticed.
    if (options.terminal && !answered && !options.answer_when_shown.empty() &&
        result.out.find(options.answer_when_shown) != std::string::npos && WaitsOnStandardInput(child)) {
      answered = ::write(master, "x", 1) == 1;
    }
  }
  if (options.terminal) {
    termios after{};
    result.terminal_restored = ::tcgetattr(slave, &after) == 0 && SameSettings(before, after);
  }
  CloseIfOpen(fed_pipe.write);
  CloseIfOpen(out_pipe.read);
  CloseIfOpen(err_pipe.read);
  CloseIfOpen(master);
  CloseIfOpen(slave);
  // A run ended by SIGTERM, signal 15, gives 143, as a shell reports it.
  if (result.ended) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// Runs `words` (the program first) with standard input from /dev/null and
// collects standard output and error until it ends or the deadline kills it.
ProgramResult Run(const std::vector<std::string>& words, const std::string& cwd,
                  const std::vector<std::string>& extra_env, int uid,
                  double deadline_seconds = kRunDeadlineSeconds) {
  RunOptions options;
  options.deadline_seconds = deadline_seconds;
  options.program = words.front();
  options.words.assign(words.begin() + 1, words.end());
  options.cwd = cwd;
  options.env = extra_env;
  options.uid = uid;
  const ProgramResult result = RunProgram(options);
  if (!result.ended) ADD_FAILURE() << "killed at the deadline: " << words.back();
  return result;
}

std::vector<std::string> ProgramWords(const std::vector<std::string>& words) {
  std::vector<std::string> all{BinaryPath()};
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quoting opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramResult RunShell(const std::string& command, const std::string& cwd, double deadline_seconds) {
  return Run({"/bin/bash", "-c", "V=" + ShellQuote(BinaryPath()) + "; " + command}, cwd, {}, -1,
             deadline_seconds);
}

FileChangedBetweenReadings::FileChangedBetweenReadings(const std::string& path, const std::string& first,
                                                       std::string second)
    : second_(std::move(second)) {
  // The order matters: the mark holds every later opening of the file, so the write and the
  // writer's opening come before it.
  WriteFile(path, first);
  writer_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  gate_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (gate_ >= 0 && ::fanotify_mark(gate_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
    ::close(gate_);
    gate_ = -1;
  }
}

FileChangedBetweenReadings::~FileChangedBetweenReadings() {
  Let();
  if (gate_ >= 0) ::close(gate_);
  if (writer_ >= 0) ::close(writer_);
}

bool FileChangedBetweenReadings::Change(const std::function<void()>& while_held) {
  if (!WaitForOpening()) return false;
  Let();
  if (!WaitForOpening()) return false;
  if (while_held) while_held();
  // Overwrites from offset 0 without truncating, so a shorter second text leaves the tail of the
  // first: XY over abcdef reads XYcdef.
  const bool written =
      ::pwrite(writer_, second_.data(), second_.size(), 0) == static_cast<ssize_t>(second_.size());
  Let();
  return written;
}

bool FileChangedBetweenReadings::WaitForOpening() {
  pollfd ready{gate_, POLLIN, 0};
  if (gate_ < 0 || ::poll(&ready, 1, static_cast<int>(kRunDeadlineSeconds * 1000)) <= 0) return false;
  fanotify_event_metadata event{};
  // The buffer has room for one event, so a further opening stays queued for the next call. Let()
  // must answer this one before then, or `held_` would be overwritten.
  if (::read(gate_, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) return false;
  held_ = event.fd;
  return true;
}

void FileChangedBetweenReadings::Let() {
  if (held_ < 0) return;
  // The kernel matches the answer to the opening by the event's descriptor, so that is closed only
  // afterwards.
  fanotify_response response{held_, FAN_ALLOW};
  if (::write(gate_, &response, sizeof response) < 0) ADD_FAILURE() << "the opening was not let through";
  ::close(held_);
  held_ = -1;
}

ProgramResult RunVelshorn(const std::vector<std::string>& words, const std::string& cwd,
                          const std::vector<std::string>& extra_env) {
  return Run(ProgramWords(words), cwd, extra_env, -1);
}

ProgramResult RunVelshornAs(uid_t uid, const std::vector<std::string>& words, const std::string& cwd) {
  return Run(ProgramWords(words), cwd, {}, static_cast<int>(uid));
}

namespace {

// The test process, and what it starts from now on, get a mount namespace
// of their own (as `unshare -m` gives): a mount made there is gone with the
// process, however the test ends.
bool InPrivateMountNamespace() {
  // A new namespace copies the sharing of its mounts, so without MS_PRIVATE a tmpfs mounted here
  // could spread back to the host's. The result, good or bad, is kept for the whole process.
  static const bool made =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

}  // namespace

TmpfsMount::TmpfsMount(const std::string& options) {
  char pattern[] = "/tmp/velshorn-disk-XXXXXX";
  path_ = ::mkdtemp(pattern);
  mounted_ = InPrivateMountNamespace() && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  // Comes after the mount, because it is the root of the new tmpfs that other users must be able
  // to write in, not the directory it covers.
  if (mounted_) ::chmod(path_.c_str(), 0777);
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

void TmpfsMount::Fill() {
  const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'f');
  // Whole blocks first, then single bytes to use up what is left of the last one. Both loops end
  // only when a write is refused, so the disk needs a size limit.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // One last look, so a condition that came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

struct ProcessStat {
  char state = 0;  // 0: no such process
  pid_t parent = 0;
  pid_t group = 0;
  pid_t terminal_group = 0;  // the foreground process group of its terminal
};

ProcessStat ReadProcessStat(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is taken because the name may contain one too: from "42 (a) b) S 7 42 42 1024 42"
  // this reads state S, parent 7 and group 42.
  const std::size_t name_end = stat.rfind(')');  // the name may hold blanks
  ProcessStat fields;
  if (name_end == std::string::npos) return fields;
  char state = 0;
  int parent = 0, group = 0, session = 0, terminal = 0, terminal_group = 0;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d %d %d %d %d", &state, &parent, &group, &session,
                  &terminal, &terminal_group) != 6) {
    return fields;
  }
  fields.state = state;
  fields.parent = parent;
  fields.group = group;
  fields.terminal_group = terminal_group;
  return fields;
}

pid_t ParentOf(pid_t pid) { return ReadProcessStat(pid).parent; }

}  // namespace

pid_t FindProgramBelow(pid_t ancestor) {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::canonical(BinaryPath(), error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != binary) continue;
    const pid_t pid = std::atoi(name.c_str());
    // Climbs from parent to parent: with 102 below 101 below 100, ancestor 100 is met at the
    // second step and 102 returned. A vanished process has parent 0, which ends the climb.
    for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up)) {
      if (up == ancestor) return pid;
    }
  }
  return 0;
}

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == target) return true;
  }
  return false;
}

bool WaitsOnStandardInput(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  // The file gives the call number and then its arguments in hex: a read of descriptor 0 on x86-64
  // starts "0 0x0". A process that is not blocked shows the word "running", which fails the test.
  return call >> number >> fd && number == std::to_string(SYS_read) && fd == "0x0";
}

bool WaitsInPoll(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  if (!(call >> number)) return false;
#if defined(SYS_poll)  // arm64 has ppoll alone
  if (number == std::to_string(SYS_poll)) return true;
#endif
  return number == std::to_string(SYS_ppoll);
}

char ProcessState(pid_t pid) { return ReadProcessStat(pid).state; }

bool InTerminalForeground(pid_t pid) {
  const ProcessStat stat = ReadProcessStat(pid);
  return stat.state != 0 && stat.group > 0 && stat.group == stat.terminal_group;
}

ReadGate::ReadGate(const std::string& folder) : folder_(folder) {
  std::filesystem::create_directory(folder_);
}

ReadGate::~ReadGate() { LetAllGo(); }

std::string ReadGate::Setting() const { return "VELSHORN_READ_GATE=" + folder_; }

std::string ReadGate::ShellSetting() const { return "VELSHORN_READ_GATE=" + ShellQuote(folder_); }

bool ReadGate::HoldUntil(const std::function<bool()>& seen, const std::function<bool()>& ended) {
  for (;;) {
    // Reads are numbered from 1: held.1 is answered by go.1, then held.2 is awaited.
    const std::string held = folder_ + "/held." + std::to_string(held_ + 1);
    const bool came = WaitUntil([&] { return Exists(held) || (ended && ended()); });
    if (!came || !Exists(held)) return false;
    ++held_;
    // This read gets no go file of its own, so LetAllGo() is what releases it.
    if (seen()) return true;
    WriteFile(folder_ + "/go." + std::to_string(held_), "");
  }
}

void ReadGate::LetAllGo() { WriteFile(folder_ + "/go.all", ""); }

FifoWriter::~FifoWriter() { Close(); }

bool FifoWriter::Open(const std::string& path, double seconds) {
  Close();
  // Without a reader a non-blocking open fails at once (ENXIO), so the wait
  // has a deadline.
  WaitUntil(
      [&] {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
      },
      seconds);
  return fd_ >= 0;
}

// The descriptor stays non-blocking: a reader that stops reading fails the
// test at the deadline instead of hanging it.
void FifoWriter::Write(const std::string& bytes) {
  std::size_t done = 0;
  const bool written = WaitUntil([&] {
    const ssize_t put = fd_ < 0 ? -1 : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put > 0) done += static_cast<std::size_t>(put);
    // Ends the wait at once on an error that will not pass, such as EPIPE; the check below then
    // reports the missing bytes.
    if (put < 0 && errno != EAGAIN && errno != EINTR) return true;
    return done == bytes.size();
  });
  if (!written || done != bytes.size()) ADD_FAILURE() << "the FIFO took " << done << " of " << bytes.size();
}

void FifoWriter::Close() {
  // Closing the last writing end is what gives the reader its end of file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velshorn::testing
