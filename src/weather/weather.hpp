#pragma once
// The weather service: one refresh task per configured location keeps the
// latest current weather and a short daily forecast in memory, so that the
// weather route answers from memory and never waits on the weather API.
//
//   weather::Service service;                     // the API address from TAVLO_WEATHER_API_URL
//   for (const auto& loc : cfg.Weather.Locations) service.Start(ctx, loc);
//   weather::Location now = service.CurrentWeather("home");
//
// Each task fetches the current weather and the forecast at once, then the
// current weather every 10 minutes and the forecast every 3 hours, until its
// context ends. A failed fetch stores nothing, so the last good snapshot stays.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"
#include "utils/http_client.hpp"
#include "utils/text.hpp"
#include "utils/values.hpp"
#include "weather/clock.hpp"
#include "weather/records.hpp"

namespace tavlo::weather {

// The card shows three days ahead.
inline constexpr size_t kForecastDays = 3;
inline constexpr auto kWeatherInterval = std::chrono::minutes(10);
inline constexpr auto kForecastInterval = std::chrono::hours(3);

// Where the weather API lives and how long one request may take. The address
// is a deployment setting read at start:
//   TAVLO_WEATHER_API_URL   the API's base address (default https://api.openweathermap.org)
struct Settings {
  std::string api_url = "https://api.openweathermap.org";
  std::chrono::milliseconds timeout{30000};
  // A forecast of five days is about 16 KB: an answer far beyond that is not
  // a weather document, and reading it would only cost memory.
  size_t max_document_bytes = 1 << 20;

  static Settings FromEnvironment(const utils::EnvLookup& getenv = nullptr);
};

// Texts for logs: the URL with every query value (and a password in it)
// replaced by "REDACTED", and any other text with the secrets of the URL
// (its query values, the password, the API key) replaced the same way.
class Redactor {
 public:
  explicit Redactor(std::string_view url, std::string_view api_key = {});
  const std::string& URL() const { return url_; }
  std::string operator()(std::string_view text) const;

 private:
  std::string raw_;
  std::string url_;
  std::vector<std::string> secrets_;
};

// The HTTP side of the refresh tasks: one client, the retries and their waits.
class Fetcher {
 public:
  Fetcher(Settings settings, const Clock& clock);
  const Settings& settings() const { return settings_; }
  const Clock& clock() const { return clock_; }

  // GET url with "Accept: application/json": up to 3 attempts while no answer
  // comes (waiting 1 s, then 2 s), the body of a 2xx answer, an error for any
  // other status. `custom` names the log lines of a custom weather URL.
  Result<std::string> Get(const utils::Context& ctx, const std::string& url, const Redactor& redact,
                          bool custom) const;

 private:
  Settings settings_;
  const Clock& clock_;
  utils::HttpClient client_;
};

struct ForecastRange {
  double high = 0;
  double low = 0;
};

// The days after today (in the zone of the given UTC offset), each with its
// highest temp_max and its most frequent condition id (the lowest of tied
// ids), at most kForecastDays of them, and the next 24 hours' range.
ForecastData processForecast(const std::vector<Weather>& list, int64_t offset, std::chrono::system_clock::time_point now);
// Highest temp_max and lowest temp_min of the entries from now to now + 24 h
// (both included); 0 and 0 without any.
ForecastRange computeNext24hTempRange(const std::vector<Weather>& list, std::chrono::system_clock::time_point now);

// A location's snapshot with the display switches that the request's query
// values set (weather_show_humidity=false and so on); values that are not
// booleans leave the configured setting.
Location ApplyURLOverrides(const utils::Values& values, Location location);

// The lower-cased name under which the store keeps a location.
std::string StoreKey(std::string_view name);

// The locations' names in registration order, without repeats; the weather
// card rotates over them.
class LocationRotate {
 public:
  void Append(const std::string& name);
  // The name after the one at position, and its position; after the last
  // one, or for a position outside the list, the first (0). Empty list: (0, "").
  std::pair<int64_t, std::string> Next(int64_t position) const;
  std::vector<std::string> Names() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::string> names_;
};

class Service {
 public:
  explicit Service(Settings settings = Settings::FromEnvironment(), const Clock& clock = SystemClock());
  // Waits for the tasks of Start, which end with their context.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The refresh task of one location; returns when the context ends.
  void AddWeatherLocationWithForecast(const utils::Context& ctx, const config::WeatherLocation& location);
  // The same task on a thread of the service's own; the location is
  // registered before this returns.
  void Start(const utils::Context& ctx, const config::WeatherLocation& location);

  // A copy of the location's latest snapshot; an empty Location when the
  // store has none under that name (compared without regard to case).
  Location CurrentWeather(std::string_view name) const;

  struct Lookup {
    Location location;
    bool known = false;
    // Registered, and its first current-weather fetch has not ended yet.
    bool first_fetch_running = false;
    uint64_t version = 0;
  };
  Lookup Find(std::string_view name) const;
  // Waits until the location's snapshot is newer than version, the time has
  // passed or the context ends.
  void WaitForUpdate(std::string_view name, uint64_t version, std::chrono::milliseconds at_most,
                     const utils::Context& ctx) const;

  std::string DefaultLocation() const;
  void SetDefaultLocation(std::string name);

  LocationRotate& Rotation() { return rotation_; }
  const LocationRotate& Rotation() const { return rotation_; }

 private:
  struct Entry {
    Location location;
    bool first_fetch_running = true;
    uint64_t version = 0;
  };
  // Stores the location without weather and appends it to the rotation; a
  // location marked default becomes the default unless one is set already.
  Location registerLocation(const config::WeatherLocation& location);
  // The task body after registration.
  void addWeatherLocation(const utils::Context& ctx, const config::WeatherLocation& location, Location loc);
  void store(const Location& location);
  void firstFetchEnded(const std::string& name);

  Fetcher fetcher_;
  mutable std::mutex store_mu_;
  mutable std::condition_variable store_cv_;
  std::unordered_map<std::string, Entry> store_;
  uint64_t next_version_ = 0;

  LocationRotate rotation_;
  mutable std::shared_mutex default_mu_;
  std::string default_;

  std::mutex tasks_mu_;
  std::vector<std::jthread> tasks_;
};

}  // namespace tavlo::weather
