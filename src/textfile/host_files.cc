#include "textfile/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host_output.h"
#include "host_retry.h"
#include "host_status.h"

namespace velshorn::textfile {

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  return FileKind::kOther;
}

void Fill(const struct stat& st, FileStatus& status) {
  status.kind = KindOf(st.st_mode);
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// Closed on every way out, also when a name cannot be stored.
using OpenDirectory = std::unique_ptr<DIR, DirectoryCloser>;

class PosixFiles final : public HostFiles {
 public:
  int Open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kWrite: flags |= O_WRONLY | O_CREAT; break;  // never O_TRUNC
    }
    // A file the program opens never takes the number of a closed standard
    // stream: the console would write its text into the report, and a
    // failure line would land in whatever file got number 2.
    const int fd = AboveStandard(RetryInterrupted([&] { return ::open(path.c_str(), flags, 0666); }));
    return fd < 0 ? -errno : fd;
  }

  int DuplicateStandard(int which) override {
    const int fd = RetryInterrupted([&] { return ::fcntl(which, F_DUPFD_CLOEXEC, 3); });
    return fd < 0 ? -errno : fd;
  }

  long Read(int fd, void* buffer, std::size_t count) override {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd, buffer, count); });
    return got < 0 ? -errno : static_cast<long>(got);
  }

  long Write(int fd, const void* buffer, std::size_t count) override {
    const ssize_t put = RetryInterrupted([&] { return ::write(fd, buffer, count); });
    return put < 0 ? -errno : static_cast<long>(put);
  }

  bool ReadyToRead(int fd) override {
    pollfd ready{fd, POLLIN, 0};
    return RetryInterrupted([&] { return ::poll(&ready, 1, 0); }) != 0;
  }

  int TruncateToZero(int fd) override {
    return RetryInterrupted([&] { return ::ftruncate(fd, 0); }) < 0 ? -errno : 0;
  }

  int LockExclusive(int fd) override {
    return RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0 ? -errno : 0;
  }

  int SeekToEnd(int fd) override {
    return RetryInterrupted([&] { return ::lseek(fd, 0, SEEK_END); }) < 0 ? -errno : 0;
  }

  int SeekToStart(int fd) override {
    return RetryInterrupted([&] { return ::lseek(fd, 0, SEEK_SET); }) < 0 ? -errno : 0;
  }

  int CreatePrivateCopy() override {
    const char* directory = PrivateCopyDirectory();
    // O_EXCL: it can never be linked into a directory, not even by its owner.
    const int fd = AboveStandard(
        RetryInterrupted([&] { return ::open(directory, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600); }));
    return fd < 0 ? -errno : fd;
  }

  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }

  // A session has one terminal at most, so a session that both name is
  // theirs alike.
  bool IsTerminalOf(int fd, int standard) override {
    if (::isatty(fd) != 1 || ::isatty(standard) != 1) return false;
    struct stat named, stream;
    if (StatusOfDescriptor(fd, named) == 0 && StatusOfDescriptor(standard, stream) == 0 &&
        named.st_rdev == stream.st_rdev) {
      return true;
    }
    pid_t named_session = 0, stream_session = 0;
    return ::ioctl(fd, TIOCGSID, &named_session) == 0 && ::ioctl(standard, TIOCGSID, &stream_session) == 0 &&
           named_session == stream_session;
  }

  // Linux releases the descriptor even when close is interrupted, so it is
  // never closed again: the number may already name another file.
  int Close(int fd) override { return ::close(fd) < 0 && errno != EINTR ? -errno : 0; }

  int StatDescriptor(int fd, FileStatus& status) override {
    struct stat st;
    if (RetryInterrupted([&] { return StatusOfDescriptor(fd, st); }) < 0) return -errno;
    Fill(st, status);
    return 0;
  }

  int StatPath(const std::string& path, FileStatus& status) override {
    struct stat st;
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &st); }) < 0) {
      status = FileStatus{};
      return -errno;
    }
    Fill(st, status);
    return 0;
  }

  int StatStandardOutput(FileStatus& status) override { return StatDescriptor(STDOUT_FILENO, status); }

  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    const OpenDirectory dir(RetryInterrupted([&] { return ::opendir(path.c_str()); }));
    if (!dir) return -errno;
    names.clear();
    for (;;) {
      const dirent* entry = RetryInterrupted([&] { return ::readdir(dir.get()); });
      if (entry == nullptr) return errno != 0 ? -errno : 0;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
  }
};

HostFiles* current = nullptr;

}  // namespace

const char* PrivateCopyDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory == nullptr || directory[0] == '\0' ? "/tmp" : directory;
}

HostFiles& RealHostFiles() {
  static PosixFiles files;
  return files;
}

HostFiles& CurrentHostFiles() { return current != nullptr ? *current : RealHostFiles(); }

void UseHostFiles(HostFiles* files) { current = files; }

}  // namespace velshorn::textfile
