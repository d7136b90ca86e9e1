#include "utils/memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tavlo::utils {
namespace {

size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  EXPECT_EQ(std::fscanf(f, "%lu %lu", &size, &resident), 2);
  std::fclose(f);
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Frees seven blocks of every eight of `bytes` written in 64 KB blocks: the
// holes stay in the allocator's heap, which cannot shrink past the blocks kept.
std::vector<std::unique_ptr<char[]>> leaveHoles(size_t bytes) {
  constexpr size_t kBlock = 64 << 10;
  std::vector<std::unique_ptr<char[]>> blocks(bytes / kBlock);
  for (auto& b : blocks) {
    b.reset(new char[kBlock]);
    std::memset(b.get(), 1, kBlock);
  }
  std::vector<std::unique_ptr<char[]>> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % 8 == 7) kept.push_back(std::move(blocks[i]));
  }
  return kept;
}

void nextLook() { std::this_thread::sleep_for(kTrimLookInterval + std::chrono::milliseconds(50)); }

TEST(ReturnFreedMemory, GivesBackFreePagesOnlyOnceALotIsHeldAndLooksAtMostEveryInterval) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator replaces the C library's, whose free pages this gives back";
#endif
  nextLook();
  ReturnFreedMemory();  // a first look sets what stays after a trim
  const TrimCounts start = TrimCountsSoFar();
  ReturnFreedMemory();
  EXPECT_EQ(TrimCountsSoFar().looks, start.looks) << "no second look within the interval";

  // Less than the bound: a look, no trim.
  auto few = leaveHoles(kFreeMemoryKept / 4);
  nextLook();
  ReturnFreedMemory();
  EXPECT_EQ(TrimCountsSoFar().looks, start.looks + 1);
  EXPECT_EQ(TrimCountsSoFar().trims, start.trims);

  // Well past it: the pages go back.
  auto many = leaveHoles(4 * kFreeMemoryKept);
  const size_t before = residentBytes();
  nextLook();
  ReturnFreedMemory();
  const TrimCounts after = TrimCountsSoFar();
  EXPECT_EQ(after.trims, start.trims + 1);
  EXPECT_LT(residentBytes() + 2 * kFreeMemoryKept, before) << "resident before: " << before;
  EXPECT_GT(after.returned, start.returned + 2 * kFreeMemoryKept);
}

}  // namespace
}  // namespace tavlo::utils
