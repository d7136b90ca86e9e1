/*
 * Writes the controls over the slideshow: invisible interaction areas, an empty more-information
 * panel, the redirects panel when there is something to link to, and the bar of buttons. Request
 * attributes sit mostly on the areas, and the buttons are tied to them by class names, so a
 * renamed class breaks a control without any error here. Optional controls depend on the
 * configuration, and the two flags computed at the start of Menu keep parts that belong together
 * in step.
 */
#include "templates/partials/menu.hpp"

#include <fmt/format.h>

#include "i18n/i18n.hpp"
#include "templates/partials/container.hpp"
#include "templates/partials/glyphs.hpp"
#include "templates/partials/redirects.hpp"

namespace tavlo::partials {

namespace {

constexpr std::string_view kCustomNavigationEvent = "user.navigation.custom";

bool OneOf(std::string_view v, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (v == n) return true;
  }
  return false;
}

}  // namespace

// The seconds during which repeated triggers are ignored: as long as the transition takes for push
// and slide, so that a second request does not cut into a running animation, and 1 for the rest.
float navigationThrottle(const config::Config& cfg) {
  if (OneOf(cfg.Transition, {"push-up", "push-down", "push-left", "push-right", "push-random"})) {
    return cfg.PushTransitionDuration;
  }
  if (OneOf(cfg.Transition, {"slide-up", "slide-down", "slide-left", "slide-right", "slide-random"})) {
    return cfg.SlideTransitionDuration;
  }
  return 1;
}

// One request serves four triggers: a click on the area, a click on the button in the bar, the
// left arrow key and the tavlo-prev-asset event. Each needs its own throttle, since htmx applies
// modifiers per trigger.
std::string prevAssetTrigger(const config::Config& cfg) {
  const float d = navigationThrottle(cfg);
  // The f format writes six decimals, so 0.5 gives "throttle:0.500000s".
  return fmt::format(
      "\n\t click throttle:{0:f}s,\n\t click from:.navigation--prev-asset throttle:{0:f}s,\n\t "
      "keyup[key=='ArrowLeft'] from:body throttle:{0:f}s,\n\t tavlo-prev-asset throttle:{0:f}s\n\t",
      d);
}

tavlo::Status Menu(html::Writer& w, const utils::Values& queries, std::string_view secret,
                   const common::ViewData& view) {
  const config::Config& cfg = view;
  auto T = i18n::T();
  const std::string& position = cfg.MenuPosition;
  const bool custom_navigation = cfg.Webhooks.ContainsEvent(kCustomNavigationEvent);
  // Used for both the panel and its button, so neither appears without the other.
  const bool redirects = !cfg.Redirects.Items.empty() || cfg.Redirects.ShowAlbums;

  w.tag("nav").id("navigation-interaction-area").children([&] {
    // The request is made by this element, so the history check before it and the release of the
    // request lock after the swap cover all four triggers.
    w.tag("div")
        .id("navigation-interaction-area--previous-asset")
        .attr("hx-post", "/asset/previous")
        .attr("hx-target", "#tavlo")
        .attr("hx-trigger", prevAssetTrigger(cfg))
        .attr("hx-on::before-request", "tavlo.checkHistoryExists(event)")
        .attr("hx-on::after-swap", "tavlo.cleanupFrames(), tavlo.releaseRequestLock()")
        .end();
    w.tag("div")
        .id("navigation-interaction-area--menu")
        .cls({"navigation-interaction-area--menu-" + position, custom_navigation ? "has-custom-navigation" : ""})
        .end();
    // Written only when some webhook listens for the event, as a click would otherwise have no
    // receiver.
    if (custom_navigation) {
      w.tag("div")
          .id("navigation-interaction-area--custom-navigation")
          .attrs(webhookAttributes(kCustomNavigationEvent, secret, view))
          .cls({"navigation-interaction-area--custom-navigation-" + position})
          .end();
    }
    w.tag("div").id("navigation-interaction-area--next-asset").end();
  });

  // When the menu arrives as a fragment, htmx replaces the element of this id with this empty one,
  // which clears details of an earlier asset.
  w.tag("div").id("more-info").attr("hx-swap-oob", "true").end();

  if (redirects) Redirects(w, cfg.Redirects, queries);

  w.tag("nav").cls({"navigation", "navigation-hidden", "navigation-" + position}).children([&] {
    w.tag("div").cls({"navigation--media-buttons", "rounded"}).children([&] {
      // Has no request attributes: prevAssetTrigger listens for clicks on its
      // navigation--prev-asset class.
      w.tag("div").cls({"navigation--item", "navigation--prev-asset"}).attr("title", T("previous_asset")).children([&] {
        Icon(w, kArrowLeft);
      });
      w.tag("div").cls({"navigation--item", "navigation--play-pause"}).attr("title", T("play_pause")).children([&] {
        // Both glyphs are written, each with its own class, so the state can change in the browser
        // without new markup.
        Icon(w, kPause, "navigation--play-pause--pause");
        w.text(" ");
        Icon(w, kPlay, "navigation--play-pause--play");
      });
      w.tag("div").cls({"navigation--item", "navigation--next-asset"}).attr("title", T("next_asset")).children([&] {
        Icon(w, kArrowRight);
      });
    });
    // The mute button is left out when no videos are shown. It starts with is-muted, so the markup
    // begins in the muted state.
    if (cfg.ShowVideos) {
      w.tag("div")
          .cls({"navigation--item", "navigation--mute", "rounded", "is-muted"})
          .attr("title", T("mute_unmute"))
          .children([&] {
            Icon(w, kVolumeXmark, "icon-muted");
            w.text(" ");
            Icon(w, kVolumeHigh, "icon-unmuted");
          });
    }
    if (cfg.MoreInfo.Display) {
      w.tag("div").cls({"navigation--item", "navigation--more-info", "rounded"}).attr("title", T("more_info")).children(
          [&] { Icon(w, kInfo); });
    }
    if (redirects) {
      w.tag("div")
          .cls({"navigation--item", "navigation--links", "rounded"})
          .attr("role", "navigation")
          .attr("aria-label", T("redirects_label"))
          .attr("aria-expanded", "false")
          .attr("title", T("redirects"))
          .children([&] { Icon(w, kLink); });
    }
    // The swap is "none" because the answer is not meant for the page; the click only triggers the
    // flush.
    if (cfg.ShowClearCacheButton) {
      w.tag("div")
          .cls({"navigation--item", "navigation--flush-cache", "rounded"})
          .attr("hx-get", "/cache/flush")
          .attr("hx-swap", "none")
          .attr("title", T("clear_cache"))
          .children([&] { Icon(w, kDatabaseRefresh); });
    }
    w.tag("div").cls({"navigation--item", "navigation--fullscreen", "rounded"}).attr("title", T("fullscreen")).children(
        [&] {
          Icon(w, kExpand, "navigation--fullscreen--enter");
          w.text(" ");
          Icon(w, kCompress, "navigation--fullscreen--exit");
        });
  });
  return w.status();
}

}  // namespace tavlo::partials
