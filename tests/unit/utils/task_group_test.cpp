/*
 * Runs small tasks through a group and checks its limit, its error reporting and its cancellation,
 * then the contexts that cancellation rests on. Tasks start with Go and report through a Status;
 * Wait joins them and hands back the first error. Cancellation and deadlines pass from a parent
 * context to its children and not back up. The sleeps order the tasks, and the time bounds are
 * wide so that a slow machine does not fail them.
 */
#include "utils/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tavlo::Fail;
using tavlo::Ok;
using tavlo::Status;
using tavlo::utils::Context;
using tavlo::utils::TaskGroup;

TEST(TaskGroup, NeverRunsMoreThanTheLimit) {
  TaskGroup group(3);
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 12; ++i) {
    group.Go([&]() -> Status {
      int now = ++running;
      int p = peak.load();
      // Raises peak to now. A failed exchange reloads p, so the loop ends once peak is stored or
      // another task has already set it at least as high.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(10ms);
      --running;
      ++done;
      return Ok();
    });
  }
  EXPECT_TRUE(group.Wait().has_value());
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(peak.load(), 3);
  // Twelve tasks of 10 ms must overlap at least once; without this a group that ran them one by
  // one would pass too.
  EXPECT_GE(peak.load(), 2);
}

TEST(TaskGroup, WaitReturnsTheFirstErrorAfterAllHaveEnded) {
  TaskGroup group(0);
  std::atomic<int> finished{0};
  group.Go([&]() -> Status {
    ++finished;
    return Fail("first");
  });
  // Gives the first task time to fail before the others start, which makes "first" the earliest
  // error.
  std::this_thread::sleep_for(20ms);
  group.Go([&]() -> Status {
    std::this_thread::sleep_for(50ms);
    ++finished;
    return Fail("second");
  });
  group.Go([&]() -> Status { throw std::runtime_error("boom"); });
  auto st = group.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "first");
  // The throwing task never counts itself, so 2 means that Wait also stayed for the task that
  // sleeps 50 ms.
  EXPECT_EQ(finished.load(), 2);
}

TEST(TaskGroup, ThrowingTaskIsAnError) {
  TaskGroup group;
  group.Go([]() -> Status { throw std::runtime_error("boom"); });
  auto st = group.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "task failed: boom");
}

TEST(TaskGroup, BoundGroupCancelsItsContextAtTheFirstError) {
  Context parent;
  TaskGroup group(parent, 4);
  std::atomic<bool> saw_cancel{false};
  group.Go([&]() -> Status {
    // Stops early once a sibling fails, well before its own 10 s.
    saw_cancel = group.Ctx().WaitFor(10s);
    return Ok();
  });
  group.Go([]() -> Status { return Fail("broken"); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.Wait().has_value());
  // Far below the 10 s the first task would wait if the failure did not cancel it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(group.Ctx().Done());
  EXPECT_FALSE(parent.Done());
}

TEST(TaskGroup, BoundGroupEndsWithItsParent) {
  Context parent;
  TaskGroup group(parent, 2);
  group.Go([&]() -> Status {
    group.Ctx().WaitFor(10s);
    return Ok();
  });
  parent.Cancel();
  // Cancelling the parent ends the wait early but is not an error itself: the task returned Ok,
  // and so does the group.
  EXPECT_TRUE(group.Wait().has_value());
  EXPECT_TRUE(group.Ctx().Done());
}

TEST(Context, ADeadlineEndsTheContextItsChildrenAndItsWaits) {
  Context parent;
  Context bounded = parent.WithDeadline(Context::Clock::now() + 200ms);
  Context child = bounded.Child();
  EXPECT_FALSE(bounded.Done());
  EXPECT_EQ(child.Deadline(), bounded.Deadline());
  // A later deadline on top keeps the earlier one.
  EXPECT_EQ(bounded.WithDeadline(Context::Clock::now() + 1h).Deadline(), bounded.Deadline());

  auto start = std::chrono::steady_clock::now();
  // True says the context ended before the hour was up, here through the 200 ms deadline inherited
  // from bounded.
  EXPECT_TRUE(child.WaitFor(1h));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(child.DeadlinePassed());
  EXPECT_TRUE(bounded.Done());
  EXPECT_TRUE(bounded.Token().stop_requested());
  EXPECT_FALSE(parent.Done());  // the deadline is the child's alone

  Context cancelled = parent.WithDeadline(Context::Clock::now() + 1h);
  parent.Cancel();
  EXPECT_TRUE(cancelled.Done());
  // Ended by the parent's Cancel with its own deadline still an hour away, so the two causes can
  // be told apart.
  EXPECT_FALSE(cancelled.DeadlinePassed());
}

}  // namespace
