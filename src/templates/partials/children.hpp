#pragma once
#include <functional>

#include "utils/error.hpp"

namespace tavlo::partials {

// What a wrapping component renders inside itself.
using Children = std::function<tavlo::Status()>;

}  // namespace tavlo::partials
