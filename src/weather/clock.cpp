/*
 * Implements the clock interface on the system clocks, as one shared, stateless instance.
 */
#include "weather/clock.hpp"

namespace tavlo::weather {
namespace {

class RealClock final : public Clock {
 public:
  Steady Now() const override { return std::chrono::steady_clock::now(); }
  Wall WallNow() const override { return std::chrono::system_clock::now(); }
  bool WaitUntil(const utils::Context& ctx, Steady until) const override {
    auto left = until - std::chrono::steady_clock::now();
    // A time already reached does not wait; the result still tells whether the context has ended.
    if (left <= Steady::duration::zero()) return ctx.Done();
    return ctx.WaitFor(left);
  }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace tavlo::weather
