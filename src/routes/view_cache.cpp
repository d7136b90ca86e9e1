#include "routes/view_cache.hpp"

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

#include "cache/view_cache.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {

ViewCache& ViewCache::Shared() {
  static ViewCache shared(cache::Shared());
  return shared;
}

std::mutex& ViewCache::lockFor(std::string_view key) const {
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
  common::ViewData first = std::move(queue->slides.front());
  queue->slides.pop_front();
  store_.Set(std::move(key), std::move(stored), cfg.Duration, cfg.CacheDuration);
  return first;
}

void ViewCache::add(common::ViewData view, std::string_view url, std::string_view deviceID,
                    cache::ViewCacheMode mode) {
  std::string key = cache::ViewCacheKey(url, deviceID);
  std::lock_guard lock(lockFor(key));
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
  auto queue = store_.GetAs<ViewQueue>(key);
  return queue ? queue->slides.size() : 0;
}

}  // namespace tavlo::routes
