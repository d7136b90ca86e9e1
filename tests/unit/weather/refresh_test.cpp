// The refresh tasks against the weather double: what they ask, when, and what
// the store keeps when the service fails.
#include <gtest/gtest.h>

#include <chrono>

#include "support/manual_clock.hpp"
#include "utils/log.hpp"
#include "weather/weather.hpp"
#include "weather_double/weather_double.hpp"

namespace tavlo::weather {
namespace {

using namespace std::chrono_literals;
using doubles::WeatherDouble;
using doubles::WeatherFault;
using testing::ManualClock;

constexpr const char* kOslo = "59.91,10.75";

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(weather.Start());
    doubles::Place oslo;
    oslo.name = "Oslo";
    oslo.temp = 21.5;
    oslo.timezone = 3600;
    weather.SetPlace(kOslo, oslo);
  }
  void TearDown() override {
    ctx.Cancel();
    service.reset();
  }

  Settings settings(std::chrono::milliseconds timeout = 5s) const {
    Settings s;
    s.api_url = weather.BaseURL();
    s.timeout = timeout;
    return s;
  }

  config::WeatherLocation location(const std::string& name = "Home") const {
    config::WeatherLocation loc;
    loc.Name = name;
    loc.Lat = "59.91";
    loc.Lon = "10.75";
    loc.API = weather.Key();
    loc.Unit = "metric";
    loc.Lang = "en";
    loc.Forecast = true;
    return loc;
  }

  void start(const config::WeatherLocation& loc, Settings s) {
    origin = clock.Now();
    elapsed = 0min;
    service = std::make_unique<Service>(s, clock);
    service->Start(ctx, loc);
  }

  // Moves the clock by the step and lets the task finish what it then does.
  ::testing::AssertionResult tick(std::chrono::minutes step) {
    elapsed += step;
    clock.Advance(step);
    if (!clock.SettleBefore(origin + elapsed + 1min)) return ::testing::AssertionFailure() << "task busy";
    return ::testing::AssertionSuccess();
  }

  WeatherDouble weather;
  ManualClock clock;
  utils::Context ctx;
  std::unique_ptr<Service> service;
  ManualClock::Steady origin = clock.Start();
  std::chrono::minutes elapsed{0};
};

TEST_F(Refresh, FetchesAtOnceThenTheWeatherEveryTenMinutesAndTheForecastEveryThreeHours) {
  start(location(), settings());
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min));
  EXPECT_EQ(weather.Count(kOslo, "weather"), 1);
  EXPECT_EQ(weather.Count(kOslo, "forecast"), 1);
  Location now = service->CurrentWeather("home");
  EXPECT_EQ(now.Name, "Home");
  EXPECT_EQ(now.Current().Name, "Oslo");
  EXPECT_DOUBLE_EQ(now.Main.Temp, 21.5);
  EXPECT_EQ(now.Forecast.Daily.size(), kForecastDays);

  for (int i = 0; i < 17; ++i) ASSERT_TRUE(tick(10min));
  EXPECT_EQ(weather.Count(kOslo, "weather"), 18);
  EXPECT_EQ(weather.Count(kOslo, "forecast"), 1);
  ASSERT_TRUE(tick(10min));  // three hours
  EXPECT_EQ(weather.Count(kOslo, "weather"), 19);
  EXPECT_EQ(weather.Count(kOslo, "forecast"), 2);

  // A clock that jumps a day ahead gives one fetch of each, not the missed ticks.
  ASSERT_TRUE(tick(24h));
  EXPECT_EQ(weather.Count(kOslo, "weather"), 20);
  EXPECT_EQ(weather.Count(kOslo, "forecast"), 3);
}

TEST_F(Refresh, AsksTheApiWithTheLocationsSettingsInKeyOrder) {
  start(location(), settings());
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min));
  auto requests = weather.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/data/2.5/weather");
  EXPECT_EQ(requests[1].path, "/data/2.5/forecast");
  EXPECT_EQ(requests[0].query, "appid=" + weather.Key() + "&lang=en&lat=59.91&lon=10.75&units=metric");
  EXPECT_EQ(requests[0].accept, "application/json");
}

TEST_F(Refresh, EveryFaultKeepsTheLastGoodSnapshot) {
  struct Case {
    const char* name;
    WeatherFault fault;
    const char* logged;
  };
  for (const auto& c : std::vector<Case>{
           {"401", WeatherFault::Status(401), "OpenWeatherMap API error"},
           {"500", WeatherFault::Status(500), "OpenWeatherMap API error"},
           {"malformed", WeatherFault::Malformed(), "fetchWeatherData"},
           {"too large", WeatherFault::Huge(2 << 20), "fetchWeatherData"},
           {"slow", WeatherFault::Slow(3s), "Request failed after retries"},
       }) {
    SCOPED_TRACE(c.name);
    ctx.Cancel();
    service.reset();
    ctx = utils::Context();
    weather.ClearFaults();
    // A short time-out makes the slow answer no answer at all.
    start(location(), settings(300ms));
    ASSERT_TRUE(clock.SettleBefore(origin + 1min));
    Location good = service->CurrentWeather("Home");
    ASSERT_TRUE(good.HasConditions());

    log::Capture logs;
    weather.Inject(kOslo, WeatherFault(c.fault).On("weather"));
    weather.Inject(kOslo, WeatherFault(c.fault).On("forecast"));
    int asked = weather.Count(kOslo, "weather");
    ASSERT_TRUE(tick(180min));
    EXPECT_GT(weather.Count(kOslo, "weather"), asked);
    EXPECT_TRUE(logs.Has(log::Level::Error, c.logged));
    EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to update weather"));
    EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to update forecast"));
    Location kept = service->CurrentWeather("Home");
    EXPECT_DOUBLE_EQ(kept.Main.Temp, 21.5);
    ASSERT_TRUE(kept.HasConditions());
    EXPECT_EQ(kept.Forecast.Daily.size(), good.Forecast.Daily.size());
  }
}

