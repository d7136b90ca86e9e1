#include "routes/video_service.hpp"

#include <mutex>
#include <utility>

namespace tavlo::routes {
namespace {

class Slot {
 public:
  static Slot& Get() {
    static Slot slot;
    return slot;
  }
  std::shared_ptr<VideoService> Load() {
    std::lock_guard lock(mu_);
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

}  // namespace

std::shared_ptr<VideoService> Videos() { return Slot::Get().Load(); }
void SetVideoService(std::shared_ptr<VideoService> service) { Slot::Get().Store(std::move(service)); }

}  // namespace tavlo::routes
