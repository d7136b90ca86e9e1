#pragma once
// Memory the C library keeps after the image work frees it. Each slide frees
// megabytes of pixels; the allocator keeps them in its arenas for the next
// slide, which is quick but leaves the process holding several times what it
// uses after a burst of displays. A trim gives the free pages back, at a cost
// that grows with what it returns, so it runs only once a lot is held.
#include <chrono>
#include <cstddef>

namespace tavlo::utils {

// Resident memory beyond what is in use (and beyond what stayed after the
// last trim) that the allocator may hold before a trim returns it.
inline constexpr size_t kFreeMemoryKept = size_t{16} << 20;
// The fewest time between two looks at the allocator: a look walks its arenas.
inline constexpr std::chrono::milliseconds kTrimLookInterval{500};

struct TrimCounts {
  size_t looks = 0, trims = 0;
  double look_ms = 0, trim_ms = 0;  // processor time
  size_t returned = 0;              // resident bytes the trims gave back
};

// Returns the allocator's free pages to the system when it holds more than
// kFreeMemoryKept of them; looks at most every kTrimLookInterval, one thread
// at a time. Safe from any thread; the slide builders call it after each slide.
void ReturnFreedMemory();
// What the looks and trims did so far (benchmarks).
TrimCounts TrimCountsSoFar();

}  // namespace tavlo::utils
