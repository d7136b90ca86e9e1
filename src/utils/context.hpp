#pragma once
// A cancellable context: the process context ends at shutdown, and background
// work waits on it instead of sleeping, so that it stops within moments.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tavlo::utils {

class Context {
 public:
  Context() : state_(std::make_shared<State>()) {}

  // A context that ends with this one, or earlier when it is cancelled itself.
  Context Child() const {
    Context child;
    auto weak = std::weak_ptr<State>(child.state_);
    child.state_->parent_link = std::make_shared<std::stop_callback<std::function<void()>>>(
        state_->source.get_token(), std::function<void()>([weak] {
          if (auto s = weak.lock()) s->Cancel();
        }));
    return child;
  }

  void Cancel() const { state_->Cancel(); }
  bool Done() const { return state_->source.stop_requested(); }
  std::stop_token Token() const { return state_->source.get_token(); }

  // Waits for the duration or until the context ends; true when it ended.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, d, [&] { return state_->source.stop_requested(); });
  }
  void Wait() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->source.stop_requested(); });
  }

 private:
  struct State {
    std::stop_source source;
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<void> parent_link;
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
