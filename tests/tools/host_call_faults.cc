// Loaded into the program with LD_PRELOAD by the host call tests: counts the
// host calls the program makes from main on, per kind, and makes one of them
// fail. Set by the environment:
//   VELSHORN_CALL_LOG    file that gets the counts (and the fault) at exit
//   VELSHORN_FAULT_KIND  the kind of call to fail: open, read, ... (none: count only)
//   VELSHORN_FAULT_AT    which call of that kind, from 1
//   VELSHORN_FAULT_ERROR an errno name (EIO, ENOSPC, ...) or "short": the
//                        read or write takes half of what it was asked
//   VELSHORN_READ_GATE   a folder: every read of a regular file is held at a
//                        gate, making "held.N" there (N counting those reads
//                        from 1) and waiting until "go.N" or "go.all" is there
//   VELSHORN_TRACE_NAME  a file name: every opening of a path that ends in
//                        it, and every write, cut and close of what was
//                        opened so, is traced in order
// The log holds one line per kind, "count KIND N", and for a fault made,
// "fault KIND N ERROR TARGET", TARGET telling what the call was made on;
// then the trace, a line each: "trace open FLAGS" (in hex), "trace write
// COUNT" (what was asked), "trace cut", "trace close".
// It defines read and poll in place of the C library's: the fortified
// inline forms in the headers would be second definitions of them.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

enum Kind {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kFtruncate,
  kLseek,
  kFstat,
  kStat,
  kOpendir,
  kReaddir,
  kPoll,
  kFcntl,
  kTcgetattr,
  kTcsetattr,
  kIoctl,
  kFlock,
  kAlloc,
  kKinds
};

constexpr const char* kKindNames[kKinds] = {
    "open",    "read", "write", "close",     "ftruncate", "lseek", "fstat", "stat", "opendir",
    "readdir", "poll", "fcntl", "tcgetattr", "tcsetattr", "ioctl", "flock", "alloc"};

struct ErrorName {
  const char* name;
  int value;
};
constexpr ErrorName kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                                 {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM},
                                 {"EINTR", EINTR},   {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
                                 {"EPERM", EPERM},   {"EBADF", EBADF},   {"EWOULDBLOCK", EWOULDBLOCK},
                                 {"ENOLCK", ENOLCK}};

bool armed = false;  // from main on
int busy = 0;        // inside the library's own work: nothing counted
unsigned long counts[kKinds];
int fault_kind = -1;
unsigned long fault_at = 0;
int fault_error = 0;  // 0: a short count
const char* fault_error_name = "";
char fault_record[512];
bool fault_made = false;
int fault_fd = -1;             // the descriptor the failed call was made on, if any
unsigned long later_same = 0;  // calls of the same kind on it after the fault

const char* trace_name = nullptr;  // the name whose file is traced, if any
bool traced_fds[4096];             // the descriptors open on it
char trace[1 << 20];
size_t trace_length = 0;

// Whether `path` ends in the traced name, after a slash or as all of it.
bool Traced(const char* path) {
  if (trace_name == nullptr || path == nullptr) return false;
  const size_t length = std::strlen(path), name = std::strlen(trace_name);
  return length >= name && std::strcmp(path + length - name, trace_name) == 0 &&
         (length == name || path[length - name - 1] == '/');
}

bool TracedFd(int fd) { return fd >= 0 && fd < 4096 && traced_fds[fd]; }

void Trace(const char* format, unsigned long value) {
  ++busy;
  char line[64];
  const int length = std::snprintf(line, sizeof line, format, value);
  if (length > 0 && trace_length + static_cast<size_t>(length) < sizeof trace) {
    std::memcpy(trace + trace_length, line, static_cast<size_t>(length));
    trace_length += static_cast<size_t>(length);
  }
  --busy;
}

// The next definition of a call: the C library's. Looking it up may
// allocate, which is not the program's doing.
template <typename Function>
Function Real(const char* name) {
  ++busy;
  const auto function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  --busy;
  return function;
}

// Real calls for the library's own use, found once.
using OpenFunction = int (*)(const char*, int, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);
using FstatFunction = int (*)(int, struct stat*);

void Describe(int fd, char* out, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256] = "?";
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length >= 0) target[length] = '\0';
  static const FstatFunction real_fstat = Real<FstatFunction>("fstat");
  struct stat st;
  const char* type = "gone";
  if (real_fstat(fd, &st) == 0) {
    type = S_ISREG(st.st_mode)    ? "reg"
           : S_ISCHR(st.st_mode)  ? "chr"
           : S_ISFIFO(st.st_mode) ? "fifo"
           : S_ISDIR(st.st_mode)  ? "dir"
                                  : "other";
  }
  std::snprintf(out, size, "fd=%d type=%s path=%s", fd, type, target);
}

