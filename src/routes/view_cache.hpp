#pragma once
// The view cache as the slideshow's handlers use it: per page URL and device,
// the prepared slides waiting to be shown, taken from the front and added at
// the end (a prefetched slide) or at the front (a video whose download
// finished).
//
// One device can have two asset requests running at once (a next slide while
// a history step is answered, or a page opened twice), and its prefetch runs
// beside them. Slides are moved in and out of the stored list in place, so
// every change and read of one list runs under a lock of that list's key: no
// slide is lost or answered twice.
#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cache/cache.hpp"
#include "cache/view_cache.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"

namespace tavlo::routes {

class ViewCache {
 public:
  explicit ViewCache(cache::Store& store, cache::Clock clock = cache::SystemNow)
      : store_(store), clock_(std::move(clock)) {}
  // Over the process-wide shared cache.
  static ViewCache& Shared();

  // The first slide of the list, moved out; the rest is stored back for the
  // configuration's durations (also when that leaves the list empty). An empty
  // list, or an entry of another kind, is removed and counts as a miss.
  std::optional<common::ViewData> TakeFirst(std::string_view url, std::string_view deviceID,
                                            const config::Config& cfg);
  // Adds the slide at the end (a prefetched slide) or at the front (a ready
  // video, shown next); its embedded history is cut to the last 20 entries first.
  void Append(common::ViewData view, std::string_view url, std::string_view deviceID);
  void Prepend(common::ViewData view, std::string_view url, std::string_view deviceID);
  // How many slides wait for the page and device.
  size_t Size(std::string_view url, std::string_view deviceID) const;
  // Takes every waiting slide that shows the asset out of the lists of every
  // page and device: a hidden or archived photo is not shown again. For a
  // while after, slides that show it are not stored either, since one being
  // prepared now was chosen before the asset went. Answers how many went.
  size_t DropAsset(std::string_view assetID);

  // How long slides of a dropped asset are refused: longer than preparing a
  // slide takes, even from a slow photo server.
  static constexpr std::chrono::minutes kDroppedAssetWindow{5};
  // How many dropped assets are remembered at once; the oldest goes first.
  static constexpr size_t kDroppedAssets = 64;

 private:
  void add(common::ViewData view, std::string_view url, std::string_view deviceID, cache::ViewCacheMode mode);
  std::mutex& lockFor(std::string_view key) const;
  bool showsDroppedAssetLocked(const common::ViewData& view);  // under dropped_mu_

  cache::Store& store_;
  cache::Clock clock_;
  mutable std::array<std::mutex, 64> locks_;
  std::mutex dropped_mu_;
  std::deque<std::pair<std::string, cache::TimePoint>> dropped_;  // oldest first
};

// The lists hold ViewData; anything else under a view-cache key is dropped.
using ViewQueue = cache::ViewQueue<common::ViewData>;

}  // namespace tavlo::routes
