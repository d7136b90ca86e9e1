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
  auto list = stored.As<ViewList>();
  if (!list) {
    log::Error("cache: invalid data type", {{"type", "not a list of prepared slides"}, {"key", key}});
    store_.Delete(key);
    return std::nullopt;
  }
  if (list->empty()) {
    store_.Delete(key);
    return std::nullopt;
  }
  common::ViewData first = list->front();
  store_.Set(key, cache::Value::Of(ViewList(list->begin() + 1, list->end())), cfg.Duration, cfg.CacheDuration);
  return first;
}

void ViewCache::add(common::ViewData view, std::string_view url, std::string_view deviceID,
                    cache::ViewCacheMode mode) {
  std::string key = cache::ViewCacheKey(url, deviceID);
  std::lock_guard lock(lockFor(key));
  cache::AssetToCache(store_, view, view.BaseConfig(), deviceID, url, mode);
}

void ViewCache::Append(common::ViewData view, std::string_view url, std::string_view deviceID) {
  add(std::move(view), url, deviceID, cache::ViewCacheMode::Append);
}

void ViewCache::Prepend(common::ViewData view, std::string_view url, std::string_view deviceID) {
  add(std::move(view), url, deviceID, cache::ViewCacheMode::Prepend);
}

size_t ViewCache::Size(std::string_view url, std::string_view deviceID) const {
  auto list = store_.GetAs<ViewList>(cache::ViewCacheKey(url, deviceID));
  return list ? list->size() : 0;
}

}  // namespace tavlo::routes
