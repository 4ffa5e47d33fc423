// Host files held in memory, for the fuzz targets: one input file served
// in pieces of chosen sizes, and every write collected.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "textfile/host_files.h"

namespace velshorn::fuzzing {

// Only the name "in" can be read; a file opened in another mode, under whatever name, shares the
// one `written` string. Failures are returned as negative errno values.
class MemoryFiles : public textfile::HostFiles {
 public:
  std::string input;
  std::vector<std::size_t> pieces;  // sizes of successive reads, cycled; empty: as asked
  std::string written;

  // Opening for reading rewinds the input and restarts the cycle of pieces, so repeated passes
  // over one object see the same reads. Opening in another mode drops what was written before.
  int Open(const std::string& path, textfile::OpenMode mode) override {
    if (mode == textfile::OpenMode::kRead) {
      if (path != "in") return -ENOENT;
      offset_ = 0;
      piece_ = 0;
      return kInput;
    }
    written.clear();
    return kOutput;
  }
  int DuplicateStandard(int) override { return -EBADF; }
  // Gives the smallest of the count asked for, the next piece and what is left. With pieces 3 and
  // 5, ten bytes of input and requests for 8, the reads return 3, 5, 2 and then 0, which means the
  // end. A piece must therefore be at least 1, or it would look like the end too.
  long Read(int, void* buffer, std::size_t count) override {
    if (!pieces.empty()) {
      const std::size_t piece = pieces[piece_++ % pieces.size()];
      if (piece < count) count = piece;
    }
    // offset_ grows only by counts capped here, so the subtraction cannot wrap as long as the
    // input is not shortened during a pass.
    if (count > input.size() - offset_) count = input.size() - offset_;
    std::memcpy(buffer, input.data() + offset_, count);
    offset_ += count;
    return static_cast<long>(count);
  }
  bool ReadyToRead(int) override { return true; }
  long Write(int, const void* buffer, std::size_t count) override {
    written.append(static_cast<const char*>(buffer), count);
    return static_cast<long>(count);
  }
  int TruncateToZero(int) override {
    written.clear();
    return 0;
  }
  int SeekToEnd(int) override { return 0; }
  int SeekToStart(int) override { return 0; }
  int CreatePrivateCopy() override { return -EOPNOTSUPP; }  // the input is a regular file
  bool IsTerminal(int) override { return false; }
  bool IsTerminalOf(int, int) override { return false; }
  int Close(int) override { return 0; }
  // The descriptor number serves as the inode, so input and output count as two different files on
  // one device.
  int StatDescriptor(int fd, textfile::FileStatus& status) override {
    status.kind = textfile::FileKind::kRegular;
    status.device = 1;
    status.inode = static_cast<ino_t>(fd);
    status.size = fd == kInput ? input.size() : written.size();
    return 0;
  }
  int StatPath(const std::string& path, textfile::FileStatus& status) override {
    if (path != "in") return -ENOENT;
    return StatDescriptor(kInput, status);
  }
  int StatStandardOutput(textfile::FileStatus&) override { return -EBADF; }  // as if closed
  int LockExclusive(int) override { return 0; }
  int ListDirectory(const std::string&, std::vector<std::string>& names) override {
    names = {"in"};
    return 0;
  }

 private:
  static constexpr int kInput = 100;
  static constexpr int kOutput = 101;
  std::size_t offset_ = 0;
  std::size_t piece_ = 0;
};

}  // namespace velshorn::fuzzing
