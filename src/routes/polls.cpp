/*
 * Answers the polls of an open page. RefreshCheck compares two headers with the server's version
 * and the store's configuration, while Sleep and Clock first obtain request data from BeginRequest
 * and render a partial from its RequestConfig. The handlers hold the configuration store by
 * reference, so it has to outlive them.
 */
#include "routes/polls.hpp"

#include "immich/json.hpp"
#include "routes/request_data.hpp"
#include "server/middleware.hpp"
#include "templates/partials/clock.hpp"
#include "templates/partials/sleep.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

// The client's wall-clock time as a time of the UTC zone: the sleep window is
// compared with the wall clock, and a fixed offset has no daylight saving time
// that would make the two differ.
Result<utils::ZonedTime> clientTime(std::string_view text) {
  // For 22:30 at +02:00 the instant is 20:30 UTC; adding the offset back gives 22:30, now labelled
  // as UTC.
  auto t = immich::Time::Parse(text);
  if (!t) return Fail(t.error());
  try {
    // Looked up once and then reused. If the lookup throws, the catch below turns that into an
    // error, and the next call tries again.
    static const date::time_zone* utc = date::locate_zone("Etc/UTC");
    return utils::ZonedTime(utc, date::sys_seconds(t->Seconds() + t->Offset()));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

server::Handler RefreshCheck(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    std::string version = req.Header("tavlo-version");
    std::string reload = req.Header("tavlo-reload-timestamp");
    // The time stamp is compared inside the callback, where the store hands out its current
    // configuration; the store is not consulted at all when an earlier condition has failed.
    bool current = req.headers.Has("tavlo-version") && version == kTavloVersion &&
                   req.headers.Has("tavlo-reload-timestamp") &&
                   store.Read([&](const config::Config& c) { return reload == c.ReloadTimeStamp; });
    if (!current) {
      ReloadReply(res);
      return;
    }
    log::Debug(server::RequestBadge(res), {{"method", req.method}, {"path", server::RedactedUrl(req)}});
    res.NoContent(204);
  };
}

server::Handler Sleep(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    const config::Config& cfg = rd->RequestConfig;
    HandlerDebugLine(*rd, req,
                     {{"clock_source", cfg.ClockSource},
                      {"client_time", cfg.ClientData.ClientTime},
                      {"Sleep start", cfg.SleepStart},
                      {"Sleep end", cfg.SleepEnd}});

    // The server's clock is the starting value, so an unreadable client time is logged and the
    // answer still goes out, based on this one.
    utils::ZonedTime now = utils::Now();
    if (cfg.ClockSource == "client" && !cfg.ClientData.ClientTime.empty()) {
      if (auto t = clientTime(cfg.ClientData.ClientTime)) {
        now = *t;
      } else {
        log::Error("Failed to parse client time", {{"err", t.error().message}});
      }
    }
    // Yields a result that may be an error. The test of sleeping before it is dereferenced below
    // makes an error count as awake.
    auto sleeping = utils::IsSleepTime(cfg.SleepStart, cfg.SleepEnd, now);
    bool immich_frame = req.Header("X-Requested-With") == kImmichFrameApp;
    (void)Render(res, 200, [&](html::Writer& w) {
      return partials::SleepController(w, sleeping && *sleeping, cfg.SleepIcon, cfg.SleepDimScreen, immich_frame);
    });
  };
}

server::Handler Clock(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    const config::Config& cfg = rd->RequestConfig;
    HandlerDebugLine(*rd, req,
                     {{"ShowTime", cfg.ShowTime},
                      {"TimeFormat", cfg.TimeFormat},
                      {"ShowDate", cfg.ShowDate},
                      {"DateFormat", cfg.DateFormat}});
    (void)Render(res, 200, [&](html::Writer& w) { return partials::Clock(w, cfg); });
  };
}

}  // namespace tavlo::routes
