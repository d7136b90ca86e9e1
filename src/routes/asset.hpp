#pragma once
// POST /asset/new, the heartbeat of the slideshow: the next slide as an asset
// fragment, from the view cache when one was prepared in advance, else made
// now; then, with prefetch on, the next one is prepared in the background.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.hpp"
#include "common/context_copy.hpp"
#include "common/request_data.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "templates/components/asset_script.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

server::Handler NewAsset(const config::ConfigStore& store, const common::Common& common);

// The asset fragment of a slide: the video slide when videos are shown and
// the first asset is one, else the image slide.
Status renderSlide(server::Response& res, const common::ViewData& view, const config::Config& cfg,
                   const std::string& secret, const std::vector<components::AssetScript>& scripts = {});

// Answers the first of the cached slides with the request's history (its last
// 20 entries); the slide was prepared with an older one.
Status renderCachedViewData(server::Response& res, common::ViewData view, const config::Config& cfg,
                            const std::string& requestID, const std::string& deviceID, const std::string& secret);

// Builds one slide on the process's slide builders, ahead of the prefetches,
// and waits for it: the way every slide someone waits for is made (POST
// /asset/new on a miss, the offline store). A build asked for on a builder
// runs in place.
Result<common::ViewData> BuildSlide(std::string_view requestID, std::string_view deviceID, bool prefetch,
                                    const config::Config& cfg, const common::ContextCopy& snapshot);

// Prepares the next slide of the page and device in the background and adds
// it to the view cache ("asset.prefetch" follows). A failure is only logged.
// Nothing is started while a slide of the device waits in the view cache or
// its prefetch waits or runs: at most one per device. True when one was queued.
bool assetPreFetch(const common::Common& common, const common::RouteRequestData& rd, common::ContextCopy snapshot);
// Appends the slide to the view cache of the snapshot's URL and the device.
// (A ready video goes in front instead: ViewCache::Shared().Prepend.)
void assetToCache(const utils::Context& ctx, const std::string& deviceID,
                  const common::RouteRequestData& rd, common::ViewData view, const common::ContextCopy& snapshot);

// Prefetches waiting or running, and a wait (at most the bound) until no
// slide is being built; true when none is. Tests, benchmarks and shutdown use it.
size_t RunningPrefetches();
bool WaitForPrefetches(std::chrono::milliseconds bound);

}  // namespace tavlo::routes
