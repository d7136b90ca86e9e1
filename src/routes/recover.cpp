/*
 * Renders the recovering page for requests that carry the internal header. The header is tested
 * before BeginRequest, so other callers are turned away without any request data being set up.
 */
#include "routes/recover.hpp"

#include "embed/embed.hpp"
#include "routes/request_data.hpp"
#include "templates/views/reload.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {

server::Handler Recovering(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    if (req.Header("X-Tavlo-Internal") != "1") {
      HTTPError(res, 400, "Bad Request");
      return;
    }
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);

    std::string custom_css = loadCustomCSS();
    // The view receives the style sheet's content, not its address, which suits a page shown while
    // the server cannot be reached.
    auto base_css = embed::File("frontend/public/assets/css/tavlo.css");
    if (!base_css) {
      HTTPError(res, 500, "Internal Server Error");
      return;
    }
    const config::Config& cfg = rd->RequestConfig;
    (void)Render(res, 200, [&](html::Writer& w) {
      return views::Recovering(w, cfg.SystemLang, *base_css, cfg.CustomCSS, custom_css);
    });
  };
}

}  // namespace tavlo::routes
