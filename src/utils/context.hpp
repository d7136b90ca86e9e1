#pragma once
// A cancellable context: the process context ends at shutdown, and background
// work waits on it instead of sleeping, so that it stops within moments. A
// context may also carry a deadline (the one slide's photo-server calls and
// retry waits share), after which it counts as ended.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tavlo::utils {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() : state_(std::make_shared<State>()) {}

  // A context that ends with this one, or earlier when it is cancelled itself.
  // It keeps this one's deadline.
  Context Child() const {
    Context child;
    child.state_->deadline = state_->deadline;
    auto weak = std::weak_ptr<State>(child.state_);
    child.state_->parent_link = std::make_shared<std::stop_callback<std::function<void()>>>(
        state_->source.get_token(), std::function<void()>([weak] {
          if (auto s = weak.lock()) s->Cancel();
        }));
    return child;
  }
  // A child that also ends at the given time (or at this one's deadline, when that comes first).
  Context WithDeadline(Clock::time_point at) const {
    Context child = Child();
    if (!child.state_->deadline || at < *child.state_->deadline) child.state_->deadline = at;
    return child;
  }
  std::optional<Clock::time_point> Deadline() const { return state_->deadline; }
  // Whether the context ended because its deadline passed.
  bool DeadlinePassed() const { return state_->deadline && Clock::now() >= *state_->deadline; }

  void Cancel() const { state_->Cancel(); }
  // A passed deadline cancels the context here, so that its children and
  // stop callbacks learn of it too.
  bool Done() const {
    if (state_->source.stop_requested()) return true;
    if (!DeadlinePassed()) return false;
    state_->Cancel();
    return true;
  }
  // Fires on Cancel; a passed deadline reaches it once Done, WaitFor or Wait has seen it.
  std::stop_token Token() const { return state_->source.get_token(); }

  // Waits for the duration or until the context ends; true when it ended.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    {
      std::unique_lock lock(state_->mu);
      auto stopped = [&] { return state_->source.stop_requested(); };
      if (state_->deadline && std::chrono::duration<double>(d) >= *state_->deadline - Clock::now()) {
        state_->cv.wait_until(lock, *state_->deadline, stopped);
      } else {
        state_->cv.wait_for(lock, d, stopped);
      }
    }
    return Done();
  }
  void Wait() const {
    {
      std::unique_lock lock(state_->mu);
      auto stopped = [&] { return state_->source.stop_requested(); };
      if (state_->deadline) {
        state_->cv.wait_until(lock, *state_->deadline, stopped);
      } else {
        state_->cv.wait(lock, stopped);
      }
    }
    (void)Done();
  }

 private:
  struct State {
    std::stop_source source;
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<void> parent_link;
    // Set when the context is made, never changed after.
    std::optional<Clock::time_point> deadline;
    void Cancel() {
      {
        std::lock_guard lock(mu);
        source.request_stop();
      }
      cv.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavlo::utils
