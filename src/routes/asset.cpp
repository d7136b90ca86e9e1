#include "routes/asset.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "i18n/i18n.hpp"
#include "routes/history.hpp"
#include "routes/request_data.hpp"
#include "routes/slide.hpp"
#include "routes/view_cache.hpp"
#include "templates/components/image.hpp"
#include "templates/components/video.hpp"
#include "utils/log.hpp"
#include "utils/task_counter.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {
namespace {

// Counts the prefetch tasks, which run detached from the request that started
// them. The process is ending when it is destroyed: its context has ended, so
// the photo-server calls of prefetches still running fail at once; they are
// given a moment to end before the objects they use are destroyed under them.
struct PrefetchCounter : utils::TaskCounter {
  ~PrefetchCounter() { WaitIdle(std::chrono::seconds(5)); }
};

PrefetchCounter& prefetches() {
  static PrefetchCounter counter;
  return counter;
}

bool viewerWentBack(const config::Texts& history) {
  return history.size() > 1 && (history.back().empty() || history.back().front() != '*');
}

}  // namespace

size_t RunningPrefetches() { return prefetches().Running(); }
bool WaitForPrefetches(std::chrono::milliseconds bound) { return prefetches().WaitIdle(bound); }

Status renderSlide(server::Response& res, const common::ViewData& view, const config::Config& cfg,
                   const std::string& secret, const std::vector<components::AssetScript>& scripts) {
  const bool video = !view.Assets.empty() && cfg.ShowVideos && view.Assets.front().ImmichAsset.Type == "VIDEO";
  return Render(res, 200, [&](html::Writer& w) {
    return video ? components::Video(w, view, secret, scripts) : components::Image(w, view, secret, scripts);
  });
}

Status renderCachedViewData(server::Response& res, common::ViewData view, const config::Config& cfg,
                            const std::string& requestID, const std::string& deviceID, const std::string& secret) {
  log::Debug(requestID, {{"deviceID", deviceID}, {"cache hit for new image", true}});
  config::Texts history = cfg.History;
  utils::TrimHistory(history, cache::kViewCacheHistory);
  view.History = std::move(history);
  return renderSlide(res, view, cfg, secret);
}

void assetToCache(const utils::Context& ctx, const std::string& deviceID,
                  const common::RouteRequestData& rd, common::ViewData view, const common::ContextCopy& snapshot) {
  ViewCache::Shared().Append(view, snapshot.URL.String(), deviceID);
  webhooks::TriggerInBackground(ctx, rd, std::string(kTavloVersion), webhooks::AssetPrefetch, view);
}

void assetPreFetch(const common::Common& common, const common::RouteRequestData& rd, common::ContextCopy snapshot) {
  prefetches().Begin();
  try {
    struct Job {
      common::Common common;
      common::RouteRequestData rd;
      common::ContextCopy snapshot;
    };
    auto job = std::make_unique<Job>(Job{common, rd, std::move(snapshot)});
    std::thread([job = std::move(job)]() mutable {
      try {
        const config::Config& cfg = job->rd.RequestConfig;
        auto view = generateViewData(job->rd.RequestID, job->rd.DeviceID, true, cfg, job->snapshot);
        if (!view) {
          log::Error("generateViewData", {{"prefetch", true}, {"err", view.error().message}});
        } else if (!job->common.Context().Done()) {
          assetToCache(job->common.Context(), job->rd.DeviceID, job->rd, std::move(*view), job->snapshot);
        }
      } catch (const std::exception& e) {
        log::Error("generateViewData", {{"prefetch", true}, {"err", e.what()}});
      }
      // Everything the task holds goes before it counts as ended.
      job.reset();
      prefetches().End();
    }).detach();
  } catch (const std::system_error& e) {
    prefetches().End();
    log::Error("generateViewData", {{"prefetch", true}, {"err", e.what()}});
  }
}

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
      // The slide is taken out before the next prefetch starts, so that the
      // prefetch's addition cannot be overwritten by the rest stored back.
      if (auto cached = ViewCache::Shared().TakeFirst(snapshot.URL.String(), rd->DeviceID, cfg)) {
        assetPreFetch(common, *rd, snapshot);
        webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), webhooks::AssetNew, *cached);
        (void)renderCachedViewData(res, std::move(*cached), cfg, rd->RequestID, rd->DeviceID, common.Secret());
        return;
      }
      log::Debug(rd->RequestID, {{"deviceID", rd->DeviceID}, {"cache miss for new image", true}});
    }

    auto view = generateViewData(rd->RequestID, rd->DeviceID, false, cfg, snapshot);
    if (!view) {
      (void)RenderError(res, view.error(), i18n::T()("retrieving_asset"), cfg.Duration);
      return;
    }
    if (cfg.Tavlo.PreFetch) assetPreFetch(common, *rd, snapshot);
    webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), webhooks::AssetNew, *view);
    (void)renderSlide(res, *view, cfg, common.Secret());
  };
}

}  // namespace tavlo::routes
