#pragma once
// GET /about: this server and its photo server side by side, each with the
// version running, the latest published release and whether it is online.
#include "config/store.hpp"
#include "routes/releases.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// The photo server is asked with the main API key and without the request's
// context, so a browser that goes away does not cut the page's calls short.
server::Handler About(const config::ConfigStore& store, ReleaseSettings releases = ReleaseSettings::FromEnvironment());

}  // namespace tavlo::routes
