#pragma once
// GET /recover: the recovering page that the service worker keeps as the
// answer to navigations while the server cannot be reached.
#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// Only the service worker's own fetch (header X-Tavlo-Internal "1") is
// answered; anything else is 400.
server::Handler Recovering(const config::ConfigStore& store);

}  // namespace tavlo::routes
