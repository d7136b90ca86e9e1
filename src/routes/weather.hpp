#pragma once
// POST /weather: the weather card of the location that the page names (or of
// the next one in rotation), answered from the weather service's memory.
#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "weather/weather.hpp"

namespace tavlo::routes {

// The longest a request waits for a location whose first fetch is still
// running; never longer than the configured http_timeout, so that the page,
// which gives up after a few of those, still gets its answer. Any other
// location without data is answered 204 at once: the box keeps its card.
inline constexpr std::chrono::seconds kWeatherFirstFetchWait{7};

// The service may be null (no weather at start): every request then gets 204.
server::Handler Weather(const config::ConfigStore& store, const common::Common& common,
                        const weather::Service* service);

}  // namespace tavlo::routes
