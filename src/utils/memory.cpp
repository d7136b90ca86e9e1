#include "utils/memory.hpp"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tavlo::utils {
namespace {

struct State {
  std::atomic<int64_t> next_look{0};
  std::mutex mu;  // the look itself and the counts
  size_t held_after_trim = 0;
  TrimCounts counts;
};

State& state() {
  static State s;
  return s;
}

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
  std::fclose(f);
  return read ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Resident memory beyond what the allocator has handed out: its free pages,
// and the code, stacks and caches that are not the allocator's.
size_t heldBeyondUse() {
  const struct mallinfo2 info = mallinfo2();
  const size_t used = info.uordblks + info.hblkhd, resident = residentBytes();
  return resident > used ? resident - used : 0;
}

}  // namespace

void ReturnFreedMemory() {
  State& s = state();
  const int64_t now = steadyMs();
  int64_t due = s.next_look.load(std::memory_order_relaxed);
  if (now < due || !s.next_look.compare_exchange_strong(due, now + kTrimLookInterval.count())) return;
  std::lock_guard lock(s.mu);
  const double start = threadCpuMs();
  const size_t held = heldBeyondUse();
  // What stays after a trim (code, stacks, caches, pages a trim cannot free)
  // is not counted against the bound.
  const bool trim = held > s.held_after_trim + kFreeMemoryKept;
  const double looked = threadCpuMs();
  ++s.counts.looks;
  s.counts.look_ms += looked - start;
  if (!trim) return;
  malloc_trim(0);
  s.held_after_trim = heldBeyondUse();
  ++s.counts.trims;
  s.counts.trim_ms += threadCpuMs() - looked;
  if (held > s.held_after_trim) s.counts.returned += held - s.held_after_trim;
}

TrimCounts TrimCountsSoFar() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.counts;
}

}  // namespace tavlo::utils
