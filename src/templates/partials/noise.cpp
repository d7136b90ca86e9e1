/*
 * Builds the texture's data URL once and keeps it in one static holder for the life of the
 * process. InitNoiseDataURL fills the holder and NoiseDataURL reads it without a lock.
 */
#include "templates/partials/noise.hpp"

#include <atomic>
#include <mutex>

#include "embed/embed.hpp"
#include "utils/image.hpp"

namespace tavlo::partials {
namespace {

// Made by the first InitNoiseDataURL, before any page; read-only after it.
struct NoiseHolder {
  std::once_flag once;
  std::string url;
  Status status;
  std::atomic<bool> ready{false};
};

NoiseHolder& holder() {
  static NoiseHolder h;
  return h;
}


}  // namespace

Status InitNoiseDataURL() {
  NoiseHolder& h = holder();
  std::call_once(h.once, [&h] {
    h.url = "data:image/png;base64,";
    if (auto file = embed::File(kNoiseImagePath)) {
      h.url += utils::Base64Encode(*file);
    } else {
      h.status = Fail("open " + std::string(kNoiseImagePath) + ": file does not exist");
    }
    // Set last, with release order, so a reader that sees true through the acquire load also sees
    // the finished URL. It is set after a failure too.
    h.ready.store(true, std::memory_order_release);
  });
  return h.status;
}

const std::string& NoiseDataURL() {
  static const std::string empty;
  NoiseHolder& h = holder();
  return h.ready.load(std::memory_order_acquire) ? h.url : empty;
}

}  // namespace tavlo::partials
