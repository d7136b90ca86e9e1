#pragma once
// File-system helpers.
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::utils {

// False only when the path does not exist; other failures (permissions) count as existing.
bool FileExists(const std::string& path);

// The bytes of the custom style sheet when it exists, else empty; a read failure is an error.
Result<std::string> LoadCustomCSS(const std::string& path = "./custom.css");

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

// Removes every entry inside the directory and keeps the directory; refuses "" and "/".
Status CleanDirectory(const std::string& path);

// True only in builds made for a container (TAVLO_IN_CONTAINER="true").
bool RunningInContainer();

}  // namespace tavlo::utils
