#include "video/video_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "utils/log.hpp"

namespace tavlo::video {

const std::filesystem::path& VideoDir() {
  static const std::filesystem::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return base / "immich-tavlo" / "videos";
  }();
  return dir;
}

void DeleteTmpDir() {
  log::Debug("Remove custom temp video directory", {{"path", VideoDir().string()}});
  std::error_code ec;
  std::filesystem::remove_all(VideoDir(), ec);
  if (ec) log::Error("Error removing custom temp directory", {{"err", ec.message()}});
}

}  // namespace tavlo::video
