/*
 * Answers the about page by reading request data, asking the photo server for its version, looking
 * up the latest releases one after another, and rendering it all as one view. The handler keeps a
 * reference to the store, which must therefore outlive it.
 */
#include "routes/about.hpp"

#include "common/view_data.hpp"
#include "immich/immich.hpp"
#include "routes/request_data.hpp"
#include "templates/views/about.hpp"

namespace tavlo::routes {
namespace {

Result<immich::ServerAboutResponse> getImmichStats(const std::string& url, const std::string& key) {
  config::Config cfg;
  cfg.ImmichURL = url;
  cfg.ImmichAPIKey = key;
  // A context of its own: the page's calls are not cut short by the browser.
  immich::Asset handle = immich::New(utils::Context(), cfg);
  return handle.AboutInfo();
}

}  // namespace

server::Handler About(const config::ConfigStore& store, ReleaseSettings releases) {
  return [&store, releases = std::move(releases)](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);

    // Only the configuration is moved out of rd; the request and device IDs are still read from it
    // below.
    common::ViewData view(std::move(rd->RequestConfig));
    view.TavloVersion = std::string(kTavloVersion);
    view.RequestID = rd->RequestID;
    view.DeviceID = rd->DeviceID;

    views::AboutData data;
    // A failed call is not an error for the page, which still renders with status 200.
    if (auto about = getImmichStats(view.ImmichURL, view.ImmichAPIKey)) {
      data.ImmichOnline = true;
      data.ImmichVersion = about->Version;
    }
    data.TavloRelease = getLatestRelease(releases, "tavlo", "tavlo");
    data.ImmichRelease = getLatestRelease(releases, "immich", "immich");
    (void)Render(res, 200, [&](html::Writer& w) { return views::About(w, view, data); });
  };
}

}  // namespace tavlo::routes
