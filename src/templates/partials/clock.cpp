/*
 * Renders the clock in two stages: an empty box for the page and the filled parts that go into it.
 * With the source "server" the box from ClockContainer listens for "clock" events and replaces its
 * content with each one; Clock writes the same two parts with the texts of clockDate and
 * clockTime. With another source the box is written without a subscription.
 */
#include "templates/partials/clock.hpp"

#include <fmt/format.h>

#include "templates/partials/query.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {

tavlo::Status ClockContainer(html::Writer& w, std::string_view source, std::string_view theme,
                             const utils::Values& queries) {
  auto box = w.tag("div");
  box.id("clock").cls({std::string("clock--theme-") + std::string(theme)});
  if (source == "server") {
    box.attr("hx-ext", "sse")
        .attr("sse-connect", "/sse?" + EncodeQueryWith(queries, "stream", "clock"))
        .attr("sse-swap", "clock")
        .attr("hx-include", ".tavlo-param")
        .attr("hx-swap", "innerHTML");
  }
  box.children([&] {
    w.tag("div").cls({"clock--date"}).end();
    w.tag("div").cls({"clock--time"}).end();
  });
  return w.status();
}

std::string clockDate(const config::Config& cfg, const utils::ZonedTime& now) {
  // Tested after the conversion, so an empty DateFormat and one that converts to nothing both fall
  // back to day/month/year.
  std::string layout = utils::DateToLayout(cfg.DateFormat);
  if (layout.empty()) layout = "%d/%m/%Y";
  return utils::FormatDate(layout, now, cfg.SystemLang);
}

std::string clockTime(const config::Config& cfg, const utils::ZonedTime& now) {
  auto local = now.get_local_time();
  auto day = date::floor<date::days>(local);
  // The time of day is the distance from local midnight, cut to whole seconds.
  date::hh_mm_ss<std::chrono::seconds> tod(std::chrono::duration_cast<std::chrono::seconds>(local - day));
  int hour = static_cast<int>(tod.hours().count());
  int minute = static_cast<int>(tod.minutes().count());
  int second = static_cast<int>(tod.seconds().count());
  // Any value other than "12" means the 24-hour clock, where ShowAmPm has no effect.
  if (cfg.TimeFormat == "12") {
    // Hours 0 and 12 both show as 12: 00:05 becomes "12:05", 13:05 becomes "1:05".
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    std::string text = cfg.ShowSeconds ? fmt::format("{}:{:02}:{:02}", h12, minute, second)
                                       : fmt::format("{}:{:02}", h12, minute);
    if (cfg.ShowAmPm) text += hour < 12 ? "am" : "pm";
    return text;
  }
  return cfg.ShowSeconds ? fmt::format("{:02}:{:02}:{:02}", hour, minute, second)
                         : fmt::format("{:02}:{:02}", hour, minute);
}

tavlo::Status Clock(html::Writer& w, const config::Config& cfg, const utils::ZonedTime& now) {
  if (cfg.ShowDate) w.tag("div").cls({"clock--date"}).text(clockDate(cfg, now));
  if (cfg.ShowTime) w.tag("div").cls({"clock--time"}).text(clockTime(cfg, now));
  return w.status();
}

// Takes the time once, so date and time describe the same moment even around midnight.
tavlo::Status Clock(html::Writer& w, const config::Config& cfg) { return Clock(w, cfg, utils::Now()); }

}  // namespace tavlo::partials
