#pragma once
// The small endpoints that an open slideshow page polls: the refresh check
// (reload after an upgrade or a configuration reload), the sleep check and the
// server clock.
#include <string_view>

#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// POST /refresh/check: 204 when the page's tavlo-version is this server's and
// its tavlo-reload-timestamp the configuration's reload time stamp, else the
// reload reply. A missing header counts as different.
server::Handler RefreshCheck(const config::ConfigStore& store);

// GET /sleep: the sleep controller for the server's clock, or the client's
// when clock_source is "client" and the page sent a readable client_time.
server::Handler Sleep(const config::ConfigStore& store);

// POST /clock: the clock's date and time parts.
server::Handler Clock(const config::ConfigStore& store);

// The X-Requested-With value of the ImmichFrame wall-display app's web view.
inline constexpr std::string_view kImmichFrameApp = "com.immichframe.immichframe";

}  // namespace tavlo::routes
