#pragma once
// Where downloaded videos live: TMPDIR (or /tmp) joined with
// "immich-tavlo/videos", worked out on first use. Start-up removes it at
// shutdown, so no video outlives the process.
#include <filesystem>

namespace tavlo::video {

const std::filesystem::path& VideoDir();

// Removes the video directory and everything in it; failures are logged.
void DeleteTmpDir();

}  // namespace tavlo::video