// Whether this call of `kind` (on descriptor `fd`, if any) is the one to
// fail. Counts it either way.
bool Fails(Kind kind, int fd = -1) {
  if (!armed || busy > 0) return false;
  const unsigned long n = ++counts[kind];
  if (static_cast<int>(kind) != fault_kind) return false;
  if (n == fault_at) {
    fault_fd = fd;
    return true;
  }
  if (fault_made && fd >= 0 && fd == fault_fd) ++later_same;
  return false;
}

// Records the fault with what it was made on; returns the failure result.
template <typename Result>
Result Fail(Kind kind, const char* target, Result failed) {
  ++busy;
  std::snprintf(fault_record, sizeof fault_record, "fault %s %lu %s %s\n", kKindNames[kind], fault_at,
                fault_error_name, target);
  fault_made = true;
  --busy;
  errno = fault_error;
  return failed;
}

const char* FdTarget(int fd) {
  static char text[320];
  ++busy;
  Describe(fd, text, sizeof text);
  --busy;
  return text;
}

void WriteLog() {
  const char* path = std::getenv("VELSHORN_CALL_LOG");
  if (path == nullptr) return;
  ++busy;
  static const OpenFunction real_open = Real<OpenFunction>("open");
  static const WriteFunction real_write = Real<WriteFunction>("write");
  static const CloseFunction real_close = Real<CloseFunction>("close");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[128];
    for (int kind = 0; kind < kKinds; ++kind) {
      const int length = std::snprintf(line, sizeof line, "count %s %lu\n", kKindNames[kind], counts[kind]);
      if (real_write(fd, line, static_cast<size_t>(length)) < 0) break;
    }
    if (fault_made) {
      const int length = std::snprintf(line, sizeof line, "later %lu\n", later_same);
      if (real_write(fd, fault_record, std::strlen(fault_record)) < 0 ||
          real_write(fd, line, static_cast<size_t>(length)) < 0) {
        // nothing more to do: the test sees the record is missing
      }
    }
    if (trace_length > 0 && real_write(fd, trace, trace_length) < 0) {
      // the test sees the trace is missing
    }
    real_close(fd);
  }
  --busy;
}

using MainFunction = int (*)(int, char**, char**);
MainFunction real_main = nullptr;

int ArmedMain(int argc, char** argv, char** environment) {
  std::atexit(WriteLog);
  armed = true;
  return real_main(argc, argv, environment);
}

void ReadSettings() {
  const char* kind = std::getenv("VELSHORN_FAULT_KIND");
  const char* at = std::getenv("VELSHORN_FAULT_AT");
  const char* error = std::getenv("VELSHORN_FAULT_ERROR");
  if (kind == nullptr || at == nullptr || error == nullptr) return;
  for (int k = 0; k < kKinds; ++k) {
    if (std::strcmp(kind, kKindNames[k]) == 0) fault_kind = k;
  }
  fault_at = std::strtoul(at, nullptr, 10);
  fault_error_name = error;
  for (const ErrorName& e : kErrors) {
    if (std::strcmp(error, e.name) == 0) fault_error = e.value;
  }
  if (fault_error == 0 && std::strcmp(error, "short") != 0) fault_kind = -1;  // unknown: count only
}

void ReadTraceName() {
  const char* name = std::getenv("VELSHORN_TRACE_NAME");
  if (name != nullptr && name[0] != '\0') trace_name = name;
}

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int OpenCall(bool at, int directory, const char* path, int flags, mode_t mode) {
  if (Fails(kOpen)) {
    static char target[320];
    const char* use = (flags & O_TMPFILE) == O_TMPFILE  ? "copy"
                      : (flags & O_ACCMODE) == O_RDONLY ? "read"
                                                        : "write";
    std::snprintf(target, sizeof target, "path=%s mode=%s", path, use);
    return Fail(kOpen, target, -1);
  }
  if (!at) {
    using Open = int (*)(const char*, int, ...);
    static const Open real_open = Real<Open>("open");
    return real_open(path, flags, mode);
  }
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real_openat = Real<OpenAt>("openat");
  return real_openat(directory, path, flags, mode);
}

// Opens for real, tracing an opening of the traced name.
int TracedOpen(bool at, int directory, const char* path, int flags, mode_t mode) {
  const int fd = OpenCall(at, directory, path, flags, mode);
  if (armed && busy == 0 && Traced(path)) {
    Trace("trace open 0x%lx\n", static_cast<unsigned long>(flags));
    if (fd >= 0 && fd < 4096) traced_fds[fd] = true;
  }
  return fd;
}

