/*
 * Writes the empty weather box, whose htmx attributes make the browser fetch its content and keep
 * refreshing it.
 */
#include "templates/partials/weather.hpp"

#include <fmt/format.h>

namespace tavlo::partials {

tavlo::Status Weather(html::Writer& w, std::string_view theme, bool rotate, int64_t rotation_interval) {
  int64_t every = rotation_interval < 1 ? 60 : rotation_interval;
  auto box = w.tag("div");
  box.id("weather-container").cls({fmt::format("weather--theme-{}", theme)}).attr("hx-post", "/weather");
  // The js: prefix makes htmx evaluate the call for each request, so the position sent is the
  // current one.
  if (rotate) {
    box.attr("hx-swap", "innerHTML swap:1s")
        .attr("hx-vals", "js:{\"weather_rotation\": tavlo.weatherRotationPosition()}");
  } else {
    box.attr("hx-swap", "innerHTML");
  }
  box.attr("hx-trigger", fmt::format("load, every {}s", every));
  box.end();
  return w.status();
}

}  // namespace tavlo::partials
