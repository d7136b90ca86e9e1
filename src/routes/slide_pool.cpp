/*
 * Runs slide jobs on a fixed set of threads that share two queues, the job states and the prefetch
 * map, all under one mutex. Build queues a job and blocks its caller until the job is Done, while
 * Prefetch queues one and returns. AwaitPrefetch finds a queued or running prefetch by its key and
 * blocks like Build. The jobs themselves run with the mutex released, and done_ announces each
 * end.
 */
#include "routes/slide_pool.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "utils/log.hpp"
#include "utils/memory.hpp"

namespace tavlo::routes {
namespace {

// Set on the pool's own threads, so that a build asked for inside a build
// runs in place instead of waiting for a builder that may never come free.
thread_local const SlidePool* t_builderOf = nullptr;

}  // namespace

// hardware_concurrency() may return 0 when the count is unknown; the pool then still gets two
// builders.
size_t SlidePool::DefaultBuilders() {
  return std::max<size_t>(2, std::thread::hardware_concurrency());
}

// The threads start in the body, once every member is constructed, because work() locks mu_ at
// once.
SlidePool::SlidePool(size_t builders, size_t max_waiting) : max_waiting_(max_waiting) {
  builders = std::max<size_t>(1, builders);
  threads_.reserve(builders);
  for (size_t i = 0; i < builders; ++i) threads_.emplace_back([this] { work(); });
}

// Jobs still queued become Done without having run, so a Build waiting on one wakes with no result
// and fails. The joins come after the lock is released, since the builders need mu_ to see
// stopping_.
SlidePool::~SlidePool() {
  std::deque<JobPtr> abandoned;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    abandoned.swap(urgent_);
    for (auto& job : background_) abandoned.push_back(std::move(job));
    background_.clear();
    for (auto& job : abandoned) job->state = Job::State::Done;
    prefetches_.clear();
  }
  wake_.notify_all();
  done_.notify_all();
  for (auto& t : threads_) t.join();
}

SlidePool& SlidePool::Shared() {
  static SlidePool pool;
  return pool;
}

void SlidePool::work() {
  t_builderOf = this;
  std::unique_lock lock(mu_);
  auto workToDo = [&] { return stopping_ || !urgent_.empty() || !background_.empty(); };
  for (;;) {
    if (idle_look_due_ && running_ == 0) {
      // The last builder to finish gives the freed memory back once the pool
      // has stayed idle a moment: a burst of displays leaves nothing behind,
      // and a steady trickle of slides is not trimmed after each one.
      if (!wake_.wait_for(lock, utils::kTrimLookInterval, workToDo) && idle_look_due_ && running_ == 0) {
        idle_look_due_ = false;
        // Trimming happens without the mutex, so callers can queue meanwhile; the loop then looks
        // at the queues afresh.
        lock.unlock();
        utils::ReturnFreedMemory();
        lock.lock();
        continue;
      }
    }
    wake_.wait(lock, workToDo);
    if (stopping_) return;
    // The wait ended without stopping_, so at least one queue holds a job; a prefetch is taken
    // only when nothing urgent waits.
    auto& from = urgent_.empty() ? background_ : urgent_;
    JobPtr job = std::move(from.front());
    from.pop_front();
    job->state = Job::State::Running;
    ++running_;
    lock.unlock();
    try {
      job->run();
    } catch (const std::exception& e) {
      log::Error("building a slide", {{"err", e.what()}});
    } catch (...) {
      log::Error("building a slide");
    }
    // What the task held goes before anyone hears it ended.
    job->run = nullptr;
    utils::ReturnFreedMemory();
    lock.lock();
    --running_;
    if (running_ == 0 && waitingLocked() == 0) idle_look_due_ = true;
    job->state = Job::State::Done;
    if (!job->key.empty()) {
      // The destructor may have cleared the map while this task ran, so the key can be missing.
      if (auto it = prefetches_.find(job->key); it != prefetches_.end() && it->second == job) prefetches_.erase(it);
    }
    done_.notify_all();
  }
}

Result<common::ViewData> SlidePool::Build(SlideJob build) {
  if (t_builderOf == this) return build();
  std::optional<Result<common::ViewData>> result;
  auto job = std::make_shared<Job>();
  // The references to this stack frame stay valid because the call returns only once the job is
  // Done, after it has run or been dropped unrun.
  job->run = [&result, &build] { result.emplace(build()); };
  std::unique_lock lock(mu_);
  if (stopping_) return Fail("building a slide: the server is stopping");
  if (waitingLocked() >= max_waiting_) return Fail("building a slide: too many slides wait to be built");
  urgent_.push_back(job);
  wake_.notify_one();
  done_.wait(lock, [&] { return job->state == Job::State::Done; });
  if (!result) return Fail("building a slide: the server is stopping");
  return std::move(*result);
}

bool SlidePool::Prefetch(const std::string& key, Task task) {
  auto job = std::make_shared<Job>();
  job->run = std::move(task);
  job->key = key;
  std::lock_guard lock(mu_);
  if (stopping_ || prefetches_.count(key) != 0) return false;
  // Both queues count towards the limit, running jobs do not: with a limit of 512, 500 urgent and
  // 12 background jobs refuse the next one.
  if (waitingLocked() >= max_waiting_) {
    log::Warn("prefetch dropped: too many slides wait to be built", {{"waiting", waitingLocked()}});
    return false;
  }
  prefetches_.emplace(key, job);
  background_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

// True means only that a prefetch was under way and has ended; its task may have failed, so the
// caller still has to look for the slide.
bool SlidePool::AwaitPrefetch(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = prefetches_.find(key);
  if (it == prefetches_.end()) return false;
  JobPtr job = it->second;
  if (job->state == Job::State::Waiting) {
    // Someone waits for it now: it goes with the builds.
    if (auto at = std::find(background_.begin(), background_.end(), job); at != background_.end()) {
      background_.erase(at);
      urgent_.push_back(job);
      wake_.notify_one();
    }
  }
  done_.wait(lock, [&] { return job->state == Job::State::Done; });
  return true;
}

size_t SlidePool::Prefetches() const {
  std::lock_guard lock(mu_);
  return prefetches_.size();
}

size_t SlidePool::Waiting() const {
  std::lock_guard lock(mu_);
  return waitingLocked();
}

size_t SlidePool::WaitedFor() const {
  std::lock_guard lock(mu_);
  return urgent_.size();
}

bool SlidePool::WaitIdle(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return done_.wait_for(lock, bound, [&] { return running_ == 0 && waitingLocked() == 0; });
}

}  // namespace tavlo::routes
