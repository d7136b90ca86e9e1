#pragma once
// The time source of the refresh tasks: ticks and retry waits run on a
// steady clock (a wall clock that jumps at boot must not fire a year of
// ticks), the forecast's "today" on the wall clock. Tests pass a clock they
// move by hand.
#include <chrono>

#include "utils/context.hpp"

namespace tavlo::weather {

class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Steady Now() const = 0;
  virtual Wall WallNow() const = 0;
  // Waits until the time has come or the context ends; true when it ended.
  virtual bool WaitUntil(const utils::Context& ctx, Steady until) const = 0;
};

// The process's clocks.
const Clock& SystemClock();

}  // namespace tavlo::weather
