// A host-file seam for tests: the real calls, with reads cut into small
// pieces and writes or closes made to fail on demand.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include "textfile/host_files.h"

namespace velshorn::textfile {

class FaultFiles : public HostFiles {
 public:
  std::size_t read_piece = 0;     // 0: reads as asked
  int read_error = 0;             // errno for every read, 0 for none
  long write_room = -1;           // bytes writes may still take; -1 unlimited
  int write_full_error = ENOSPC;  // errno once the room is used up
  int write_error = 0;            // errno for every write, 0 for none
  int close_error = 0;
  int truncate_error = 0;                // errno for every cut
  int duplicate_error = 0;               // errno for taking standard input or output
  int list_error = 0;                    // errno for listing a directory
  std::vector<std::size_t> write_sizes;  // sizes asked of each write
  std::vector<int> closed;               // descriptors in closing order
  int truncations = 0;

  int Open(const std::string& path, OpenMode mode) override { return real().Open(path, mode); }
  int DuplicateStandard(int which) override {
    return duplicate_error != 0 ? -duplicate_error : real().DuplicateStandard(which);
  }
  long Read(int fd, void* buffer, std::size_t count) override {
    if (read_error != 0) return -read_error;
    if (read_piece != 0 && count > read_piece) count = read_piece;
    return real().Read(fd, buffer, count);
  }
  long Write(int fd, const void* buffer, std::size_t count) override {
    write_sizes.push_back(count);
    if (write_error != 0) return -write_error;
    if (write_room >= 0) {
      if (write_room == 0) return -write_full_error;
      if (static_cast<long>(count) > write_room) count = static_cast<std::size_t>(write_room);
      write_room -= static_cast<long>(count);
    }
    return real().Write(fd, buffer, count);
  }
  bool ReadyToRead(int fd) override { return real().ReadyToRead(fd); }
  int TruncateToZero(int fd) override {
    ++truncations;
    return truncate_error != 0 ? -truncate_error : real().TruncateToZero(fd);
  }
  int LockExclusive(int fd) override { return real().LockExclusive(fd); }
  int SeekToEnd(int fd) override { return real().SeekToEnd(fd); }
  int SeekToStart(int fd) override { return real().SeekToStart(fd); }
  int CreatePrivateCopy() override { return real().CreatePrivateCopy(); }
  bool IsTerminal(int fd) override { return real().IsTerminal(fd); }
  bool IsTerminalOf(int fd, int standard) override { return real().IsTerminalOf(fd, standard); }
  int Close(int fd) override {
    closed.push_back(fd);
    const int result = real().Close(fd);
    return close_error != 0 ? -close_error : result;
  }
  int StatDescriptor(int fd, FileStatus& status) override { return real().StatDescriptor(fd, status); }
  int StatPath(const std::string& path, FileStatus& status) override { return real().StatPath(path, status); }
  int StatStandardOutput(FileStatus& status) override { return real().StatStandardOutput(status); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    return list_error != 0 ? -list_error : real().ListDirectory(path, names);
  }

 private:
  static HostFiles& real() { return RealHostFiles(); }
};

// Puts a fault seam in place for the life of a test.
class ScopedFaultFiles {
 public:
  ScopedFaultFiles() { UseHostFiles(&files); }
  ~ScopedFaultFiles() { UseHostFiles(nullptr); }
  FaultFiles files;
};

}  // namespace velshorn::textfile
