#pragma once
// Counts detached background tasks (prefetches, webhook deliveries) so that
// shutdown can wait a bounded time for them before the objects they use are
// destroyed under them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tavlo::utils {

class TaskCounter {
 public:
  void Begin() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  // Notifies under the lock: a waiter that sees the count reach zero may
  // destroy the counter at once (shutdown), and must not do so while the
  // notification is still going out.
  void End() {
    std::lock_guard lock(mu_);
    --running_;
    cv_.notify_all();
  }
  size_t Running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  // Waits until no task runs or the bound has passed; true when none runs.
  bool WaitIdle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return running_ == 0; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  size_t running_ = 0;
};

}  // namespace tavlo::utils
