#include "utils/task_group.hpp"

#include <exception>
#include <thread>

namespace tavlo::utils {

TaskGroup::TaskGroup(size_t limit) : limit_(limit), state_(std::make_shared<State>()) {}

TaskGroup::TaskGroup(const Context& parent, size_t limit)
    : limit_(limit), ctx_(parent.Child()), state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::Go(std::function<Status()> task) {
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return limit_ == 0 || state_->running < limit_; });
    ++state_->running;
  }
  // The thread keeps the state alive, so it may finish after the group is gone.
  std::thread([state = state_, ctx = ctx_, task = std::move(task)] {
    Status result;
    try {
      result = task();
    } catch (const std::exception& e) {
      result = Fail(std::string("task failed: ") + e.what());
    } catch (...) {
      result = Fail("task failed: unknown exception");
    }
    bool cancel = false;
    if (!result) {
      std::lock_guard lock(state->mu);
      if (!state->first_error) {
        state->first_error = result.error();
        cancel = true;
      }
    }
    // Cancelled before this task counts as ended, so Wait never returns ahead of it.
    if (cancel) ctx.Cancel();
    {
      std::lock_guard lock(state->mu);
      --state->running;
    }
    state->cv.notify_all();
  }).detach();
}

Status TaskGroup::Wait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->running == 0; });
  if (state_->first_error) return tl::unexpected<Error>(*state_->first_error);
  return Ok();
}

}  // namespace tavlo::utils
