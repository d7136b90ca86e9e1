#include "server/worker_pool.hpp"

#include <algorithm>

namespace tavlo::server {

WorkerPool::WorkerPool(size_t workers, Work work) : work_(std::move(work)), reserve_(std::max<size_t>(2, workers / 4)) {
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

bool WorkerPool::Spare() const { return idle_.load(std::memory_order_relaxed) > reserve_; }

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
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      c = jobs_.front();
      jobs_.pop_front();
    }
    work_(c);
  }
}

}  // namespace tavlo::server
