/*
 * Names wind directions for display and lets query parameters override a location's display
 * switches.
 */
#include <cmath>
#include <optional>

#include "weather/weather.hpp"

namespace tavlo::weather {
namespace {

// Takes just these spellings; others, such as "yes" or "tRUE", count as no value, so the
// configured setting stays.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace

std::string Wind::CompassDirection() const {
  static constexpr const char* kPoints[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
  if (Deg < 0 || Deg > 360) return "Var";
  // Each point covers 45 degrees around its centre: 22 gives 0 (N), 23 gives 1 (NE). 350 rounds to
  // 8, which the remainder brings back to N.
  auto index = static_cast<size_t>(std::llround(static_cast<double>(Deg) / 45.0)) % 8;
  return kPoints[index];
}

// Works on its own copy, so the caller's location keeps its settings.
Location ApplyURLOverrides(const utils::Values& values, Location location) {
  auto apply = [&](std::string_view key, bool& field) {
    if (auto v = parseBool(values.Get(key))) field = *v;
  };
  apply("weather_show_humidity", location.Show.Humidity);
  apply("weather_show_wind", location.Show.Wind);
  apply("weather_show_wind_direction", location.Show.WindDirection);
  apply("weather_show_visibility", location.Show.Visibility);
  apply("weather_show_temperature_range", location.Show.TemperatureRange);
  apply("weather_show_forecast", location.ShowForecast);
  apply("weather_round_temperature", location.RoundTemp);
  return location;
}

}  // namespace tavlo::weather
