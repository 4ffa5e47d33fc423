#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string BinaryPath() { return VELSHORN_BINARY; }
std::string SourceDir() { return VELSHORN_SOURCE_DIR; }

namespace {

// Runs `argv` in a child with standard input from /dev/null and collects
// standard output and error until it ends or the deadline kills it.
ProgramResult Run(const std::vector<std::string>& words, const std::string& cwd,
                  const std::vector<std::string>& extra_env, int uid) {
  int out_fds[2], err_fds[2];
  if (::pipe(out_fds) != 0 || ::pipe(err_fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out_fds[1], 1);
    ::dup2(err_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) ::close(fd);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
      ::_exit(125);
    for (const std::string& setting : extra_env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunDeadlineSeconds);
  pollfd streams[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      ADD_FAILURE() << "killed at the deadline: " << words.back();
      break;
    }
    if (::poll(streams, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramResult RunShell(const std::string& command, const std::string& cwd) {
  return Run({"/bin/bash", "-c", "V=" + ShellQuote(BinaryPath()) + "; " + command}, cwd, {}, -1);
}

OpenGate::OpenGate(const std::string& path) {
  fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OpenGate::~OpenGate() {
  Let();
  if (fd_ >= 0) ::close(fd_);
}

bool OpenGate::WaitForOpening() {
  Let();
  pollfd ready{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&ready, 1, static_cast<int>(kRunDeadlineSeconds * 1000)) <= 0) return false;
  fanotify_event_metadata event{};
  if (::read(fd_, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) return false;
  held_ = event.fd;
  return true;
}

void OpenGate::Let() {
  if (held_ < 0) return;
  fanotify_response response{held_, FAN_ALLOW};
  if (::write(fd_, &response, sizeof response) < 0) ADD_FAILURE() << "the gate did not open";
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

TmpfsMount::TmpfsMount(const std::string& options) {
  char pattern[] = "/tmp/velshorn-disk-XXXXXX";
  path_ = ::mkdtemp(pattern);
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (mounted_) ::chmod(path_.c_str(), 0777);
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

void TmpfsMount::Fill() {
  const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');  // the name may hold blanks
  if (name_end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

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

char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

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
    if (put < 0 && errno != EAGAIN && errno != EINTR) return true;
    return done == bytes.size();
  });
  if (!written || done != bytes.size()) ADD_FAILURE() << "the FIFO took " << done << " of " << bytes.size();
}

void FifoWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velshorn::testing
