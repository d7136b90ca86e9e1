/*
 * Fits the video manager to the interface of the slide pipeline and keeps the installed service in
 * one process-wide slot. Callers get shared ownership of the service, so one they hold stays alive
 * when another is installed.
 */
#include "routes/video_service.hpp"

#include <mutex>
#include <utility>

namespace tavlo::routes {
namespace {

class Slot {
 public:
  static Slot& Get() {
    // Built on first use; the language makes that initialisation thread-safe.
    static Slot slot;
    return slot;
  }
  std::shared_ptr<VideoService> Load() {
    std::lock_guard lock(mu_);
    // Only the pointer is copied under the lock; calls on the service run outside it.
    return service_;
  }
  void Store(std::shared_ptr<VideoService> service) {
    std::lock_guard lock(mu_);
    service_ = std::move(service);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<VideoService> service_;
};

// Uses its manager without a null check, so instances must come from ManagedVideos, which answers
// null for a missing manager.
class Managed : public VideoService {
 public:
  explicit Managed(std::shared_ptr<video::Manager> manager) : manager_(std::move(manager)) {}
  std::optional<std::string> Downloaded(std::string_view assetID) const override {
    auto found = manager_->GetVideo(assetID);
    if (!found) return std::nullopt;
    return found->ImmichAsset.ServedMimeType;
  }
  bool IsDownloading(std::string_view assetID) const override { return manager_->IsDownloading(assetID); }
  void StartDownload(const immich::Asset& asset, const config::Config& cfg, const std::string& deviceID,
                     const std::string& requestURL) override {
    (void)manager_->DownloadVideo(asset, cfg, deviceID, requestURL);
  }

 private:
  std::shared_ptr<video::Manager> manager_;
};

}  // namespace

std::shared_ptr<VideoService> ManagedVideos(std::shared_ptr<video::Manager> manager) {
  if (!manager) return nullptr;
  return std::make_shared<Managed>(std::move(manager));
}

std::shared_ptr<VideoService> Videos() { return Slot::Get().Load(); }
void SetVideoService(std::shared_ptr<VideoService> service) { Slot::Get().Store(std::move(service)); }

}  // namespace tavlo::routes
