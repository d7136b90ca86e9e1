#pragma once
// Helpers shared by the files of this folder.
#include <filesystem>
#include <string>

#include "config/config.hpp"

namespace tavlo::config {

RawFilterValidator rawFilterValidator();

}  // namespace tavlo::config
