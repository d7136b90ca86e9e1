/*
 * Writes the like and hide buttons as htmx elements into the caller's html::Writer. Each button
 * takes its address, title and class from the state passed in, and its children begin with a
 * hidden element from webhookTrigger that listens to the same click, so one click sends two
 * separate requests. webhookHeaders signs the time of rendering, so a button carries that time
 * stamp until it is replaced.
 */
#include "templates/partials/action_buttons.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "i18n/i18n.hpp"
#include "templates/partials/asset_link.hpp"
#include "templates/partials/glyphs.hpp"

namespace tavlo::partials {

namespace {

// The text as a JSON string, quotes included; text that is not UTF-8 keeps
// its valid part.
std::string jsonString(std::string_view text) {
  // The default error handler would throw on bytes that are not UTF-8; replace writes U+FFFD
  // instead. Indent -1 keeps the result on one line.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// button_class must be a class of the enclosing button, because htmx looks for the click source
// among the ancestors of this element.
void webhookTrigger(html::Writer& w, std::string_view button_class, std::string_view secret, std::string_view event) {
  w.tag("div")
      .attr("hx-post", "/webhooks")
      .attr("hx-trigger", fmt::format("click from:closest .{}", button_class))
      .attr("hx-headers", webhookHeaders(secret, event))
      .attr("hx-swap", "none")
      .attr("style", "display: none")
      .end();
}

}  // namespace

std::string webhookHeaders(std::string_view secret, std::string_view event) {
  // Read once, so that the time sent and the time signed cannot fall into different seconds.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Doubled braces are fmt's escape for literal ones. The signature and event placeholders stand
  // without quotes because jsonString brings its own.
  return fmt::format(R"({{"X-Timestamp": "{}", "X-Signature": {}, "tavlo-webhook-event": {}}})", now,
                     jsonString(WebhookSignature(secret, now)), jsonString(event));
}

tavlo::Status LikeButton(html::Writer& w, std::string_view asset_id, std::string_view user, bool liked, bool animate,
                         bool enabled, std::string_view secret) {
  auto T = i18n::T();
  w.tag("button")
      .attr("hx-post", liked ? "/asset/unlike" : "/asset/like")
      .attr("title", T(liked ? "unlike_asset" : "like_asset"))
      .cls({"more-info--like-asset", liked ? "is-liked" : ""})
      .attr("hx-trigger", "click throttle:2s")
      .attr("hx-vals", fmt::format(R"({{"assetID": {}, "user": {}}})", jsonString(asset_id), jsonString(user)))
      .attr("hx-swap", "outerHTML")
      .flag("disabled", !enabled)
      .children([&] {
        // The event names the action of the click, not the state shown: an asset that is already
        // liked sends the unlike event.
        webhookTrigger(w, "more-info--like-asset", secret,
                       liked ? "user.unlike.info_overlay" : "user.like.info_overlay");
        if (animate) {
          w.tag("div").cls({"liked"}).children([&] {
            for (int i = 0; i < 8; ++i) w.tag("div").end();
          });
        }
        Icon(w, kHeart);
        w.text(" ");
        w.tag("span").text(T(liked ? "liked" : "like"));
      });
  return w.status();
}

tavlo::Status HideButton(html::Writer& w, std::string_view asset_id, std::string_view user, bool hidden,
                         bool enabled, std::string_view secret) {
  auto T = i18n::T();
  w.tag("button")
      .cls({"more-info--hide-asset", hidden ? "hidden" : ""})
      .attr("hx-post", hidden ? "/asset/unhide" : "/asset/hide")
      .attr("title", T(hidden ? "unhide_asset" : "hide_asset"))
      .attr("hx-trigger", "click throttle:2s")
      .attr("hx-vals", fmt::format(R"({{"assetID": {}, "tagName": {}, "user": {}}})", jsonString(asset_id),
                                   jsonString(kHideTag), jsonString(user)))
      .attr("hx-swap", "outerHTML")
      .flag("disabled", !enabled)
      .children([&] {
        webhookTrigger(w, "more-info--hide-asset", secret,
                       hidden ? "user.unhide.info_overlay" : "user.hide.info_overlay");
        Icon(w, kEyeSlash);
        w.text(" ");
        // Unlike the like button's label, this one is the same in both states; the title and the
        // class tell them apart.
        w.tag("span").text(T("hide"));
      });
  return w.status();
}

}  // namespace tavlo::partials
