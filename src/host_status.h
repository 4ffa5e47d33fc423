// The status of an open descriptor.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

namespace velshorn {

// What fstat gives, asked for with an empty path of the program's own: the
// C library's fstat hands the kernel an empty string from its own read-only
// data, which a short run otherwise never touches, so that one byte costs a
// 64 KiB window of resident memory.
inline int StatusOfDescriptor(int fd, struct stat& status) {
  return ::fstatat(fd, "", &status, AT_EMPTY_PATH);
}

}  // namespace velshorn
