/*
 * Writes the HTML shell of the slideshow page, whose main element then fetches the slides by htmx.
 * homePage prepares the request settings and signed headers first, then nests the markup in
 * callbacks, each of which passes a failed Status outward. Settings on the root and the container
 * are inherited by the elements inside them.
 */
#include "routes/home_page.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "templates/partials/asset_link.hpp"
#include "templates/partials/page_params.hpp"
#include "templates/partials/sleep.hpp"
#include "templates/views/html_tag.hpp"

namespace tavlo::routes {

void pageHead(html::Writer& w, std::string_view version) {
  w.tag("head").children([&] {
    w.tag("meta").attr("charset", "UTF-8");
    w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1.0");
    w.tag("meta").attr("name", "version").attr("content", version);
    w.tag("title").text("Immich Tavlo");
    // The version is part of the file name, so a new version makes the browser load a new style
    // sheet.
    w.tag("link").attr("rel", "stylesheet").trusted_url("href", "/assets/css/tavlo." + std::string(version) + ".css");
  });
}

Status homePage(html::Writer& w, std::string_view secret, const common::ViewData& view) {
  const config::Config& cfg = view;
  // htmx reads the timeout in milliseconds: an HTTPTimeout of 20 gives 80000. Zero or less gives
  // 0, which sets no limit.
  int64_t timeout = cfg.Tavlo.HTTPTimeout > 0 ? cfg.Tavlo.HTTPTimeout * 4000 : 0;
  std::vector<html::Attrs> root = {
      {{"hx-request", html::JSON({{"timeout", timeout}})}},
      {{"hx-include", ".tavlo-param, .tavlo-history--entry"}},
      {{"hx-vals", "js:{...tavlo.clientData()}"}},
  };
  utils::Values queries;
  queries.items = {view.Queries.begin(), view.Queries.end()};
  // Taken once, because the signature is made over this number and must go out with the same
  // X-Timestamp. Both stay fixed in the page after rendering.
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json headers = {{"tavlo-version", view.TavloVersion},
                            {"tavlo-device-id", view.DeviceID},
                            {"X-Timestamp", std::to_string(now)},
                            {"X-Signature", partials::WebhookSignature(secret, now)}};

  return views::HTMLTag(w, cfg.SystemLang, root, [&]() -> Status {
    pageHead(w, view.TavloVersion);
    w.tag("body").cls({"notranslate"}).children([&]() -> Status {
      w.tag("div").id("tavlo-container").json("hx-headers", headers).children([&]() -> Status {
        // The first slide is asked for on load, later ones by the tavlo-new-asset event, at most
        // one a second. The spinner shows until the first swap.
        w.tag("main")
            .id("tavlo")
            .attr("hx-post", cfg.UseOfflineMode && cfg.OfflineMode.Enabled ? "/asset/offline" : "/asset/new")
            .attr("hx-trigger", "load, tavlo-new-asset throttle:1s")
            .attr("hx-on::before-send", "tavlo.setRequestLock(event)")
            .attr("hx-on::after-swap", "tavlo.releaseRequestLock(), tavlo.cleanupFrames()")
            .children([&] { return partials::SpinnerRotate(w); });
        if (auto st = partials::Params(w, queries); !st) return st;
        if (auto st = partials::Sleep(w, cfg.SleepStart, cfg.SleepEnd, cfg.DisableSleep); !st) return st;
        w.tag("form").id("tavlo-history").attr("hx-swap-oob", "true").children([&] {
          // The class matches the root's hx-include, so the first request posts one empty history
          // entry. A single entry never counts as gone back in viewerWentBack.
          w.tag("input").attr("type", "hidden").cls({"tavlo-history--entry"}).attr("name", "history").attr("value", "");
        });
        if (auto st = partials::RefreshCheck(w, view.TavloVersion, cfg.ReloadTimeStamp); !st) return st;
        w.tag("script").trusted_url("src", "/assets/js/tavlo." + view.TavloVersion + ".js").end();
        return w.status();
      });
      return w.status();
    });
    return w.status();
  });
}

}  // namespace tavlo::routes
