#pragma once
// The process-wide state that start-up makes once and hands to the handlers:
// the process context, which ends on SIGINT or SIGTERM, and the shared secret
// that signs the pages' requests (made anew at every start, never stored).
#include <memory>
#include <string>

#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::common {

class Common {
 public:
  // The process context: every background task watches it.
  const utils::Context& Context() const;
  // 64 lower-case hexadecimal digits.
  const std::string& Secret() const;

 private:
  friend Result<Common> New();
  struct State;
  std::shared_ptr<State> state_;
};

// Makes the process context, the shared secret and the signal watcher. The
// watcher ends the context at the first SIGINT or SIGTERM and then gives both
// signals back their default action, so a second one ends the process at once.
// One per process: the watcher owns the two signals.
Result<Common> New();

}  // namespace tavlo::common
