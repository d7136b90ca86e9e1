#pragma once
// The weather service's records: the current-weather and forecast documents as
// the weather API sends them, the forecast as the card shows it, and one
// location with its latest snapshot.
#include <date/date.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::weather {

class Fetcher;

// One weather condition ("weather" in the document).
struct Data {
  std::string Main;
  std::string Description;
  std::string Icon;
  int64_t ID = 0;  // the condition id (800 is a clear sky)
};

struct Sys {
  std::string Country;
  int64_t Type = 0;
  int64_t ID = 0;
  int64_t Sunrise = 0;
  int64_t Sunset = 0;
};

struct Main {
  double Temp = 0;
  double FeelsLike = 0;
  double TempMin = 0;
  double TempMax = 0;
  int64_t Pressure = 0;
  int64_t Humidity = 0;  // per cent
  int64_t SeaLevel = 0;
  int64_t GrndLevel = 0;
};

struct Wind {
  double Speed = 0;
  int64_t Deg = 0;
  double Gust = 0;

  // "N", "NE", ... "NW" for the nearest eighth of the circle; "Var" for a
  // direction outside 0 to 360.
  std::string CompassDirection() const;
};

struct Coord {
  double Lon = 0;
  double Lat = 0;
};

struct Clouds {
  int64_t All = 0;
};

// The current-weather document, also one entry of the forecast list.
struct Weather {
  std::string Base;
  std::string Name;  // the place name the service reports
  std::vector<weather::Data> Data;
  weather::Sys Sys;
  weather::Main Main;
  weather::Wind Wind;
  weather::Coord Coord;
  int64_t Visibility = 0;  // metres
  weather::Clouds Clouds;
  int64_t DT = 0;        // seconds since 1970
  int64_t Timezone = 0;  // offset from UTC in seconds
  int64_t ID = 0;
  int64_t Cod = 0;
};

// The forecast document: entries every few hours.
struct Forecast {
  std::vector<weather::Weather> List;
};

// Decoding as JSON decoders usually do: keys match without regard to case,
// unknown keys are ignored, absent keys and nulls leave zero values; a value
// of the wrong type, or a document that is not an object, is an error.
Result<weather::Weather> DecodeWeather(std::string_view json);
Result<weather::Forecast> DecodeForecast(std::string_view json);

struct DailySummary {
  date::local_days Date{};  // the day, in the forecast's fixed zone
  std::string DateStr;      // "2025-01-31"
  double MaxTemp = 0;
  int64_t WeatherIcon = 0;  // the day's condition id
};

struct ForecastData {
  std::vector<DailySummary> Daily;  // at most kForecastDays, by date
  double Next24hHigh = 0;
  double Next24hLow = 0;
};

// One configured location as the card shows it. The latest current weather
// is embedded: its place name is Weather::Name, while Name is the configured one.
struct Location : weather::Weather {
  std::string Name;  // as configured (trimmed at load)
  std::string Lat;   // passed to the API as written
  std::string Lon;
  std::string API;  // the location's API key: never logged or shown
  std::string Unit;
  std::string Lang;
  config::WeatherLocationStatOptions Show;
  bool ShowForecast = false;
  ForecastData Forecast;
  bool RoundTemp = false;
  std::string CustomWeatherURL;

  // Registered, but no current weather has arrived yet.
  bool HasConditions() const { return !Data.empty(); }
  // The embedded document (the place name the service reports is its Name).
  const weather::Weather& Current() const { return *this; }

  // Fetch the current weather (or the forecast, folded into days with the
  // zone of the latest current weather) from the API, or from the custom URL
  // when one is set, and keep it. On failure the location stays as it was.
  Status updateWeather(const Fetcher& fetcher, const utils::Context& ctx);
  Status updateForecast(const Fetcher& fetcher, const utils::Context& ctx);

  // The API's endpoint ("weather", "forecast") for this location, decoded
  // into the target; a decoding failure is logged.
  Status fetchWeatherData(const Fetcher& fetcher, const utils::Context& ctx, std::string_view endpoint,
                          weather::Weather& target) const;
  Status fetchWeatherData(const Fetcher& fetcher, const utils::Context& ctx, std::string_view endpoint,
                          weather::Forecast& target) const;
  // The custom URL as it is (nothing added), decoded into the target.
  Status fetchCustomWeatherData(const Fetcher& fetcher, const utils::Context& ctx, const std::string& url,
                                weather::Weather& target) const;
  Status fetchCustomWeatherData(const Fetcher& fetcher, const utils::Context& ctx, const std::string& url,
                                weather::Forecast& target) const;
};

}  // namespace tavlo::weather
