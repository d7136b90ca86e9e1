/*
 * Connects paths and methods to their handlers when the server is set up. Most handlers get the
 * live store, while at_start decides which routes exist.
 */
#include "routes/register.hpp"

#include "routes/about.hpp"
#include "routes/actions.hpp"
#include "routes/asset_routes.hpp"
#include "routes/cache_flush.hpp"
#include "routes/polls.hpp"
#include "routes/recover.hpp"
#include "routes/sse.hpp"
#include "routes/url_builder.hpp"
#include "routes/video.hpp"
#include "routes/weather.hpp"
#include "routes/webhook_endpoint.hpp"

namespace tavlo::routes {

void AddRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
               const config::Config& at_start, RouteOptions options) {
  srv.Get("/", Home(store, common, options.default_weather));
  // Taken from the configuration at start: a later change of the setting neither adds nor removes
  // these three routes by itself.
  if (at_start.Tavlo.EnableURLBuilder) {
    srv.Get("/url-builder", URLBuilderPage(store, common, false));
    srv.Get("/url-builder/extended", URLBuilderPage(store, common, true));
    srv.Post("/url-builder/build", BuildURL(store));
  }
  srv.Get("/redirects/albums", AlbumRedirects(store, common));
  srv.Get("/about", About(store));
  srv.Get("/recover", Recovering(store));
  srv.Get("/sleep", Sleep(store));
  srv.Post("/clock", Clock(store));
  // Without a holder in the options a new one is created, so SSE is not handed a null pointer.
  srv.Get("/sse", SSE(store, options.maintenance ? options.maintenance : std::make_shared<MaintenanceHolder>(), common));
  srv.Post("/refresh/check", RefreshCheck(store));
  srv.Post("/weather", Weather(store, common, options.weather));
  // One handler is built and registered for both methods, so GET and POST behave alike.
  auto flush = FlushCache(store, common);
  srv.Get("/cache/flush", flush);
  srv.Post("/cache/flush", flush);
  AddAssetRoutes(srv, store, common, at_start);
  AddActionRoutes(srv, store, common);
  AddWebhookRoute(srv, store, common);
  AddVideoRoutes(srv, options.videos, at_start);
  // Named redirects come last: every route above that spells its path out
  // wins over this one whatever the order, and new routes belong above it.
  srv.Get("/:redirect", Redirect(store, common, options.default_weather));
}

}  // namespace tavlo::routes
