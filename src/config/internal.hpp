#pragma once
// Helpers shared by the files of this folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tavlo::config {

RawFilterValidator rawFilterValidator();

// Lower case by Unicode rules, so that tags and country names in any script match.
std::string lowerText(std::string_view s);

}  // namespace tavlo::config
