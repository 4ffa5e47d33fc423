// The narrow seam between the text-file service and the host's file calls.
// Every call returns a negative errno on failure, so the rules above it see
// plain numbers; tests put a faulty implementation behind it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velshorn::textfile {

enum class FileKind { kMissing, kRegular, kDirectory, kCharacterDevice, kOther };

struct FileStatus {
  FileKind kind = FileKind::kMissing;
  dev_t device = 0;
  ino_t inode = 0;
  std::size_t size = 0;  // bytes of a regular file when it was looked at
};

// kWrite opens an existing file without cutting it, or makes it. It always
// asks to create (O_CREAT), so that the kernel's protections for shared
// directories (protected_regular, protected_fifos) can refuse a file or FIFO
// that another user planted in a sticky world-writable directory.
enum class OpenMode { kRead, kWrite };

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // Returns a descriptor, or -errno.
  virtual int Open(const std::string& path, OpenMode mode) = 0;
  // Duplicates standard input (0) or output (1) so the channel can close it.
  virtual int DuplicateStandard(int which) = 0;
  virtual long Read(int fd, void* buffer, std::size_t count) = 0;
  // Whether a read would return at once (data, end or error) rather than wait.
  virtual bool ReadyToRead(int fd) = 0;
  virtual long Write(int fd, const void* buffer, std::size_t count) = 0;
  virtual int TruncateToZero(int fd) = 0;
  // An exclusive lock on the open file (flock), not waiting: 0, -EWOULDBLOCK
  // when another opening holds one, or another -errno.
  virtual int LockExclusive(int fd) = 0;
  virtual int SeekToEnd(int fd) = 0;
  virtual int SeekToStart(int fd) = 0;
  // A new unnamed file for reading and writing, in $TMPDIR (else /tmp),
  // never visible by name, never given one, and gone with its last
  // descriptor. Returns a descriptor, or -errno.
  virtual int CreatePrivateCopy() = 0;
  virtual bool IsTerminal(int fd) = 0;
  // Whether `fd` is the very terminal that standard stream `standard` (0
  // or 1) is: the same device, or the same session's terminal (/dev/tty
  // names it by a device of its own).
  virtual bool IsTerminalOf(int fd, int standard) = 0;
  virtual int Close(int fd) = 0;
  // Fills status; returns 0 or -errno (a missing file gives -ENOENT).
  virtual int StatDescriptor(int fd, FileStatus& status) = 0;
  virtual int StatPath(const std::string& path, FileStatus& status) = 0;
  // What standard output is, as StatDescriptor tells it (-EBADF when closed).
  virtual int StatStandardOutput(FileStatus& status) = 0;
  // The entry names of a directory, without "." and "..".
  virtual int ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
};

// Where the private copy of an input is made: $TMPDIR, else /tmp.
const char* PrivateCopyDirectory();

HostFiles& RealHostFiles();

// The implementation the service uses; tests swap it and put it back.
HostFiles& CurrentHostFiles();
void UseHostFiles(HostFiles* files);  // nullptr restores the real one

}  // namespace velshorn::textfile
