#pragma once
// A bounded group of background tasks: at most N run at once (starting one
// waits for a free place), and Wait returns the first error once every task
// has ended. A group bound to a context hands its tasks a child context that
// is cancelled at the first error, so the others can stop early.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::utils {

class TaskGroup {
 public:
  // limit 0 means no limit.
  explicit TaskGroup(size_t limit = 0);
  TaskGroup(const Context& parent, size_t limit = 0);
  ~TaskGroup();  // waits for the tasks still running
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context the tasks should watch. For an unbound group it ends only at the first error.
  const Context& Ctx() const { return ctx_; }

  // Starts the task on its own thread once fewer than limit tasks run. A task
  // that throws counts as failed with the exception's text.
  void Go(std::function<Status()> task);

  // Waits for every started task; the first error, if any.
  Status Wait();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
    std::optional<Error> first_error;
  };
  size_t limit_;
  Context ctx_;
  std::shared_ptr<State> state_;
};

}  // namespace tavlo::utils
