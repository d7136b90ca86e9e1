/*
 * Writes the element around the slideshow page and decides how htmx brings slides in.
 * TavloContainer sorts the configured transition into a group, and the group sets the swap mode,
 * the transition class and the style rule with the duration, which have to fit together.
 * webhookAttributes supplies the signed headers for the same element. The style element comes
 * first inside it, then the caller's children.
 */
#include "templates/partials/container.hpp"

#include <chrono>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "templates/partials/asset_link.hpp"

namespace tavlo::partials {

namespace {

enum class Group { Fade, CrossFade, Slide, Push, None };

// Names must match exactly; an empty or unknown one means no transition. The direction is not
// lost, as TavloContainer adds the full name as a class for slides and pushes.
Group TransitionGroup(std::string_view t) {
  if (t == "fade") return Group::Fade;
  if (t == "cross-fade") return Group::CrossFade;
  for (std::string_view s : {"slide-up", "slide-down", "slide-left", "slide-right", "slide-random"}) {
    if (t == s) return Group::Slide;
  }
  for (std::string_view s : {"push-up", "push-down", "push-left", "push-right", "push-random"}) {
    if (t == s) return Group::Push;
  }
  return Group::None;
}

std::string Seconds(float s) { return fmt::format("{:.1f}", s); }

}  // namespace

std::string fadeDurationCSS(float seconds) {
  // htmx sets htmx-swapping for the length of the swap delay, so the fade runs only while that
  // delay lasts.
  return ".transition-fade #tavlo.htmx-swapping{transition: opacity " + Seconds(seconds) + "s ease-out;}";
}
std::string crossFadeDurationCSS(float seconds) {
  return ".transition-cross-fade .frame{animation-duration: " + Seconds(seconds) + "s;}";
}
std::string slideDurationCSS(float seconds) {
  return ".transition-slide .frame{animation-duration: " + Seconds(seconds) + "s;}";
}
std::string pushDurationCSS(float seconds) {
  // The sibling selector also animates the old frames after the new one, which relies on the new
  // frame being inserted first.
  return ".transition-push .frame.htmx-added,.transition-push .frame.htmx-added ~ .frame{animation-duration: " +
         Seconds(seconds) + "s;}";
}

html::Attrs webhookAttributes(std::string_view event, std::string_view secret, const common::ViewData& view) {
  const config::Config& cfg = view;
  const bool matched = cfg.Webhooks.ContainsEvent(event);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The time stamp is a JSON number here, whereas webhookHeaders writes it as a string; the
  // signature covers the same decimal text in both.
  nlohmann::json headers = {
      {"tavlo-version", view.TavloVersion},
      {"tavlo-device-id", view.DeviceID},
      {"X-Timestamp", now},
      {"X-Signature", WebhookSignature(secret, now)},
  };
  if (matched) headers["tavlo-webhook-event"] = event;
  html::Attrs attrs;
  // The writer's JSON never fails: a device identifier that is not UTF-8
  // comes out with replacement characters instead of losing the headers.
  attrs["hx-headers"] = html::JSON(headers);
  // Without a match the element gets headers only and sends no webhook request of its own.
  if (matched) {
    attrs["hx-post"] = "/webhooks";
    attrs["hx-trigger"] = "click throttle:0.5s";
  }
  return attrs;
}

tavlo::Status TavloContainer(html::Writer& w, std::string_view secret, const common::ViewData& view,
                             const Children& children) {
  const config::Config& cfg = view;
  const Group group = TransitionGroup(cfg.Transition);
  // Cross-fade and no transition keep this mode: the new frame is appended after those already
  // there.
  std::string swap = "beforeend";
  std::vector<std::string> classes;
  std::string style;
  switch (group) {
    case Group::Fade:
      // The swap delay keeps the old slide in place until it has faded out; a shorter delay would
      // cut the fade off.
      swap = "innerHTML swap:" + Seconds(cfg.FadeTransitionDuration) + "s";
      classes = {"transition-fade"};
      style = fadeDurationCSS(cfg.FadeTransitionDuration);
      break;
    case Group::CrossFade:
      classes = {"transition-cross-fade"};
      style = crossFadeDurationCSS(cfg.CrossFadeTransitionDuration);
      break;
    case Group::Slide:
      swap = "beforeend settle:" + Seconds(cfg.SlideTransitionDuration) + "s";
      classes = {"transition-slide", "transition-" + cfg.Transition};
      style = slideDurationCSS(cfg.SlideTransitionDuration);
      break;
    case Group::Push:
      // New frames go in first, as the push rule expects. htmx removes htmx-added when settling
      // ends, so settling must last as long as the animation that depends on that class.
      swap = "afterbegin settle:" + Seconds(cfg.PushTransitionDuration) + "s";
      classes = {"transition-push", "transition-" + cfg.Transition};
      style = pushDurationCSS(cfg.PushTransitionDuration);
      break;
    case Group::None:
      classes = {"transition-none"};
      break;
  }
  classes.push_back("layout-" + cfg.Layout);
  if (cfg.Frameless) classes.push_back("frameless");
  // The custom class may name several classes; each name is kept once, at its first place.
  std::string_view custom = cfg.CustomCSSClass;
  while (!custom.empty()) {
    size_t start = custom.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    custom.remove_prefix(start);
    size_t end = custom.find_first_of(" \t\n\r\f");
    classes.emplace_back(custom.substr(0, end));
    // The last name has no blank after it; the empty view then ends the loop.
    custom = end == std::string_view::npos ? std::string_view() : custom.substr(end);
  }
  // The set only answers whether a name was seen, the vector keeps the order. Built-in classes are
  // in the list too, so a custom "frameless" is not repeated when Frameless is on.
  std::set<std::string> seen;
  std::vector<html::Class> unique;
  for (const std::string& c : classes) {
    if (seen.insert(c).second) unique.emplace_back(c);
  }

  w.tag("div")
      .id("tavlo-container")
      .attr("hx-swap", swap)
      .cls(unique)
      .attrs(webhookAttributes("", secret, view))
      .children([&]() -> tavlo::Status {
        if (!style.empty()) w.style(style);
        // Calling an empty std::function would throw, so a container without children returns the
        // writer's status.
        return children ? children() : w.status();
      });
  return w.status();
}

}  // namespace tavlo::partials
