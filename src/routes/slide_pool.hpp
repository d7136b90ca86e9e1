#pragma once
// The slide builders of the process: a fixed set of threads that build every
// slide, for a request that waits for it and in advance (prefetch), so that
// the threads and the decoded pictures alive at once stay the same whether
// two displays or two hundred ask.
//
// A build someone waits for goes ahead of every prefetch. Each page and
// device has at most one prefetch waiting or running; a request that misses
// the view cache while its device's prefetch is under way waits for that one
// (moved ahead of the other prefetches) instead of building a second slide.
//
//   auto view = SlidePool::Shared().Build([&] { return generateViewData(...); });
//   SlidePool::Shared().Prefetch(key, [=] { ... ViewCache::Shared().Append(...); });
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/view_data.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

class SlidePool {
 public:
  using SlideJob = std::function<Result<common::ViewData>()>;
  using Task = std::function<void()>;

  // How many builds and prefetches may wait for a builder. A build past it
  // fails at once and a prefetch is dropped: the displays ask again, and a
  // queue that only grows would answer every one of them too late.
  static constexpr size_t kMaxWaiting = 512;
  // About one builder per core: a build is decoding, scaling and encoding,
  // bound by the processor; more builders would only share the cores and
  // hold more pictures at once.
  static size_t DefaultBuilders();

  explicit SlidePool(size_t builders = DefaultBuilders(), size_t max_waiting = kMaxWaiting);
  // Builds still waiting fail; running ones are finished and their threads joined.
  ~SlidePool();
  SlidePool(const SlidePool&) = delete;
  SlidePool& operator=(const SlidePool&) = delete;

  // The pool of the process, made on first use.
  static SlidePool& Shared();

  // Builds a slide for a caller that waits for it, ahead of every prefetch.
  // Called on a builder itself (a build inside a build), it runs right there.
  Result<common::ViewData> Build(SlideJob build);

  // Runs the task in the background for the key (one page and device) unless
  // a prefetch of that key waits or runs already, or the queue is full; the
  // task puts its slide where it belongs. True when it was queued.
  bool Prefetch(const std::string& key, Task task);

  // Waits for the prefetch of the key to end, moving it ahead of the other
  // prefetches when it has not started; false at once when there is none.
  bool AwaitPrefetch(const std::string& key);

  size_t Builders() const { return threads_.size(); }
  // Prefetches waiting or running; builds and prefetches waiting for a builder.
  size_t Prefetches() const;
  size_t Waiting() const;
  // Of those waiting, the ones someone waits for (builds, awaited prefetches).
  size_t WaitedFor() const;
  // Waits until nothing waits or runs, at most the bound; true when idle.
  bool WaitIdle(std::chrono::milliseconds bound) const;

 private:
  struct Job {
    Task run;
    std::string key;  // a prefetch's; empty for a build
    enum class State { Waiting, Running, Done } state = State::Waiting;
  };
  using JobPtr = std::shared_ptr<Job>;

  void work();
  size_t waitingLocked() const { return urgent_.size() + background_.size(); }

  mutable std::mutex mu_;
  std::condition_variable wake_;          // builders: a job came, or the pool ends
  mutable std::condition_variable done_;  // waiters: a job ended
  std::deque<JobPtr> urgent_;             // builds, and prefetches someone waits for
  std::deque<JobPtr> background_;         // prefetches
  std::unordered_map<std::string, JobPtr> prefetches_;
  size_t running_ = 0;
  bool idle_look_due_ = false;  // the pool went idle since its last look at the freed memory
  size_t max_waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavlo::routes
