#pragma once
// Where downloaded videos live: a directory of the process's own, made anew
// at each start under TMPDIR (or /tmp) joined with "immich-tavlo", readable
// by nobody else, and removed at shutdown.
#include <filesystem>

#include "utils/error.hpp"

namespace tavlo::video {

// TMPDIR when it is set and not empty, else "/tmp", joined with "immich-tavlo".
std::filesystem::path DefaultParent();

// Makes the parent (mode 0700, its own missing parents as usual) when it is
// missing, then a fresh directory
// "videos-XXXXXX" in it (mode 0700). A parent that is a symbolic link, not a
// directory, not the process user's, or open to writes by others is refused:
// whoever can rename entries in it could swap the video directory for one of
// theirs.
Result<std::filesystem::path> MakePrivateDir(const std::filesystem::path& parent);

}  // namespace tavlo::video
