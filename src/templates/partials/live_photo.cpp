/*
 * Writes two video elements that share one source address and one group name and differ in role.
 * The top copy starts by itself while the bottom one waits, and the group, built from the asset
 * id, lets a script find the two that belong together.
 */
#include "templates/partials/live_photo.hpp"

#include "utils/query.hpp"

namespace tavlo::partials {

std::string VideoSource(std::string_view id, std::string_view password) {
  std::string src = "/video/" + utils::QueryEscape(id);
  // Escaped for a query, so that a character such as "&" in the password does not end the value
  // early.
  if (!password.empty()) src += "?password=" + utils::QueryEscape(password);
  return src;
}

tavlo::Status LivePhoto(html::Writer& w, std::string_view id, std::string_view type, std::string_view orientation,
                        std::string_view password) {
  const std::string src = VideoSource(id, password);
  const std::string group = "live-photo-" + std::string(id);
  const std::string size = "frame--video--" + std::string(orientation);
  for (bool top : {false, true}) {
    auto video = w.tag("video");
    // Browsers generally allow playback without a user's action only for muted video, and
    // playsinline keeps phones from opening it full screen.
    video.flag("data-live-photo")
        .attr("data-group", group)
        .attr("data-live-photo-role", top ? "top" : "bottom")
        .cls({size, "live-photo", top ? "live-photo-top" : "live-photo-bottom"})
        .flag("muted")
        .flag("playsinline")
        .flag("webkit-playsinline")
        .attr("x-webkit-airplay", "allow");
    if (top) video.flag("autoplay").attr("hx-on::load", "this.play()");
    video.children([&] {
      auto source = w.tag("source");
      source.url("src", src);
      if (!type.empty()) source.attr("type", type);
    });
  }
  return w.status();
}

}  // namespace tavlo::partials
