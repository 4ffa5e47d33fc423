// A host call that a signal interrupts is made again, whichever call it is.
#pragma once

#include <cerrno>

namespace velshorn {

inline bool CallFailed(long result) { return result < 0; }
inline bool CallFailed(const void* result) { return result == nullptr; }

// Runs `call` until it gives anything but an EINTR failure. errno is cleared
// first, so that calls which report an end and a failure alike (readdir
// giving nullptr) can tell the two apart.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    errno = 0;
    auto result = call();
    if (!CallFailed(result) || errno != EINTR) return result;
  }
}

}  // namespace velshorn
