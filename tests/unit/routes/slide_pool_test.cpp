/*
 * Checks the order, limits and shutdown of a pool that runs slide builds and keyed prefetches on a
 * set number of builders. Where order matters, a test parks the only builder at a gate inside a
 * "busy" prefetch, waits until it stands there, queues the work, polls the pool's counters until
 * all of it is registered, and then opens the gate. The outcome then depends on the pool's queue
 * and not on thread timing.
 */
#include "routes/slide_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/memory.hpp"

namespace tavlo::routes {
namespace {

using namespace std::chrono_literals;

// A gate the test opens: tasks wait at it, so the test decides when builders come free.
class Gate {
 public:
  // Counts itself and notifies before it blocks, so that AwaitWaiting can see the arrival. Once
  // the gate is open, later callers pass straight through.
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Until n tasks wait at the gate (the test hangs, and times out, if they never come).
  void AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  // Serves two conditions, arrival and opening, so both sides use notify_all: waking a single
  // thread could pick one whose condition does not hold yet.
  std::condition_variable cv_;
  // Counts arrivals and is not lowered when a task leaves the gate.
  int waiting_ = 0;
  bool open_ = false;
};

// Puts the name into RequestID, so a test can tell whose result came back.
common::ViewData named(const std::string& name) {
  common::ViewData v;
  v.RequestID = name;
  return v;
}

TEST(SlidePool, ABuildSomeoneWaitsForGoesAheadOfThePrefetches) {
  SlidePool pool(1);
  Gate gate;
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](const std::string& what) {
    std::lock_guard lock(mu);
    order.push_back(what);
  };
  ASSERT_TRUE(pool.Prefetch("busy", [&] { gate.Wait(); }));
  // Without this wait "busy" could still be in the queue, where it would be counted as waiting and
  // could be overtaken by the build.
  gate.AwaitWaiting(1);
  for (const char* key : {"dev1", "dev2", "dev3"}) {
    // The key is captured by value because the loop variable is gone by the time the task runs.
    ASSERT_TRUE(pool.Prefetch(key, [&, key] { record(key); }));
  }
  // Build blocks its caller until the slide is there, so it needs a thread of its own while the
  // test holds the gate.
  auto built = std::async(std::launch::async, [&] {
    return pool.Build([&] {
      record("build");
      return Result<common::ViewData>(named("slide"));
    });
  });
  // The build waits behind the busy builder, not behind the three prefetches.
  while (pool.Waiting() != 4) std::this_thread::sleep_for(1ms);
  // Four waiting are the three prefetches and the build. Opened any earlier, dev1 could start
  // before the build was queued.
  gate.Open();
  auto got = built.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->RequestID, "slide");
  // The build returns before the prefetches have run; only an idle pool makes the list complete
  // and free to read without the lock.
  ASSERT_TRUE(pool.WaitIdle(30s));
  EXPECT_EQ(order, (std::vector<std::string>{"build", "dev1", "dev2", "dev3"}));
}

// Sixteen threads ask 50 times each for the same key. With four builders the pool has room to
// overlap the tasks, so only the key can hold them apart.
TEST(SlidePool, OneDeviceNeverHasTwoPrefetchesAtOnce) {
  SlidePool pool(4);
  std::atomic<int> running{0}, most{0}, ran{0};
  auto task = [&] {
    int now = ++running;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends as soon
    // as the stored value is at least now.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(2ms);
    --running;
    ++ran;
  };
  std::atomic<int> accepted{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 16; ++t) {
    askers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The bool adds 0 or 1, so the sum can be compared with the number of tasks that ran.
        accepted += pool.Prefetch("one-device", task);
        std::this_thread::yield();
      }
    });
  }
  for (auto& t : askers) t.join();
  ASSERT_TRUE(pool.WaitIdle(30s));
  EXPECT_EQ(most.load(), 1) << "two prefetches of one device ran at once";
  EXPECT_EQ(ran.load(), accepted.load());
  EXPECT_LT(accepted.load(), 16 * 50) << "asks while one was under way were refused";
  // Once it has ended, the device gets its next one.
  EXPECT_TRUE(pool.Prefetch("one-device", task));
  ASSERT_TRUE(pool.WaitIdle(30s));
}

