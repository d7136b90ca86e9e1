#pragma once
// The sleep poller of the slideshow page and the answer it swaps into the
// sleep overlay.
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// The poller (GET /sleep on load and every 15 s into #sleep-controller) and the
// empty #sleep-controller; nothing unless both times are set and sleep is on.
tavlo::Status Sleep(html::Writer& w, std::string_view sleep_start, std::string_view sleep_end, bool disable_sleep);

// The moon figure while sleeping (when the icon is on) and the hidden element
// that hands the state to tavlo.sleepMode on every answer.
tavlo::Status SleepController(html::Writer& w, bool sleeping, bool show_icon, bool dim_screen, bool is_immich_frame);

}  // namespace tavlo::partials
