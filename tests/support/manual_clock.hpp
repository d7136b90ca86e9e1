#pragma once
// A clock for the weather refresh tasks that moves only when the test moves
// it: ticks and retry pauses come exactly when the test says, with no real
// waiting.
//
//   ManualClock clock;
//   weather::Service service(settings, clock);
//   service.Start(ctx, location);
//   ASSERT_TRUE(clock.SettleBefore(clock.Start() + 10min));   // first fetches done, waiting for the tick
//   clock.Advance(10min);
//   ASSERT_TRUE(clock.SettleBefore(clock.Start() + 20min));   // the tick's fetch done
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <stop_token>

#include "weather/clock.hpp"

namespace tavlo::testing {

class ManualClock final : public weather::Clock {
 public:
  explicit ManualClock(Wall wall = Wall(std::chrono::seconds(1767225600)))  // 2026-01-01 00:00 UTC
      : wall_(wall) {}

  Steady Start() const { return kStart; }

  Steady Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  Wall WallNow() const override {
    std::lock_guard lock(mu_);
    return wall_ + (now_ - kStart);
  }
  bool WaitUntil(const utils::Context& ctx, Steady until) const override {
    std::stop_callback wake(ctx.Token(), [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    auto it = waiting_.insert(until);
    cv_.notify_all();
    cv_.wait(lock, [&] { return ctx.Done() || now_ >= until; });
    waiting_.erase(it);
    cv_.notify_all();
    return ctx.Done();
  }

  void Advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    cv_.notify_all();
  }

  // Lets every wait that ends before the horizon (retry pauses) pass by
  // moving the clock to its end, until `threads` threads wait for a time at
  // or after the horizon. False when they do not within the real-time limit.
  bool SettleBefore(Steady horizon, int threads = 1, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    for (;;) {
      auto settled = [&] {
        return std::distance(waiting_.lower_bound(horizon), waiting_.end()) >= threads;
      };
      auto pausing = [&] {
        auto it = waiting_.upper_bound(now_);
        return it != waiting_.end() && *it < horizon;
      };
      if (!cv_.wait_until(lock, give_up, [&] { return settled() || pausing(); })) return false;
      if (settled()) return true;
      now_ = *waiting_.upper_bound(now_);
      cv_.notify_all();
    }
  }

 private:
  static constexpr Steady kStart = Steady(std::chrono::hours(1));
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::multiset<Steady> waiting_;
  Steady now_ = kStart;
  Wall wall_;
};

}  // namespace tavlo::testing
