#pragma once
// The view cache: per page URL, device and day, the prepared slides waiting to
// be shown, oldest first. The slide type (common::ViewData) lives in a library
// above this one, so these helpers are templates over it.
//
// A waiting slide is megabytes of data URLs, so the list is changed in place
// and slides are moved in and out of it, never copied: an entry's value is a
// ViewQueue whose slides only their owner changes, under its lock of the key
// (routes::ViewCache; the helpers here for a caller that holds such a lock).
// Each change is stored again, which renews the entry's lifetime and its byte
// count.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/cache.hpp"
#include "utils/log.hpp"

namespace tavlo::cache {

template <class ViewData>
struct ViewQueue {
  mutable std::deque<ViewData> slides;
};

template <class ViewData>
struct FamilyOf<ViewQueue<ViewData>> {
  static constexpr Family value = Family::View;
};

template <class ViewData>
size_t CacheBytes(const ViewQueue<ViewData>& queue) {
  size_t n = 0;
  for (const ViewData& slide : queue.slides) n += ValueBytes(slide);
  return n;
}

enum class ViewCacheMode { Append, Prepend };

// How many history entries a stored slide keeps.
inline constexpr size_t kViewCacheHistory = 20;

// The waiting slides stored for the page and device today, or null when there
// are none or the entry holds something else.
template <class ViewData>
std::shared_ptr<const ViewQueue<ViewData>> ViewCacheQueue(const Store& store, std::string_view url,
                                                          std::string_view device_id) {
  return store.GetAs<ViewQueue<ViewData>>(ViewCacheKey(url, device_id));
}

// Adds one prepared slide to the view-cache list of the page and device: at the
// end (a prefetched slide) or at the front (a video whose download finished).
// The request configuration's history is cut to its last 20 entries first; a
// caller whose view data embeds that configuration passes the embedded one, so
// the stored slide carries the short history. An entry of another type is
// replaced. The list is stored again with the configuration's durations. The
// caller holds the lock of the key; a slide passed as an rvalue is moved in.
template <class View, class Config>
void AssetToCache(Store& store, View&& view, Config& request_config, std::string_view device_id,
                  std::string_view url, ViewCacheMode mode) {
  using ViewData = std::remove_cvref_t<View>;
  auto& history = request_config.History;
  if (history.size() > kViewCacheHistory) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kViewCacheHistory));
  }
  const int64_t duration = request_config.Duration, cache_duration = request_config.CacheDuration;
  std::string key = ViewCacheKey(url, device_id);
  Value stored = store.Get(key);
  auto queue = stored.As<ViewQueue<ViewData>>();
  if (!queue) {
    if (stored) log::Error("Invalid cache data type", {{"key", key}});
    auto fresh = std::make_shared<const ViewQueue<ViewData>>();
    stored = Value::Share(fresh);
    queue = std::move(fresh);
  }
  if (mode == ViewCacheMode::Append) {
    queue->slides.push_back(std::forward<View>(view));
  } else {
    queue->slides.push_front(std::forward<View>(view));
  }
  store.Set(std::move(key), std::move(stored), duration, cache_duration);
}

}  // namespace tavlo::cache
