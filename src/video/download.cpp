// One video download: the stream into a part file, the rename, the posters
// and the registration.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tavlo/tavlo.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "video/manager.hpp"

namespace tavlo::video {
namespace {

// The extension of the file name after the last "/" (dot included), or empty.
std::string fileNameExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

// The extension goes into a file name: anything but a short run of letters,
// digits and ".+-_" after the dot is left out.
bool plainExtension(std::string_view ext) {
  if (ext.size() < 2 || ext.size() > 16 || ext.front() != '.') return false;
  return std::all_of(ext.begin() + 1, ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-' || c == '_';
  });
}

// The served video type decides the extension (video/mp4 gives .mp4) and
// becomes the asset's served media type; any other type leaves the original
// file's extension.
std::string chooseExtension(immich::Asset& asset, const std::string& contentType) {
  std::string ext = fileNameExtension(asset.OriginalFileName);
  if (contentType.rfind("video/", 0) == 0) {
    asset.ServedMimeType = contentType;
    std::string bare = contentType.substr(0, contentType.find(';'));
    auto parts = utils::Split(bare, '/');
    if (parts.size() == 2 && !parts[1].empty()) ext = "." + std::string(parts[1]);
  }
  return plainExtension(ext) ? ext : "";
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct Posters {
  std::string poster;
  std::string blurred;
};

// The still and the blurred background of the video slide, from the asset's
// preview. Each failure is logged and leaves its poster empty: the video is
// registered all the same.
Posters preparePosters(const immich::Asset& asset, const config::Config& cfg) {
  Posters out;
  auto preview = asset.ImagePreview();
  if (!preview) {
    log::Debug("Getting image preview for video", {{"id", asset.ID}, {"err", preview.error().message}});
    return out;
  }
  const int width = cfg.OptimizeImages ? static_cast<int>(cfg.ClientData.Width) : 0;
  const int height = cfg.OptimizeImages ? static_cast<int>(cfg.ClientData.Height) : 0;
  auto decoded = utils::BytesToImage(preview->body, false, width, height);
  if (!decoded) {
    log::Error("Image BytesToImage", {{"err", decoded.error().message}});
    return out;
  }
  utils::Image picture = decoded->image;
  if (cfg.OptimizeImages) {
    auto fitted = utils::OptimizeImage(picture, width, height);
    if (fitted) picture = std::move(*fitted);
  }
  auto blurred = utils::BlurImage(picture, static_cast<int>(cfg.BackgroundBlurAmount), false, 0, 0);
  if (auto url = utils::ImageToBase64(picture, "image/jpeg"); url) {
    out.poster = std::move(*url);
  } else {
    log::Error("Converting image to base64", {{"err", url.error().message}});
  }
  if (!blurred) {
    log::Error("Converting image to base64", {{"err", blurred.error().message}});
  } else if (auto url = utils::ImageToBase64(*blurred, "image/jpeg"); url) {
    out.blurred = std::move(*url);
  } else {
    log::Error("Converting image to base64", {{"err", url.error().message}});
  }
  return out;
}

}  // namespace

void Manager::download(Job& job) {
  immich::Asset& asset = job.asset;
  const std::string part = asset.ID + ".part";
  // A private directory, and still no trust in what lies in it: the part file
  // is always a new file of ours, never a link or a file left there.
  int fd = ::openat(dirfd_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::Error("Error creating video file", {{"err", fmt::format("{}: {}", (dir_ / part).string(), std::strerror(errno))}});
    return;
  }
  utils::FileHandle file(fd);
  auto discard = [&] {
    (void)file.Close();
    ::unlinkat(dirfd_, part.c_str(), 0);
  };

  std::uint64_t written = 0;
  std::string writeError;
  immich::BodySink sink;
  sink.write = [&](std::string_view piece) {
    if (written + piece.size() > options_.max_bytes) {
      writeError = fmt::format("the video is larger than {} bytes", options_.max_bytes);
      return false;
    }
    if (!writeAll(fd, piece)) {
      writeError = std::strerror(errno);
      return false;
    }
    written += piece.size();
    return true;
  };
  sink.timeout = options_.deadline;
  sink.stall = options_.stall;
  auto contentType = asset.Video(sink);
  if (!contentType || !writeError.empty()) {
    discard();
    if (!writeError.empty()) {
      log::Error("Error writing video file", {{"err", writeError}});
    } else {
      log::Error("getting video", {{"err", contentType.error().message}});
    }
    return;
  }
  if (!file.Close()) {
    log::Error("Error writing video file", {{"err", std::strerror(errno)}});
    ::unlinkat(dirfd_, part.c_str(), 0);
    return;
  }
  if (ctx_.Done()) {
    ::unlinkat(dirfd_, part.c_str(), 0);
    return;
  }

  Video video;
  video.ID = asset.ID;
  video.FileName = asset.ID + chooseExtension(asset, *contentType);
  video.FilePath = (dir_ / video.FileName).string();
  video.ContentType = *contentType;
  if (::renameat(dirfd_, part.c_str(), dirfd_, video.FileName.c_str()) != 0) {
    log::Error("Error writing video file", {{"err", fmt::format("rename to {}: {}", video.FilePath, std::strerror(errno))}});
    ::unlinkat(dirfd_, part.c_str(), 0);
    return;
  }

  Posters posters = preparePosters(asset, job.cfg);
  log::Debug(ServerBadge() + " Downloaded video", {{"path", video.FilePath}});
  video.ImmichAsset = asset;
  AddVideoToViewCache(std::move(video), job, std::move(posters.poster), std::move(posters.blurred));
}

}  // namespace tavlo::video
