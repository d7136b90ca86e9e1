/*
 * Renders the weather card of one location and formats the numbers on it. WeatherLocation takes
 * the current weather and the forecast from one record and writes name, temperature, statistics
 * and forecast days in that order, leaving out optional parts that are switched off or have no
 * data. Each statistic goes through stat, which puts a common frame around two callbacks, and one
 * rounding setting governs all the temperatures on the card.
 */
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

#include <fmt/format.h>

#include "templates/partials/weather.hpp"
#include "templates/partials/weather_glyphs.hpp"
#include "utils/dates.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {
namespace {

constexpr std::string_view kSeparator = "<span class=\"asset--metadata--exif--seperator\">&#124;</span>";

// Every word begins with its capital and goes on in small letters, by the
// general rules (no language's own exceptions).
std::string titleCase(std::string_view text) {
  std::string out;
  // With a null iterator ICU supplies its own to find the word starts; new york becomes New York.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toTitle(nullptr, icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string trimZeros(std::string s) {
  // Without a decimal point the zeros count: 20 would shrink to 2.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The kind goes into the class names of the frame, the value and the icon, so humidity gives
// weather--humidity, weather--humidity--value and weather--humidity--icon.
void stat(html::Writer& w, std::string_view kind, const std::function<void()>& value,
          const std::function<void()>& icon) {
  w.tag("div").cls({"weather--stat", fmt::format("weather--{}", kind)}).children([&] {
    w.tag("div").cls({"weather--stat--value", fmt::format("weather--{}--value", kind)}).children(value);
    w.tag("div").cls({"weather--stat--icon", fmt::format("weather--{}--icon", kind)}).children(icon);
  });
}

}  // namespace

std::string formatTemp(bool round, double value) {
  // std::round moves halves away from zero, and the integer cast drops a negative zero, so -0.4
  // gives 0.
  if (round) return fmt::format("{}", static_cast<long long>(std::round(value)));
  return trimZeros(fmt::format("{:.1f}", value));
}

std::string formatWind(double value) { return trimZeros(fmt::format("{:.2f}", value)); }

tavlo::Status WeatherLocation(html::Writer& w, int64_t position, std::string_view lang,
                              const weather::Location& loc) {
  const weather::Weather& now = loc.Current();
  const bool has_days = !loc.Forecast.Daily.empty();
  w.tag("div").cls({"weather"}).attr("data-weather-position", position).children([&] {
    // The length test keeps size() - 4 from wrapping round on a short name. A name such as
    // home-api shows the name in the weather data instead, while home is shown as Home.
    bool reported = loc.Name.size() >= 4 && loc.Name.compare(loc.Name.size() - 4, 4, "-api") == 0;
    w.tag("div").cls({"weather--location"}).text(reported ? now.Name : titleCase(loc.Name));
    w.tag("div").cls({"weather--temp"}).children([&] {
      w.tag("div").cls({"weather--temp--value"}).children([&] {
        w.text(formatTemp(loc.RoundTemp, now.Main.Temp));
        w.tag("div").cls({"weather--temp--unit"}).text("°");
      });
    });
    w.tag("div").cls({"weather--stats"}).children([&] {
      // front() needs at least one entry.
      if (!now.Data.empty()) {
        stat(w, "description", [&] { w.text(now.Data.front().Description); },
             [&] { weatherIcon(w, now.Data.front().ID); });
      }
      // The high and low are the forecast's next 24 hour figures, so they are shown only when
      // there are forecast days.
      if (loc.Show.TemperatureRange && has_days) {
        stat(
            w, "temperature-range",
            [&] {
              w.tag("span").cls({"weather--temperature-range--value--high"}).text(
                  formatTemp(loc.RoundTemp, loc.Forecast.Next24hHigh));
              w.text("° ");
              w.trusted_markup(kSeparator);
              w.text(" ");
              w.tag("span").cls({"weather--temperature-range--value--low"}).text(
                  formatTemp(loc.RoundTemp, loc.Forecast.Next24hLow));
              w.text("°");
            },
            [&] { Icon(w, kThermometer); });
      }
      if (loc.Show.Humidity) {
        stat(w, "humidity", [&] { w.text(fmt::format("{}%", now.Main.Humidity)); }, [&] { HumidityIcon(w); });
      }
      if (loc.Show.Wind) {
        stat(
            w, "wind",
            [&] {
              if (loc.Show.WindDirection) {
                w.text(fmt::format("{}", now.Wind.Deg));
                w.trusted_markup("&deg;");
                w.trusted_markup(kSeparator);
                w.text(" ");
              }
              w.text(now.Wind.CompassDirection());
              w.trusted_markup(kSeparator);
              // Only the label is chosen here; the speed is not converted, and every unit other
              // than imperial reads m/s.
              bool imperial = utils::EqualsIgnoreCase(loc.Unit, "imperial");
              w.text(formatWind(now.Wind.Speed) + (imperial ? "mph" : "m/s"));
            },
            [&] { weatherIcon(w, 771); });
      }
      if (loc.Show.Visibility) {
        // 9999 shows as 9999m, while 10000 and more show as 10km+.
        stat(
            w, "visibility",
            [&] { w.text(now.Visibility < 10000 ? fmt::format("{}m", now.Visibility) : std::string("10km+")); },
            [&] { Icon(w, kEye); });
      }
    });
    if (loc.ShowForecast && has_days) {
      w.tag("div").cls({"weather--forecast"}).children([&] {
        for (const weather::DailySummary& day : loc.Forecast.Daily) {
          w.tag("div").cls({"weather--forecast--item"}).children([&] {
            // c_encoding counts the weekdays from 0 for Sunday to 6 for Saturday.
            w.tag("div").text(utils::WeekdayName(date::weekday(day.Date).c_encoding(), lang, true));
            w.tag("div").cls({"weather--stat--icon", "weather--description--icon"}).children([&] {
              weatherIcon(w, day.WeatherIcon);
            });
            w.tag("div").children([&] { w.tag("strong").text(formatTemp(loc.RoundTemp, day.MaxTemp) + "°"); });
          });
        }
      });
    }
  });
  return w.status();
}

}  // namespace tavlo::partials
