#pragma once
// Offline mode: POST /asset/offline answers a slide picked at random from the
// offline store, with no photo-server call and no image work. An empty or
// expired store starts the downloader in the background and answers that
// downloads are running.
#include <string>

#include "common/common.hpp"
#include "common/request_data.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "routes/offline_store.hpp"
#include "server/http.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// Above this many records, the ones the page's history names are left out of
// the pick, so that recently shown slides do not come back at once.
inline constexpr size_t kOfflineRecentExclusion = 20;
// Records drawn before the endpoint gives up ("No offline assets found").
inline constexpr int kOfflineLoadTries = 3;

// POST /asset/offline.
server::Handler OfflineMode(const config::ConfigStore& store, const common::Common& common);

// Starts a downloader run for the request in the background and answers the
// downloading message, which carries the polling download indicator.
Status handleNoOfflineAssets(server::Request& req, server::Response& res, const common::Common& common,
                             const std::string& requestID, const std::string& deviceID, const config::Config& cfg);

// The list of the downloading message: the number of slides a run makes, the
// storage cap and the lifetime, each value escaped.
std::string downloadingMessage(const config::Config& cfg);

// Whether the store in the directory has expired. A missing file or a time
// that does not read counts as expired, and so does a passed time while the
// photo server answers its ping: then the store is emptied first, unless a
// downloader run is writing into it. A passed time while the photo server is
// away does not count, so the old records keep being served.
Result<bool> checkOfflineAssetsExpiration(const utils::Context& ctx, const std::string& immichURL,
                                          const std::string& dir = std::string(kOfflineAssetsDir));

// A stored slide takes the request's configuration (a record holds none), the
// server's version and the request's ids.
void adoptOfflineRecord(common::ViewData& record, config::Config cfg, const common::RouteRequestData& rd);
// Answers a stored slide as the image slide, without scripts.
Status renderOfflineRecord(server::Response& res, const common::ViewData& record, const std::string& secret);

}  // namespace tavlo::routes
