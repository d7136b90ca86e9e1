#pragma once
// The slideshow's routes in the route table. Start-up calls this once, after
// the middleware chain and the spine's own routes.
#include "common/common.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include <memory>

#include "routes/home.hpp"
#include "routes/maintenance.hpp"
#include "server/server.hpp"
#include "video/manager.hpp"
#include "weather/weather.hpp"

namespace tavlo::routes {

struct RouteOptions {
  // The weather service's default location, for pages without a weather value.
  DefaultWeatherLocation default_weather = nullptr;
  // The weather service behind POST /weather; none answers every request 204.
  const weather::Service* weather = nullptr;
  // The maintenance state GET /sse reads; none: no maintenance file, ever.
  std::shared_ptr<MaintenanceHolder> maintenance = nullptr;
  // The video manager; none when its directory could not be made.
  std::shared_ptr<video::Manager> videos;
};

// GET /, /:redirect, /redirects/albums, /about, /recover, /sleep, /sse; POST /clock,
// /refresh/check, /weather; GET and POST /cache/flush; the slide, video and
// live-photo routes; the URL builder's three routes when
// tavlo.enable_url_builder is on. `at_start` is the configuration as start-up
// loaded it; the handlers read the store at every request.
void AddRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
               const config::Config& at_start, RouteOptions options = {});

}  // namespace tavlo::routes
