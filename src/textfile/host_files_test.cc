#include "textfile/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "test_support.h"

// The test program's allocations, with one made to fail on demand: the
// countdown names the allocation from now that finds no room (0: none).
namespace {
long allocations_until_failure = 0;
}

void* operator new(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The form that gives nullptr for no room is the program's too, and must
// come from the same heap that the replaced delete gives back to.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace velshorn::textfile {
namespace {

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Every allocation of a listing fails in turn: the directory is closed on
// each of those ways out, as on the normal one.
TEST(HostFiles, ListingThatRunsOutOfRoomClosesTheDirectory) {
  testing::TempDir dir;
  for (int i = 0; i < 40; ++i)
    testing::WriteFile(dir / ("an entry name too long to be short " + std::to_string(i)), "");
  const std::size_t before = OpenDescriptors();
  std::vector<std::string> names;
  bool listed = false;
  for (long failing = 1; !listed; ++failing) {
    names = {};
    allocations_until_failure = failing;
    try {
      EXPECT_EQ(RealHostFiles().ListDirectory(dir.path(), names), 0);
      listed = true;
    } catch (const std::bad_alloc&) {
    }
    allocations_until_failure = 0;
    ASSERT_EQ(OpenDescriptors(), before) << "allocation " << failing;
    ASSERT_LT(failing, 1000);
  }
  EXPECT_EQ(names.size(), 40u);
}

}  // namespace
}  // namespace velshorn::textfile