TEST(SlidePool, AwaitingAPrefetchMovesItAheadAndReturnsOnceItRan) {
  SlidePool pool(1);
  Gate gate;
  std::atomic<bool> wanted{false};
  std::vector<std::string> order;
  std::mutex mu;
  ASSERT_TRUE(pool.Prefetch("busy", [&] { gate.Wait(); }));
  gate.AwaitWaiting(1);
  ASSERT_TRUE(pool.Prefetch("other", [&] {
    std::lock_guard lock(mu);
    order.push_back("other");
  }));
  ASSERT_TRUE(pool.Prefetch("mine", [&] {
    std::lock_guard lock(mu);
    order.push_back("mine");
    wanted = true;
  }));
  EXPECT_FALSE(pool.AwaitPrefetch("nobody")) << "no prefetch, no wait";
  auto awaited = std::async(std::launch::async, [&] { return pool.AwaitPrefetch("mine"); });
  while (pool.WaitedFor() != 1) std::this_thread::sleep_for(1ms);
  // The awaiting thread is registered by now, which is what puts "mine" ahead of "other" although
  // "other" was queued first.
  gate.Open();
  EXPECT_TRUE(awaited.get());
  // Set inside the task and read before WaitIdle, so it shows that AwaitPrefetch did not return
  // early.
  EXPECT_TRUE(wanted);
  ASSERT_TRUE(pool.WaitIdle(30s));
  EXPECT_EQ(order, (std::vector<std::string>{"mine", "other"}));
}

// The second argument bounds the waiting work, builds and prefetches together. The running "busy"
// task takes no place: "a" and the first build fill both.
TEST(SlidePool, PastItsQueueBoundABuildFailsAndAPrefetchIsDropped) {
  SlidePool pool(1, 2);
  Gate gate;
  ASSERT_TRUE(pool.Prefetch("busy", [&] { gate.Wait(); }));
  gate.AwaitWaiting(1);
  ASSERT_TRUE(pool.Prefetch("a", [] {}));
  auto waiting = std::async(std::launch::async, [&] {
    return pool.Build([] { return Result<common::ViewData>(named("queued")); });
  });
  // Two wait (one prefetch, one build): the bound is reached.
  while (pool.Waiting() != 2) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(pool.Prefetch("b", [] {}));
  // Runs on the test's own thread with the gate still closed, so it has to be refused at once;
  // waiting here would hang the test.
  auto refused = pool.Build([] { return Result<common::ViewData>(named("never")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "building a slide: too many slides wait to be built");
  gate.Open();
  auto got = waiting.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->RequestID, "queued");
}

// With a single builder, an inner build put in the queue would wait for the very builder that is
// waiting for it.
TEST(SlidePool, ABuildInsideABuildRunsInPlace) {
  SlidePool pool(1);
  auto got = pool.Build([&] { return pool.Build([] { return Result<common::ViewData>(named("inner")); }); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->RequestID, "inner");
}

TEST(SlidePool, WaitingBuildsFailWhenThePoolEnds) {
  auto pool = std::make_unique<SlidePool>(1);
  Gate gate;
  ASSERT_TRUE(pool->Prefetch("busy", [&] { gate.Wait(); }));
  gate.AwaitWaiting(1);
  auto waiting = std::async(std::launch::async, [&] {
    return pool->Build([] { return Result<common::ViewData>(named("never")); });
  });
  while (pool->Waiting() != 1) std::this_thread::sleep_for(1ms);
  // Ending the pool may block on the busy builder, so it happens on another thread. The waiting
  // build must fail while the gate is still closed.
  auto ender = std::thread([&] { pool.reset(); });
  auto got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "building a slide: the server is stopping");
  gate.Open();
  ender.join();
}

// A burst of slides leaves freed memory behind: the pool gives it back once it
// has gone idle, not only after the slides of a busy spell.
TEST(SlidePool, LooksAtTheFreedMemoryOnceItHasGoneIdle) {
  SlidePool pool(2);
  // Lets an earlier look in this process grow older than the interval, so that it cannot hold back
  // the one after the first slide.
  std::this_thread::sleep_for(utils::kTrimLookInterval);
  ASSERT_TRUE(pool.Prefetch("first", [] {}));
  ASSERT_TRUE(pool.WaitIdle(30s));
  // The first slide's look was just now: the second one's falls within the interval.
  ASSERT_TRUE(pool.Prefetch("second", [] {}));
  ASSERT_TRUE(pool.WaitIdle(30s));
  // Taken after the last task has ended: no more work is queued, so a higher count has to come
  // from the idle pool.
  const size_t looks = utils::TrimCountsSoFar().looks;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (utils::TrimCountsSoFar().looks == looks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(utils::TrimCountsSoFar().looks, looks);
}

}  // namespace
}  // namespace tavlo::routes
