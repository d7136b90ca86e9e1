/*
 * Moves prepared slides in and out of queues kept in the cache store, each queue guarded by the
 * mutex its key hashes to. Adding a slide takes the key's lock and then dropped_mu_. DropAsset
 * uses dropped_mu_ first but releases it before it locks a key, so the two cannot block each
 * other.
 */
#include "routes/view_cache.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

#include "cache/view_cache.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {

ViewCache& ViewCache::Shared() {
  // The locks belong to the object, not the store: callers exclude one another only when they use
  // this same instance.
  static ViewCache shared(cache::Shared());
  return shared;
}

std::mutex& ViewCache::lockFor(std::string_view key) const {
  // Different keys can share a mutex: hashes 70 and 134 both give 6 of 64. No thread may therefore
  // hold two key locks at once, as it could lock the same mutex twice.
  return locks_[std::hash<std::string_view>{}(key) % locks_.size()];
}

std::optional<common::ViewData> ViewCache::TakeFirst(std::string_view url, std::string_view deviceID,
                                                     const config::Config& cfg) {
  std::string key = cache::ViewCacheKey(url, deviceID);
  std::lock_guard lock(lockFor(key));
  cache::Value stored = store_.Get(key);
  if (!stored) return std::nullopt;
  auto queue = stored.As<ViewQueue>();
  if (!queue) {
    log::Error("cache: invalid data type", {{"type", "not a list of prepared slides"}, {"key", key}});
    store_.Delete(key);
    return std::nullopt;
  }
  if (queue->slides.empty()) {
    store_.Delete(key);
    return std::nullopt;
  }
  // The front is an emptied shell between the move and the pop; the lock hides that state from
  // other requests.
  common::ViewData first = std::move(queue->slides.front());
  queue->slides.pop_front();
  store_.Set(std::move(key), std::move(stored), cfg.Duration, cfg.CacheDuration);
  return first;
}

namespace {

bool shows(const common::ViewData& view, std::string_view assetID) {
  // A slide can show several assets, and one match is enough.
  return std::any_of(view.Assets.begin(), view.Assets.end(),
                     [&](const common::ViewImageData& a) { return a.ImmichAsset.ID == assetID; });
}

}  // namespace

void ViewCache::add(common::ViewData view, std::string_view url, std::string_view deviceID,
                    cache::ViewCacheMode mode) {
  std::string key = cache::ViewCacheKey(url, deviceID);
  std::lock_guard lock(lockFor(key));
  // Checked and stored as one step against DropAsset, which notes the asset
  // before it looks through the lists: a slide is refused, or stored in time
  // to be found there.
  std::lock_guard dropped(dropped_mu_);
  if (showsDroppedAssetLocked(view)) {
    log::Debug(view.RequestID, {{"deviceID", deviceID}, {"slide of a hidden asset not stored", true}});
    return;
  }
  config::Config& embedded = view.BaseConfig();
  cache::AssetToCache(store_, std::move(view), embedded, deviceID, url, mode);
}

void ViewCache::Append(common::ViewData view, std::string_view url, std::string_view deviceID) {
  add(std::move(view), url, deviceID, cache::ViewCacheMode::Append);
}

void ViewCache::Prepend(common::ViewData view, std::string_view url, std::string_view deviceID) {
  add(std::move(view), url, deviceID, cache::ViewCacheMode::Prepend);
}

size_t ViewCache::Size(std::string_view url, std::string_view deviceID) const {
  std::string key = cache::ViewCacheKey(url, deviceID);
  std::lock_guard lock(lockFor(key));
  // An entry that yields no queue counts as 0 and is left in place, where TakeFirst would delete
  // it.
  auto queue = store_.GetAs<ViewQueue>(key);
  return queue ? queue->slides.size() : 0;
}

bool ViewCache::showsDroppedAssetLocked(const common::ViewData& view) {
  // The notes are in order of time, so clearing stops at the first one still valid. An asset
  // dropped at 12:00 is refused until just before 12:05.
  const cache::TimePoint now = clock_();
  while (!dropped_.empty() && !(now < dropped_.front().second + kDroppedAssetWindow)) dropped_.pop_front();
  return std::any_of(dropped_.begin(), dropped_.end(), [&](const auto& d) { return shows(view, d.first); });
}

size_t ViewCache::DropAsset(std::string_view assetID) {
  // An empty id would match slides whose asset has no id.
  if (assetID.empty()) return 0;
  {
    std::lock_guard lock(dropped_mu_);
    // An older note of the same asset goes first, so the new one stands at the end with its new
    // time. Doing this before the size check means that renewing a note in a full list pushes out
    // no other asset.
    std::erase_if(dropped_, [&](const auto& d) { return d.first == assetID; });
    if (dropped_.size() >= kDroppedAssets) dropped_.pop_front();
    dropped_.emplace_back(std::string(assetID), clock_());
  }
  size_t gone = 0;
  // The keys are collected before their locks are taken; an entry gone by then yields no queue and
  // is passed over.
  for (std::string& key : store_.Keys(cache::Family::View)) {
    std::lock_guard lock(lockFor(key));
    cache::Value stored = store_.Get(key);
    auto queue = stored.As<ViewQueue>();
    if (!queue) continue;
    const size_t before = queue->slides.size();
    std::erase_if(queue->slides, [&](const common::ViewData& v) { return shows(v, assetID); });
    // An untouched list is not stored again, so its cache time does not start anew.
    if (queue->slides.size() == before) continue;
    gone += before - queue->slides.size();
    if (queue->slides.empty()) {
      store_.Delete(key);
    } else {
      // Stored again for its byte count, with the durations it was stored with.
      const config::Config& cfg = queue->slides.front().BaseConfig();
      store_.Set(std::move(key), std::move(stored), cfg.Duration, cfg.CacheDuration);
    }
  }
  return gone;
}

}  // namespace tavlo::routes
