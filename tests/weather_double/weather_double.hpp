#pragma once
// A weather service for tests: the current-weather and forecast answers of
// the weather API that Tavlo reads, served on a loopback port, with faults per
// place and a record of every request.
//
//   tavlo::doubles::WeatherDouble weather;
//   ASSERT_TRUE(weather.Start());
//   env["TAVLO_WEATHER_API_URL"] = weather.BaseURL();   // api: weather.Key(), lat: "59.91", lon: "10.75"
//   weather.SetPlace("59.91,10.75", {.name = "Oslo", .temp = 21.5});
//   weather.Inject("59.91,10.75", WeatherFault::Status(500));
//   EXPECT_EQ(weather.Count("59.91,10.75", "forecast"), 1);
//
// Routes:
//   GET /data/2.5/weather?appid&lat&lon&units&lang   the current weather of the place "lat,lon"
//   GET /data/2.5/forecast?...                       40 entries, every 3 hours, from the next
//                                                    3-hour mark (UTC) on
//   GET /custom/<place>[?anything]                   one document with both: the current
//                                                    weather's members and the forecast's "list",
//                                                    as a custom weather URL answers
// A wrong or missing appid gets the service's 401. A place that was never set
// is made up from its key (name "Place <key>", the default values below), so
// any coordinates answer.
//
// Control routes, for tests in other languages (the program form):
//   PUT    /__double/places/<place>   JSON with any of the Place members below
//   PUT    /__double/faults/<place>   {"kind": "slow"|"status"|"malformed"|"huge",
//                                      "status": 401, "wait_ms": 5000, "bytes": N,
//                                      "endpoint": "weather"|"forecast"|"custom", "times": N}
//                                     (place "*": every place)
//   DELETE /__double/faults
//   GET    /__double/requests          [{"endpoint", "place", "path", "query", "status"}]
//   DELETE /__double/requests
//
// Thread-safe: every method may be called while the double serves.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace tavlo::doubles {

struct ForecastEntry {
  int64_t dt = 0;
  double temp = 0;
  double temp_min = 0;
  double temp_max = 0;
  // The condition id; none makes an entry without any "weather" element.
  std::optional<int> condition = 800;
  std::string description = "clear sky";
};

struct Place {
  std::string name = "Oslo";  // the place name the service reports
  std::string country = "NO";
  double temp = 12.3;
  double feels_like = 11.6;
  double temp_min = 10.2;
  double temp_max = 14.8;
  int humidity = 71;
  int pressure = 1012;
  double wind_speed = 3.6;
  int wind_deg = 225;
  double wind_gust = 5.1;
  int visibility = 10000;
  int condition = 800;
  std::string description = "clear sky";
  std::string icon = "01d";
  int timezone = 0;  // seconds east of UTC
  // Empty: generated from "now" (see the routes above).
  std::vector<ForecastEntry> forecast;
};

struct WeatherFault {
  enum class Kind {
    Slow,       // wait, then answer normally (a wait beyond the client's time-out is no answer)
    Status,     // answer the status with the service's error document
    Malformed,  // 200 with a body that is not JSON
    Huge,       // 200 with a body of `bytes` bytes
  };
  Kind kind = Kind::Status;
  int status = 500;
  std::chrono::milliseconds wait{0};
  size_t bytes = 0;
  std::string endpoint;  // "weather", "forecast", "custom"; empty: every one
  int times = 0;         // apply this many times, then serve normally; 0: always

  static WeatherFault Slow(std::chrono::milliseconds wait);
  static WeatherFault Status(int status);
  static WeatherFault Malformed();
  static WeatherFault Huge(size_t bytes);
  WeatherFault& On(std::string endpoint_) {
    endpoint = std::move(endpoint_);
    return *this;
  }
  WeatherFault& Times(int n) {
    times = n;
    return *this;
  }
};

struct WeatherRequest {
  std::string endpoint;  // "weather", "forecast", "custom"; "" for any other path
  std::string place;     // "lat,lon" as sent, or the custom path's place
  std::string path;
  std::string query;  // raw, without "?"
  std::string accept;  // the Accept header
  int status = 0;      // 0 while it runs

  std::string Query(std::string_view key) const;  // the first value, decoded
};

struct WeatherDoubleOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port chosen by the OS
  std::string api_key = "weather-double-key";
  // "Now" of the generated forecasts; empty: the clock at each request.
  std::optional<std::chrono::system_clock::time_point> now{};
  // Keep at most this many requests in the record (the oldest go); 0 keeps all.
  size_t record_limit = 0;
};

class WeatherDouble {
 public:
  explicit WeatherDouble(WeatherDoubleOptions options = {});
  ~WeatherDouble();
  WeatherDouble(const WeatherDouble&) = delete;
  WeatherDouble& operator=(const WeatherDouble&) = delete;

  Status Start();
  // Stops within moments; slow answers give up their wait.
  void Stop();

  std::string BaseURL() const;  // "http://127.0.0.1:<port>"
  int Port() const;
  const std::string& Key() const;
  // BaseURL()/custom/<place>, with the query when one is given.
  std::string CustomURL(const std::string& place, const std::string& query = "") const;

  void SetPlace(const std::string& place, Place value);
  Place GetPlace(const std::string& place) const;
  // The documents the double serves for a place now.
  nlohmann::json CurrentDocument(const std::string& place) const;
  nlohmann::json ForecastDocument(const std::string& place) const;

  void Inject(const std::string& place, WeatherFault fault);
  void ClearFaults();

  std::vector<WeatherRequest> Requests() const;
  int Count(const std::string& place, std::string_view endpoint = "") const;
  // Waits until the place has received n requests on the endpoint ("" any).
  bool WaitForCount(const std::string& place, std::string_view endpoint, int n,
                    std::chrono::milliseconds timeout) const;
  void ClearRecord();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::doubles
