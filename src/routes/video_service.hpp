#pragma once
// What the slide pipeline asks of the video manager: whether a video (or a
// live photo's motion clip) is downloaded or being downloaded, and to start a
// download. Start-up installs the manager once; while none is installed (its
// directory could not be made, or the process has none), no video is ever
// ready and live photos show as stills.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "immich/asset.hpp"
#include "video/manager.hpp"

namespace tavlo::routes {

class VideoService {
 public:
  virtual ~VideoService() = default;
  // The media type the downloaded file is served as; none while it is not downloaded.
  virtual std::optional<std::string> Downloaded(std::string_view assetID) const = 0;
  virtual bool IsDownloading(std::string_view assetID) const = 0;
  // Starts the download in the background unless the id is queued or
  // downloaded already, as one step: an id is never downloaded twice at once.
  // With a request URL the ready video goes to the front of that page's view
  // cache; motion clips pass none.
  virtual void StartDownload(const immich::Asset& asset, const config::Config& cfg, const std::string& deviceID,
                             const std::string& requestURL) = 0;
};

// The installed manager, or null.
std::shared_ptr<VideoService> Videos();
void SetVideoService(std::shared_ptr<VideoService> service);

// The video manager as the slide pipeline sees it.
std::shared_ptr<VideoService> ManagedVideos(std::shared_ptr<video::Manager> manager);

}  // namespace tavlo::routes
