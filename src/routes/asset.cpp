/*
 * Serves the next slide from the view cache or, on a miss, from a build the request waits for, and
 * refills the cache in the background. Both kinds of build run generateViewData on one shared
 * SlidePool; page URL and device together key the prefetch and the cache list it fills. NewAsset
 * tries the cache, then a prefetch already under way, then its own build. It queues the next
 * prefetch only once it holds a slide, because assetPreFetch declines while one is still waiting
 * in the cache.
 */
#include "routes/asset.hpp"

#include <memory>
#include <string>
#include <utility>

#include "i18n/i18n.hpp"
#include "immich/call_frame.hpp"
#include "routes/history.hpp"
#include "routes/request_data.hpp"
#include "routes/slide.hpp"
#include "routes/slide_pool.hpp"
#include "routes/view_cache.hpp"
#include "templates/components/image.hpp"
#include "templates/components/video.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {
namespace {

// The builders, made after what their tasks use, so that they are gone before it.
SlidePool& builders() {
  // The initialiser runs once, even when several threads arrive together, so each use of the pool
  // in this file has to go through here to keep that order of construction.
  static SlidePool& pool = [&]() -> SlidePool& {
    (void)immich::HTTPClient();
    (void)cache::Shared();
    (void)ViewCache::Shared();
    return SlidePool::Shared();
  }();
  return pool;
}

}  // namespace

size_t RunningPrefetches() { return builders().Prefetches(); }
bool WaitForPrefetches(std::chrono::milliseconds bound) { return builders().WaitIdle(bound); }

// The task captures its arguments by reference, string views included. That holds only because
// Build waits for the result; work that outlives the call needs its own copies, as assetPreFetch
// makes.
Result<common::ViewData> BuildSlide(std::string_view requestID, std::string_view deviceID, bool prefetch,
                                    const config::Config& cfg, const common::ContextCopy& snapshot) {
  return builders().Build([&] { return generateViewData(requestID, deviceID, prefetch, cfg, snapshot); });
}

Status renderSlide(server::Response& res, const common::ViewData& view, const config::Config& cfg,
                   const std::string& secret, const std::vector<components::AssetScript>& scripts) {
  // The emptiness test must come first, since front() on an empty vector is undefined. A view
  // without assets goes to the image template.
  const bool video = !view.Assets.empty() && cfg.ShowVideos && view.Assets.front().ImmichAsset.Type == "VIDEO";
  return Render(res, 200, [&](html::Writer& w) {
    return video ? components::Video(w, view, secret, scripts) : components::Image(w, view, secret, scripts);
  });
}

Status renderCachedViewData(server::Response& res, common::ViewData view, const config::Config& cfg,
                            const std::string& requestID, const std::string& deviceID, const std::string& secret) {
  log::Debug(requestID, {{"deviceID", deviceID}, {"cache hit for new image", true}});
  // Trimmed on a copy, so the request's configuration keeps its full history.
  config::Texts history = cfg.History;
  utils::TrimHistory(history, cache::kViewCacheHistory);
  view.History = std::move(history);
  return renderSlide(res, view, cfg, secret);
}

void assetToCache(const utils::Context& ctx, const std::string& deviceID,
                  const common::RouteRequestData& rd, common::ViewData view, const common::ContextCopy& snapshot) {
  // The webhook comes before Append, which takes the view by move; the other way round it would be
  // handed a moved-from view.
  webhooks::TriggerInBackground(ctx, rd, std::string(kTavloVersion), webhooks::AssetPrefetch, view);
  ViewCache::Shared().Append(std::move(view), snapshot.URL.String(), deviceID);
}

bool assetPreFetch(const common::Common& common, const common::RouteRequestData& rd, common::ContextCopy snapshot) {
  const std::string url = snapshot.URL.String();
  // A slide already waits (a ready video put in front): it is shown next, and
  // the request that takes it starts the next prefetch.
  if (ViewCache::Shared().Size(url, rd.DeviceID) > 0) return false;
  // Owns copies of all the task reads, because the request that queued it may be answered and gone
  // before it runs.
  struct Job {
    common::Common common;
    common::RouteRequestData rd;
    common::ContextCopy snapshot;
  };
  auto job = std::make_shared<Job>(Job{common, rd, std::move(snapshot)});
  return builders().Prefetch(cache::ViewCacheKey(url, rd.DeviceID), [job] {
    const config::Config& cfg = job->rd.RequestConfig;
    auto view = generateViewData(job->rd.RequestID, job->rd.DeviceID, true, cfg, job->snapshot);
    if (!view) {
      log::Error("generateViewData", {{"prefetch", true}, {"err", view.error().message}});
    } else if (!job->common.Context().Done()) {
      // A slide finished after the process context has ended is dropped, with neither webhook nor
      // cache entry.
      assetToCache(job->common.Context(), job->rd.DeviceID, job->rd, std::move(*view), job->snapshot);
    }
  });
}

// The store is captured by reference and must outlive the handler; common is copied into it.
server::Handler NewAsset(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    config::Config cfg = rd->RequestConfig;
    HandlerDebugLine(*rd, req, true);

    if (!cfg.DisableSleep && isSleepMode(cfg)) {
      res.NoContent(204);
      return;
    }
    if (viewerWentBack(cfg.History)) {
      (void)NextHistoryAsset(store, common, req, res);
      return;
    }

    common::ContextCopy snapshot = common::CopyContext(req, res, common.Context());
    if (cfg.Tavlo.PreFetch) {
      const std::string url = snapshot.URL.String();
      // The slide is taken out before the next prefetch starts, so that the
      // prefetch has an empty list to fill. A device whose prefetch is under
      // way waits for that slide rather than building a second one beside it.
      auto cached = ViewCache::Shared().TakeFirst(url, rd->DeviceID, cfg);
      // The second take can still find nothing, since a failed prefetch adds no slide; the request
      // then falls through to its own build.
      if (!cached && builders().AwaitPrefetch(cache::ViewCacheKey(url, rd->DeviceID))) {
        cached = ViewCache::Shared().TakeFirst(url, rd->DeviceID, cfg);
      }
      if (cached) {
        assetPreFetch(common, *rd, snapshot);
        webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), webhooks::AssetNew, *cached);
        (void)renderCachedViewData(res, std::move(*cached), cfg, rd->RequestID, rd->DeviceID, common.Secret());
        return;
      }
      log::Debug(rd->RequestID, {{"deviceID", rd->DeviceID}, {"cache miss for new image", true}});
    }

    // The slide of this answer ends with the request (a browser that went
    // away cancels its photo-server calls); the prefetch keeps the process context.
    common::ContextCopy answering = snapshot;
    answering.Ctx = req.ClientContext();
    auto view = BuildSlide(rd->RequestID, rd->DeviceID, false, cfg, answering);
    if (!view) {
      (void)RenderError(res, view.error(), i18n::T()("retrieving_asset"), cfg.Duration);
      return;
    }
    // Reached only after a successful build, so a failing photo server is not given background
    // work on top.
    if (cfg.Tavlo.PreFetch) assetPreFetch(common, *rd, snapshot);
    webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), webhooks::AssetNew, *view);
    (void)renderSlide(res, *view, cfg, common.Secret());
  };
}

}  // namespace tavlo::routes