ssize_t Shortened(size_t count) { return static_cast<ssize_t>(count > 1 ? count / 2 : count); }

}  // namespace

extern "C" {

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  using Start = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
  static const Start real_start = Real<Start>("__libc_start_main");
  ReadSettings();
  ReadTraceName();
  real_main = main;
  return real_start(ArmedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return TracedOpen(false, -1, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return TracedOpen(false, -1, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return TracedOpen(true, directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return TracedOpen(true, directory, path, flags, mode);
}

namespace {

// Holds a read at the gate in `folder`: says so with "held.N", then waits
// for "go.N" or "go.all".
void PassReadGate(const char* folder) {
  static unsigned long reads = 0;
  static const OpenFunction real_open = Real<OpenFunction>("open");
  static const CloseFunction real_close = Real<CloseFunction>("close");
  ++busy;
  ++reads;
  char held[4096], go[4096], all[4096];
  std::snprintf(held, sizeof held, "%s/held.%lu", folder, reads);
  std::snprintf(go, sizeof go, "%s/go.%lu", folder, reads);
  std::snprintf(all, sizeof all, "%s/go.all", folder);
  const int fd = real_open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) real_close(fd);
  const timespec pause{0, 1000000};
  while (::access(go, F_OK) != 0 && ::access(all, F_OK) != 0) ::nanosleep(&pause, nullptr);
  --busy;
}

}  // namespace

ssize_t read(int fd, void* buffer, size_t count) {
  static const ReadFunction real_read = Real<ReadFunction>("read");
  static const char* const gate = std::getenv("VELSHORN_READ_GATE");
  if (gate != nullptr && armed && busy == 0) {
    static const FstatFunction real_fstat = Real<FstatFunction>("fstat");
    struct stat st;
    if (real_fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) PassReadGate(gate);
  }
  if (Fails(kRead, fd)) {
    const char* target = FdTarget(fd);
    if (fault_error == 0) {
      Fail(kRead, target, 0);
      return real_read(fd, buffer, static_cast<size_t>(Shortened(count)));
    }
    return Fail(kRead, target, static_cast<ssize_t>(-1));
  }
  return real_read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const WriteFunction real_write = Real<WriteFunction>("write");
  if (armed && busy == 0 && TracedFd(fd)) Trace("trace write %lu\n", count);
  if (Fails(kWrite, fd)) {
    const char* target = FdTarget(fd);
    if (fault_error == 0) {
      Fail(kWrite, target, 0);
      return real_write(fd, buffer, static_cast<size_t>(Shortened(count)));
    }
    return Fail(kWrite, target, static_cast<ssize_t>(-1));
  }
  return real_write(fd, buffer, count);
}

// As on Linux, the descriptor is gone whatever close reports.
int close(int fd) {
  static const CloseFunction real_close = Real<CloseFunction>("close");
  if (armed && busy == 0 && TracedFd(fd)) {
    Trace("trace close\n", 0);
    traced_fds[fd] = false;
  }
  if (Fails(kClose, fd)) {
    const char* target = FdTarget(fd);
    real_close(fd);
    return Fail(kClose, target, -1);
  }
  return real_close(fd);
}

int ftruncate(int fd, off_t length) {
  using Function = int (*)(int, off_t);
  static const Function real_ftruncate = Real<Function>("ftruncate");
  if (armed && busy == 0 && TracedFd(fd)) Trace("trace cut\n", 0);
  if (Fails(kFtruncate, fd)) return Fail(kFtruncate, FdTarget(fd), -1);
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

off_t lseek(int fd, off_t offset, int whence) {
  using Function = off_t (*)(int, off_t, int);
  static const Function real_lseek = Real<Function>("lseek");
  if (Fails(kLseek, fd)) return Fail(kLseek, FdTarget(fd), static_cast<off_t>(-1));
  return real_lseek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int fstat(int fd, struct stat* status) {
  static const FstatFunction real_fstat = Real<FstatFunction>("fstat");
  if (Fails(kFstat, fd)) return Fail(kFstat, FdTarget(fd), -1);
  return real_fstat(fd, status);
}

// On this host struct stat64 is struct stat.
int fstat64(int fd, struct stat64* status) { return fstat(fd, reinterpret_cast<struct stat*>(status)); }

// The status of a descriptor asked for by an empty path is an fstat.
int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
  using Function = int (*)(int, const char*, struct stat*, int);
  static const Function real_fstatat = Real<Function>("fstatat");
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && Fails(kFstat, dirfd)) {
    return Fail(kFstat, FdTarget(dirfd), -1);
  }
  return real_fstatat(dirfd, path, status, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* status, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(status), flags);
}

int stat(const char* path, struct stat* status) {
  using Function = int (*)(const char*, struct stat*);
  static const Function real_stat = Real<Function>("stat");
  if (Fails(kStat)) {
    static char target[320];
    std::snprintf(target, sizeof target, "path=%s", path);
    return Fail(kStat, target, -1);
  }
  return real_stat(path, status);
}

int stat64(const char* path, struct stat64* status) {
  return stat(path, reinterpret_cast<struct stat*>(status));
}

DIR* opendir(const char* path) {
  using Function = DIR* (*)(const char*);
  static const Function real_opendir = Real<Function>("opendir");
  if (Fails(kOpendir)) {
    static char target[320];
    std::snprintf(target, sizeof target, "path=%s", path);
    return Fail(kOpendir, target, static_cast<DIR*>(nullptr));
  }
  return real_opendir(path);
}

dirent* readdir(DIR* directory) {
  using Function = dirent* (*)(DIR*);
  static const Function real_readdir = Real<Function>("readdir");
  if (Fails(kReaddir)) return Fail(kReaddir, FdTarget(::dirfd(directory)), static_cast<dirent*>(nullptr));
  return real_readdir(directory);
}

dirent64* readdir64(DIR* directory) {
  using Function = dirent64* (*)(DIR*);
  static const Function real_readdir64 = Real<Function>("readdir64");
  if (Fails(kReaddir)) return Fail(kReaddir, FdTarget(::dirfd(directory)), static_cast<dirent64*>(nullptr));
  return real_readdir64(directory);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  using Function = int (*)(pollfd*, nfds_t, int);
  static const Function real_poll = Real<Function>("poll");
  if (Fails(kPoll)) return Fail(kPoll, count > 0 ? FdTarget(fds[0].fd) : "none", -1);
  return real_poll(fds, count, timeout);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  using Function = int (*)(int, int, ...);
  static const Function real_fcntl = Real<Function>("fcntl");
  if (Fails(kFcntl, fd)) return Fail(kFcntl, FdTarget(fd), -1);
  const int result = real_fcntl(fd, command, argument);
  // A copy of a traced descriptor is traced too.
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && TracedFd(fd) && result >= 0 && result < 4096) {
    traced_fds[result] = true;
  }
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return fcntl(fd, command, argument);
}

int tcgetattr(int fd, termios* settings) {
  using Function = int (*)(int, termios*);
  static const Function real_tcgetattr = Real<Function>("tcgetattr");
  if (Fails(kTcgetattr, fd)) return Fail(kTcgetattr, FdTarget(fd), -1);
  return real_tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const termios* settings) {
  using Function = int (*)(int, int, const termios*);
  static const Function real_tcsetattr = Real<Function>("tcsetattr");
  if (Fails(kTcsetattr, fd)) return Fail(kTcsetattr, FdTarget(fd), -1);
  return real_tcsetattr(fd, when, settings);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  using Function = int (*)(int, unsigned long, ...);
  static const Function real_ioctl = Real<Function>("ioctl");
  if (Fails(kIoctl, fd)) return Fail(kIoctl, FdTarget(fd), -1);
  return real_ioctl(fd, request, argument);
}

// The C library names a call and a struct so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) {
  using Function = int (*)(int, int);
  static const Function real_flock = Real<Function>("flock");
  if (Fails(kFlock, fd)) return Fail(kFlock, FdTarget(fd), -1);
  return real_flock(fd, operation);
}
#pragma GCC diagnostic pop

// Allocation: operator new comes here too.
void* malloc(size_t size) {
  if (Fails(kAlloc)) return Fail(kAlloc, "malloc", static_cast<void*>(nullptr));
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Fails(kAlloc)) return Fail(kAlloc, "calloc", static_cast<void*>(nullptr));
  return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
  if (Fails(kAlloc)) return Fail(kAlloc, "realloc", static_cast<void*>(nullptr));
  return __libc_realloc(memory, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (Fails(kAlloc)) return Fail(kAlloc, "aligned_alloc", static_cast<void*>(nullptr));
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
  if (Fails(kAlloc)) return Fail(kAlloc, "posix_memalign", ENOMEM);
  *memory = __libc_memalign(alignment, size);
  return *memory == nullptr ? ENOMEM : 0;
}

}  // extern "C"
