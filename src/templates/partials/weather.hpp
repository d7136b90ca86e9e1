#pragma once
// The weather box of the slideshow page, and the weather card that the
// weather route renders into it.
#include <cstdint>
#include <string>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "weather/records.hpp"

namespace tavlo::partials {

// <div id="weather-container" class="weather--theme-<theme>"> posting /weather
// on load and every interval seconds (60 below 1); with rotate it swaps after
// a one-second delay and sends the browser's rotation position.
tavlo::Status Weather(html::Writer& w, std::string_view theme, bool rotate, int64_t rotation_interval);

// The card of one location: name, temperature, condition and the extra
// values and forecast days its switches ask for. `position` is the card's
// place in the rotation; `lang` names the weekdays of the forecast.
tavlo::Status WeatherLocation(html::Writer& w, int64_t position, std::string_view lang,
                              const weather::Location& location);

// 21.46 -> "21.5", 21.04 -> "21", -0.04 -> "-0"; rounded: 21.5 -> "22", -2.5 -> "-3".
std::string formatTemp(bool round, double value);
// Two decimals at most: 3.10 -> "3.1", 3.456 -> "3.46", 4 -> "4".
std::string formatWind(double value);
// The condition's glyph, after a comment naming it ("<!-- rain --> <svg...").
void weatherIcon(html::Writer& w, int64_t condition);

}  // namespace tavlo::partials
