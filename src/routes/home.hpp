#pragma once
// The slideshow page (GET /), the named redirects (GET /:redirect) with their
// counter cookie, and the albums category of the redirects panel.
#include <functional>
#include <string>

#include "common/common.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "utils/values.hpp"

namespace tavlo::routes {

// The cookie counting the external redirects one browser followed since it
// last loaded the slideshow page; more than 10 in a row are refused.
inline constexpr std::string_view kRedirectCountCookie = "X-Redirect-Count";

// The name of the weather location marked as default (empty while none is
// known); the weather service provides it.
using DefaultWeatherLocation = std::function<std::string()>;

// GET /: the slideshow page. A page without a weather query value gets the
// default weather location when the configuration has one.
server::Handler Home(const config::ConfigStore& store, const common::Common& common,
                     DefaultWeatherLocation default_weather = nullptr);

// GET /:redirect: an external item answers 307 to its URL with the request's
// query merged in (counted in the cookie; the eleventh in a row is 429); an
// internal item renders the slideshow page with its query values added; an
// unknown name goes to "/".
server::Handler Redirect(const config::ConfigStore& store, const common::Common& common,
                         DefaultWeatherLocation default_weather = nullptr);

// GET /redirects/albums: one link per album of the photo server.
server::Handler AlbumRedirects(const config::ConfigStore& store, const common::Common& common);

// The device identifier of the requesting browser: SHA-256 (hex) of the page's
// tavlo-device-id header (else the client address, or a random UUID when that
// is empty, "|" and the User-Agent), "|", and the sorted query keys with their
// values. The same page URL in the same browser always gets the same one,
// whatever the order of its query keys.
std::string generateDeviceID(const server::Request& req);

// The item with the request's query values merged into its URL's query: the
// URL's own values first, then the request's, each value once; keys sorted.
// The access password (password, authsecret) is never carried to another
// site. An item whose URL does not parse is returned unchanged.
config::RedirectItem mergeRequestQueries(const utils::Values& queries, const config::RedirectItem& item);

}  // namespace tavlo::routes
