/*
 * Writes the form that polls the sleep state, the element its answers land in, and the answer
 * itself, which passes the state on to the page's script.
 */
#include "templates/partials/sleep.hpp"

#include "i18n/i18n.hpp"
#include "templates/partials/glyphs.hpp"

namespace tavlo::partials {

tavlo::Status Sleep(html::Writer& w, std::string_view sleep_start, std::string_view sleep_end, bool disable_sleep) {
  if (sleep_start.empty() || sleep_end.empty() || disable_sleep) return w.status();
  w.tag("form")
      .attr("hx-get", "/sleep")
      .attr("hx-trigger", "load, every 15s")
      .attr("hx-target", "#sleep-controller")
      .attr("hx-swap", "innerHTML")
      .end();
  // The form targets this element by id, and innerHTML replaces only its content, so it stays for
  // the next poll.
  w.tag("div").id("sleep-controller").end();
  return w.status();
}

tavlo::Status SleepController(html::Writer& w, bool sleeping, bool show_icon, bool dim_screen, bool is_immich_frame) {
  if (sleeping && show_icon) {
    w.tag("figure").id("sleep-icon").children([&] {
      Icon(w, kMoon);
      w.text(" ");
      w.tag("span").text(i18n::T()("sleep_mode"));
    });
  }
  if (sleeping) w.text(" ");
  // Written awake too, so that sleepMode also gets sleeping as false.
  w.tag("div").flag("hidden").call("hx-on::load", "tavlo.sleepMode", {sleeping, dim_screen, is_immich_frame}).end();
  return w.status();
}

}  // namespace tavlo::partials
