#include "routes/weather.hpp"

#include <charconv>

#include <fmt/format.h>

#include "routes/request_data.hpp"
#include "server/middleware.hpp"
#include "templates/partials/weather.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

using namespace std::chrono_literals;

// Between the reads of a location whose first fetch runs: 1 s, 2 s, 4 s.
constexpr std::chrono::milliseconds kReadWaits[] = {1s, 2s, 4s};

// A whole decimal number with an optional sign.
Result<int64_t> wholeNumber(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || (s.front() == '+' && digits.front() == '-') || ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    return Fail(fmt::format("parsing \"{}\": invalid syntax", s));
  }
  if (ec == std::errc::result_out_of_range) return Fail(fmt::format("parsing \"{}\": value out of range", s));
  return v;
}

std::string defaultLocation(const config::Config& cfg) {
  for (const auto& loc : cfg.Weather.Locations) {
    if (loc.Default) return loc.Name;
  }
  return "";
}

// The snapshot is the named location's and holds current weather.
bool ready(const weather::Service::Lookup& look, std::string_view name) {
  return look.known && weather::StoreKey(look.location.Name) == weather::StoreKey(name) &&
         look.location.HasConditions();
}

// The card on screen keeps its position when an answer brings no card, so a
// location without data would be named again by every later request and hold
// the rotation on itself: pass over it to the next location that has data.
// With none, the first one stays (and is waited for or answered 204).
std::pair<int64_t, std::string> nextWithData(const weather::Service& service, int64_t position) {
  auto first = service.Rotation().Next(position);
  auto candidate = first;
  for (size_t i = 0, n = service.Rotation().Names().size(); i < n; ++i) {
    if (ready(service.Find(candidate.second), candidate.second)) return candidate;
    candidate = service.Rotation().Next(candidate.first);
  }
  return first;
}

std::chrono::milliseconds firstFetchWait(const config::Config& cfg) {
  std::chrono::milliseconds wait = kWeatherFirstFetchWait;
  if (cfg.Tavlo.HTTPTimeout > 0) wait = std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(cfg.Tavlo.HTTPTimeout));
  return wait;
}

}  // namespace

server::Handler Weather(const config::ConfigStore& store, const common::Common& common,
                        const weather::Service* service) {
  return [&store, common, service](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    const config::Config& cfg = rd->RequestConfig;
    if (!req.form_error.empty()) {
      log::Error("weather display overrides", {{"error", req.form_error}, {"path", server::RedactedUrl(req)}});
      HTTPError(res, 500, "Failed to process request");
      return;
    }
    const utils::Values values = utils::MergeQueries(req.query, req.form);
    std::string location = cfg.Tavlo.DemoMode ? "rotate" : values.Get("weather");
    HandlerDebugLine(*rd, req, {{"location", location}});

    int64_t position = 0;
    if (location == "rotate") {
      auto at = wholeNumber(values.Get("weather_rotation"));
      if (!at) {
        log::Warn("Could not parse weather location position", {{"error", at.error().message}});
        res.NoContent(204);
        return;
      }
      location.clear();
      if (service != nullptr) std::tie(position, location) = nextWithData(*service, *at);
      log::Debug("Rotating weather location", {{"location", location}, {"position", position}});
    }
    if (location.empty()) {
      if (!cfg.Weather.HasDefault) {
        log::Warn("No weather location provided and no default set");
        res.NoContent(204);
        return;
      }
      location = defaultLocation(cfg);
      log::Debug("Using default weather location", {{"location", location}});
    }

    const auto deadline = std::chrono::steady_clock::now() + firstFetchWait(cfg);
    std::string received;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      weather::Service::Lookup look = service != nullptr ? service->Find(location) : weather::Service::Lookup{};
      received = look.location.Name;
      if (ready(look, location)) {
        weather::Location shown =
            cfg.Tavlo.DisableURLQueries ? std::move(look.location) : weather::ApplyURLOverrides(values, look.location);
        (void)Render(res, 200, [&](html::Writer& w) {
          return partials::WeatherLocation(w, position, cfg.SystemLang, shown);
        });
        return;
      }
      log::Warn("weather data fetch attempt failed", {{"attempt", attempt}, {"location", location}});
      // Only a first fetch that still runs can bring data within moments; an
      // unknown name, or a service that has failed already, is answered now.
      if (!look.first_fetch_running) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero() || common.Context().Done()) break;
      service->WaitForUpdate(location, look.version, std::min(kReadWaits[attempt - 1], left), common.Context());
    }
    log::Error("failed to fetch weather data after all attempts", {{"location", location}, {"received_name", received}});
    res.NoContent(204);
  };
}

}  // namespace tavlo::routes
