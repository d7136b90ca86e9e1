#pragma once
// The view cache: per page URL, device and day, the prepared slides waiting to
// be shown, oldest first. The slide type (common::ViewData) lives in a library
// above this one, so these helpers are templates over it: they need only that
// the type can be copied.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.hpp"
#include "utils/log.hpp"

namespace tavlo::cache {

// What one view-cache entry holds.
template <class ViewData>
using ViewList = std::vector<ViewData>;

enum class ViewCacheMode { Append, Prepend };

// How many history entries a stored slide keeps.
inline constexpr size_t kViewCacheHistory = 20;

// The list stored for the page and device today; empty when there is none or
// the entry holds something else.
template <class ViewData>
ViewList<ViewData> ViewCacheList(Store& store, std::string_view url, std::string_view device_id) {
  auto list = store.GetAs<ViewList<ViewData>>(ViewCacheKey(url, device_id));
  return list ? *list : ViewList<ViewData>{};
}

// Adds one prepared slide to the view-cache list of the page and device: at the
// end (a prefetched slide) or at the front (a video whose download finished).
// The request configuration's history is cut to its last 20 entries first; a
// caller whose view data embeds that configuration passes the embedded one, so
// the stored slide carries the short history. An entry of another type is
// replaced. The store is a look-up and then a Set with the configuration's
// durations: of two additions racing on one key the later one wins.
template <class ViewData, class Config>
void AssetToCache(Store& store, const ViewData& view, Config& request_config, std::string_view device_id,
                  std::string_view url, ViewCacheMode mode) {
  auto& history = request_config.History;
  if (history.size() > kViewCacheHistory) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kViewCacheHistory));
  }
  std::string key = ViewCacheKey(url, device_id);
  ViewList<ViewData> list;
  if (Value stored = store.Get(key)) {
    if (auto old = stored.As<ViewList<ViewData>>()) {
      list = *old;
    } else {
      log::Error("Invalid cache data type", {{"key", key}});
    }
  }
  if (mode == ViewCacheMode::Append) {
    list.push_back(view);
  } else {
    list.insert(list.begin(), view);
  }
  store.Set(std::move(key), Value::Of(std::move(list)), request_config.Duration, request_config.CacheDuration);
}

template <class ViewData, class Config>
void AssetToCache(const ViewData& view, Config& request_config, std::string_view device_id, std::string_view url,
                  ViewCacheMode mode) {
  AssetToCache(Shared(), view, request_config, device_id, url, mode);
}

}  // namespace tavlo::cache
