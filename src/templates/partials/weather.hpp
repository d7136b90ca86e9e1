#pragma once
// The weather box of the slideshow page; the weather route fills it.
#include <cstdint>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// <div id="weather-container" class="weather--theme-<theme>"> posting /weather
// on load and every interval seconds (60 below 1); with rotate it swaps after
// a one-second delay and sends the browser's rotation position.
tavlo::Status Weather(html::Writer& w, std::string_view theme, bool rotate, int64_t rotation_interval);

}  // namespace tavlo::partials
