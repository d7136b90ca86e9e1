/*
 * Registers a configured location and then keeps it up to date until its context ends.
 * Registration makes the entry visible before anything is fetched; the update loop then works on a
 * private copy of the location and publishes it through store after each successful fetch.
 */
#include <algorithm>

#include "utils/log.hpp"
#include "weather/weather.hpp"

namespace tavlo::weather {
namespace {

Location fromConfig(const config::WeatherLocation& c) {
  Location loc;
  loc.Name = c.Name;
  loc.Lat = c.Lat;
  loc.Lon = c.Lon;
  loc.API = c.API;
  loc.Unit = c.Unit;
  loc.Lang = c.Lang;
  loc.Show = c.Show;
  loc.ShowForecast = c.Forecast;
  loc.RoundTemp = c.RoundTemp;
  // Trimmed so that a URL of blanks counts as not set when the fetch chooses its source.
  loc.CustomWeatherURL = std::string(utils::TrimSpace(c.CustomWeatherURL));
  return loc;
}

// The first tick of a ticker started at `start` that lies after now: ticks
// missed while a fetch ran are dropped, not caught up.
Clock::Steady nextTick(Clock::Steady tick, Clock::Steady now, Clock::Steady::duration period) {
  if (tick > now) return tick;
  // Stays on the original grid: with a tick at 10, a period of 10 and now at 35, it returns 10 +
  // 10 * (2 + 1) = 40.
  return tick + period * ((now - tick) / period + 1);
}

}  // namespace

void Service::AddWeatherLocationWithForecast(const utils::Context& ctx, const config::WeatherLocation& location) {
  Location loc = registerLocation(location);
  addWeatherLocation(ctx, location, std::move(loc));
}

Location Service::registerLocation(const config::WeatherLocation& cfg) {
  if (cfg.Default) {
    std::unique_lock lock(default_mu_);
    // The first location marked as default wins; a default that is already set is kept.
    if (default_.empty()) {
      default_ = cfg.Name;
      lock.unlock();
      log::Info("Set default weather location", {{"name", cfg.Name}});
    }
  }
  Location loc = fromConfig(cfg);
  {
    std::lock_guard lock(store_mu_);
    Entry& e = store_[StoreKey(loc.Name)];
    e.location = loc;
    e.first_fetch_running = true;
    // A new version is what WaitForUpdate looks for, so the change of the entry and the new number
    // belong under one lock.
    e.version = ++next_version_;
  }
  store_cv_.notify_all();
  rotation_.Append(cfg.Name);
  return loc;
}

void Service::addWeatherLocation(const utils::Context& ctx, const config::WeatherLocation& cfg, Location loc) {
  const Clock& clock = fetcher_.clock();
  const std::string& name = cfg.Name;
  const Clock::Steady start = clock.Now();
  Clock::Steady next_weather = start + kWeatherInterval;
  Clock::Steady next_forecast = start + kForecastInterval;

  // One refresh: the texts name the step ("initial weather", "forecast", ...).
  auto refresh = [&](bool forecast, bool initial) {
    std::string what = std::string(initial ? "initial " : "") + (forecast ? "forecast" : "weather");
    log::Debug("Getting " + what + " for", {{"name", name}});
    Status st = forecast ? loc.updateForecast(fetcher_, ctx) : loc.updateWeather(fetcher_, ctx);
    if (!st) {
      // At shutdown the fetch ends with the context; that is no failure to report.
      if (!ctx.Done()) log::Error("Failed to update " + what, {{"name", name}, {"error", st.error().message}});
      return;
    }
    store(loc);
    log::Debug("Retrieved " + what + " for", {{"name", name}});
  };

  refresh(false, true);
  // Called after a failed fetch too, so that the entry does not stay marked as loading. The
  // forecast comes second because it needs the time zone from the weather.
  firstFetchEnded(name);
  if (!ctx.Done()) refresh(true, true);

  while (!ctx.Done()) {
    if (clock.WaitUntil(ctx, std::min(next_weather, next_forecast))) break;
    // One reading decides both steps, so a slow weather fetch does not make a forecast due early;
    // the next ticks use a new reading.
    Clock::Steady now = clock.Now();
    if (now >= next_weather) {
      refresh(false, false);
      next_weather = nextTick(next_weather, clock.Now(), kWeatherInterval);
    }
    if (ctx.Done()) break;
    if (now >= next_forecast) {
      refresh(true, false);
      next_forecast = nextTick(next_forecast, clock.Now(), kForecastInterval);
    }
  }
  log::Debug("Stopping weather updates for", {{"name", name}});
}

}  // namespace tavlo::weather
