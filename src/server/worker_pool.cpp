/*
 * Hands queued connections, in arrival order, to a fixed set of threads that share the queue and
 * the stop flag under one mutex.
 */
#include "server/worker_pool.hpp"

namespace tavlo::server {

WorkerPool::WorkerPool(size_t workers, Work work) : work_(std::move(work)) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Enqueue(Connection* c) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(c);
  }
  cv_.notify_one();
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::run() {
  for (;;) {
    Connection* c;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tests the queue, not stopping_, so that jobs queued before the stop still run and a worker
      // leaves only once none remain.
      if (jobs_.empty()) return;
      c = jobs_.front();
      jobs_.pop_front();
    }
    work_(c);
  }
}

}  // namespace tavlo::server
