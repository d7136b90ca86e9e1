#pragma once
// The slide routes in the route table: POST /asset/new, /asset/previous,
// /asset/offline and /asset/downloading, GET /image, /image/reload and
// /image/:imageID.
#include "common/common.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "server/server.hpp"

namespace tavlo::routes {

// The caching header of the routes that answer one asset (/image/:imageID,
// /video/:videoID): none with the debug settings on at start, so that a
// developer always sees the current picture.
server::Middleware AssetCache(const config::Config& at_start);

void AddAssetRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
                    const config::Config& at_start);

}  // namespace tavlo::routes