TEST_F(Refresh, ATransportFailureIsTriedThreeTimesWithPausesBetween) {
  weather.Inject(kOslo, WeatherFault::Slow(3s).On("weather"));
  log::Capture logs;
  start(location(), settings(200ms));
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min));
  EXPECT_EQ(weather.Count(kOslo, "weather"), 3);
  int retries = 0;
  for (const auto& e : logs.Entries()) {
    if (e.message == "Request failed, retrying") ++retries;
  }
  EXPECT_EQ(retries, 2);
  EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to update initial weather"));
  // Registered without data: the route treats it as not available yet.
  auto look = service->Find("Home");
  EXPECT_TRUE(look.known);
  EXPECT_FALSE(look.first_fetch_running);
  EXPECT_FALSE(look.location.HasConditions());
}

TEST_F(Refresh, NoLogLineCarriesTheKeyOrTheCustomURLsQueryValues) {
  config::WeatherLocation api = location("Api");
  config::WeatherLocation custom = location("Custom");
  custom.CustomWeatherURL = weather.CustomURL("secret-place", "token=tok-very-secret&city=Bergen");
  custom.API.clear();
  weather.Inject("59.91,10.75", WeatherFault::Status(401));
  weather.Inject("secret-place", WeatherFault::Status(500));
  log::Capture logs;
  service = std::make_unique<Service>(settings(), clock);
  service->Start(ctx, api);
  service->Start(ctx, custom);
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min, 2));
  bool saw_api = false, saw_custom = false;
  for (const auto& e : logs.Entries()) {
    std::string line = log::Format(e.level, e.message, e.kv, false);
    EXPECT_EQ(line.find(weather.Key()), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-very-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("Bergen"), std::string::npos) << line;
    if (e.message == "OpenWeatherMap API error") {
      saw_api = true;
      EXPECT_NE(e.Get("url").find("appid=REDACTED"), std::string::npos) << line;
      EXPECT_EQ(e.Get("status"), "401");
      EXPECT_NE(e.Get("body").find("Invalid API key"), std::string::npos) << line;
    }
    if (e.message == "Custom API error") {
      saw_custom = true;
      EXPECT_NE(e.Get("url").find("/custom/secret-place?token=REDACTED&city=REDACTED"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(saw_api);
  EXPECT_TRUE(saw_custom);
}

TEST_F(Refresh, ACustomURLServesBothDocumentsAsItStands) {
  config::WeatherLocation loc = location("Cabin");
  loc.CustomWeatherURL = weather.CustomURL("cabin", "q=cabin");
  loc.Lat.clear();
  loc.Lon.clear();
  loc.API.clear();
  start(loc, settings());
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min));
  auto requests = weather.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/custom/cabin");
    EXPECT_EQ(r.query, "q=cabin");
  }
  Location cabin = service->CurrentWeather("cabin");
  EXPECT_TRUE(cabin.HasConditions());
  EXPECT_EQ(cabin.Forecast.Daily.size(), kForecastDays);
}

TEST_F(Refresh, RegistersNamesForRotationAndTheFirstDefault) {
  service = std::make_unique<Service>(settings(), clock);
  config::WeatherLocation a = location("Home"), b = location("Cabin"), c = location("home");
  b.Default = true;
  c.Default = true;  // the check at load leaves one default; the first one holds anyway
  for (const auto& loc : {a, b, c}) service->Start(ctx, loc);
  EXPECT_EQ(service->DefaultLocation(), "Cabin");
  ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min, 3));
  // Names keep the configuration's order and their spelling; two that differ
  // in case share one snapshot.
  EXPECT_EQ(service->Rotation().Names(), (std::vector<std::string>{"Home", "Cabin", "home"}));
  EXPECT_TRUE(service->CurrentWeather("HOME").HasConditions());
}

TEST_F(Refresh, EndsWithItsContextEvenInTheMiddleOfAFetch) {
  weather.Inject(kOslo, WeatherFault::Slow(60s));
  start(location(), settings(60s));
  ASSERT_TRUE(weather.WaitForCount(kOslo, "weather", 1, 10s));
  log::Capture logs;
  ctx.Cancel();
  service.reset();  // joins the task: would hang for a minute if the fetch did not end
  EXPECT_TRUE(logs.Has(log::Level::Debug, "Stopping weather updates for"));
  EXPECT_FALSE(logs.Has(log::Level::Error, "Failed to update initial weather"));
}

}  // namespace
}  // namespace tavlo::weather
