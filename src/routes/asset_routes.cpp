/*
 * Binds the slide and image paths to their handlers. Of these routes only /image/:imageID carries
 * the caching header.
 */
#include "routes/asset_routes.hpp"

#include "routes/asset.hpp"
#include "routes/history.hpp"
#include "routes/image.hpp"
#include "routes/offline.hpp"
#include "routes/offline_download.hpp"
#include "server/middleware.hpp"

namespace tavlo::routes {

// The choice is made once, when the middleware is built, so later configuration changes do not
// alter it. Without debugging, a browser may keep the picture for 86400 seconds, which is 24
// hours, while shared caches may not.
server::Middleware AssetCache(const config::Config& at_start) {
  const bool debug = at_start.Tavlo.Debug || at_start.Tavlo.DebugVerbose;
  return server::CacheHeaders(debug ? "no-store" : "private, max-age=86400, no-transform");
}

void AddAssetRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
                    const config::Config& at_start) {
  auto asset_cache = AssetCache(at_start);
  srv.Get("/image", Image(store, common));
  srv.Get("/image/reload", ImageWithReload(store));
  srv.Get("/image/:imageID", ImageWithID(store, common), {asset_cache});
  srv.Post("/asset/new", NewAsset(store, common));
  srv.Post("/asset/previous", PreviousHistoryAsset(store, common));
  srv.Post("/asset/offline", OfflineMode(store, common));
  srv.Post("/asset/downloading", IsDownloading());
}

}  // namespace tavlo::routes
