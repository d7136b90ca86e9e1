/*
 * Answers weather requests over HTTP from places held in memory, on a background thread, and fails
 * on demand. A weather, forecast or custom request enters serve, which records it through begin,
 * checks the key except on the custom route, looks for a matching fault, and otherwise builds a
 * document from the place; finish then writes the status into the record. The control routes and
 * the public methods change the same places, faults, record and counts, all guarded by one mutex.
 * Start binds the port before it launches the thread, and Stop wakes waiting answers before it
 * joins that thread.
 */
#include "weather_double.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "utils/context.hpp"
#include "utils/query.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;
// In seconds: 10800 per step, so forty entries span five days.
constexpr int64_t kStep = 3 * 3600;
constexpr int kForecastEntries = 40;

// Maps a condition id to its group by hundreds, with 800 as a case of its own. Ids above 800 end
// as "Clouds", and so does an id outside every range, such as 450.
std::string mainOf(int condition) {
  if (condition >= 200 && condition < 300) return "Thunderstorm";
  if (condition >= 300 && condition < 400) return "Drizzle";
  if (condition >= 500 && condition < 600) return "Rain";
  if (condition >= 600 && condition < 700) return "Snow";
  if (condition >= 700 && condition < 800) return "Mist";
  if (condition == 800) return "Clear";
  return "Clouds";
}

// Ids without a text of their own fall back to the group name: 502 is not in the map and gives
// "Rain".
std::string descriptionOf(int condition) {
  static const std::map<int, std::string> names = {{200, "thunderstorm with light rain"}, {211, "thunderstorm"},
                                                   {500, "light rain"}, {600, "light snow"}, {741, "fog"},
                                                   {800, "clear sky"}, {801, "few clouds"}, {802, "scattered clouds"}};
  auto it = names.find(condition);
  return it == names.end() ? mainOf(condition) : it->second;
}

json conditionJson(int id, const std::string& description, const std::string& icon) {
  return {{"id", id}, {"main", mainOf(id)}, {"description", description}, {"icon", icon}};
}

// strtod gives 0 for text that does not start with a number, so a request without lat or lon gets
// the coordinate 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

int64_t seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Forty entries from the next 3-hour mark on: each local day has its own
// condition (most of its entries) and a warmer afternoon.
std::vector<ForecastEntry> generated(const Place& p, int64_t now) {
  // Indexed by local day, so the conditions repeat after seven days.
  static constexpr int kDayConditions[] = {800, 500, 801, 600, 211, 741, 802};
  // Degrees added for each 3-hour slot of the local day: lowest in slot 1 (03:00 to 06:00),
  // highest in slot 5 (15:00 to 18:00).
  static constexpr double kHourShape[] = {-3, -4, -2, 1, 3, 4, 2, -1};
  std::vector<ForecastEntry> out;
  // Strictly after now, even when now is itself a mark: 10799 gives 10800, but 10800 gives 21600.
  int64_t first = (now / kStep + 1) * kStep;
  for (int i = 0; i < kForecastEntries; ++i) {
    int64_t dt = first + i * kStep;
    int64_t local = dt + p.timezone;
    int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    // The slot follows local time, not UTC. With a timezone of 10800, an entry at 21:00 UTC falls
    // on local midnight: slot 0 of the next day. Adding 86400 before the second remainder keeps
    // the slot between 0 and 7 when local is negative.
    int hour_slot = static_cast<int>(((local % 86400) + 86400) % 86400 / kStep);
    ForecastEntry e;
    e.dt = dt;
    // The day shifts the base by -2 to 2 degrees and the slot shapes it further. With temp_max
    // 14.8, day 1 and slot 5 give 14.8 + 1 - 2 + 4 = 17.8, hence a temp_min of 15.3 and a temp of
    // 16.8.
    e.temp_max = p.temp_max + static_cast<double>(day % 5) - 2 + kHourShape[hour_slot];
    e.temp_min = e.temp_max - 2.5;
    e.temp = e.temp_max - 1;
    int condition = kDayConditions[day % 7];
    // One entry of each night is clear, so that days are not uniform.
    e.condition = hour_slot == 0 ? 800 : condition;
    e.description = descriptionOf(*e.condition);
    out.push_back(e);
  }
  return out;
}

// Turns the JSON bodies of the control routes into places and faults. It touches no shared state,
// so it can run while the caller holds the mutex.
struct Control {
  static Place placeFrom(const json& j, Place p) {
    // A member that is absent or null leaves the field as it was. The field's own type decides the
    // conversion, and a value of the wrong type throws; p is a copy, so the stored place is then
    // unchanged.
    auto set = [&](const char* key, auto& field) {
      if (j.contains(key) && !j[key].is_null()) field = j[key].get<std::decay_t<decltype(field)>>();
    };
    set("name", p.name);
    set("country", p.country);
    set("temp", p.temp);
    set("feels_like", p.feels_like);
    set("temp_min", p.temp_min);
    set("temp_max", p.temp_max);
    set("humidity", p.humidity);
    set("pressure", p.pressure);
    set("wind_speed", p.wind_speed);
    set("wind_deg", p.wind_deg);
    set("wind_gust", p.wind_gust);
    set("visibility", p.visibility);
    set("condition", p.condition);
    set("description", p.description);
    set("icon", p.icon);
    set("timezone", p.timezone);
    // A given array replaces the whole list rather than adding to it. An empty array therefore
    // brings the generated forecast back.
    if (j.contains("forecast") && j["forecast"].is_array()) {
      p.forecast.clear();
      for (const auto& e : j["forecast"]) {
        ForecastEntry f;
        f.dt = e.value("dt", int64_t{0});
        f.temp = e.value("temp", 0.0);
        f.temp_min = e.value("temp_min", 0.0);
        f.temp_max = e.value("temp_max", 0.0);
        // An explicit null and a missing member differ: null makes an entry without a weather
        // element, while a missing condition means 800.
        if (e.contains("condition") && e["condition"].is_null()) {
          f.condition.reset();
        } else {
          f.condition = e.value("condition", 800);
        }
        f.description = e.value("description", descriptionOf(f.condition.value_or(800)));
        p.forecast.push_back(f);
      }
    }
    return p;
  }

  // An unknown or missing kind gives no fault, which the control route answers with 400.
  static std::optional<WeatherFault> faultFrom(const json& j) {
    std::string kind = j.value("kind", "");
    WeatherFault f;
    if (kind == "slow") {
      f = WeatherFault::Slow(std::chrono::milliseconds(j.value("wait_ms", 0)));
    } else if (kind == "status") {
      f = WeatherFault::Status(j.value("status", 500));
    } else if (kind == "malformed") {
      f = WeatherFault::Malformed();
    } else if (kind == "huge") {
      // Two MiB (2097152 bytes) when the body names no size.
      f = WeatherFault::Huge(j.value("bytes", size_t{2} << 20));
    } else {
      return std::nullopt;
    }
    // Set after the branches because each of them replaces f as a whole.
    f.endpoint = j.value("endpoint", "");
    f.times = j.value("times", 0);
    return f;
  }
};

}  // namespace

// Each factory sets the kind and the one field that kind reads. Endpoint and times keep their
// defaults, every endpoint and no limit, until On or Times narrows them.
WeatherFault WeatherFault::Slow(std::chrono::milliseconds wait) {
  WeatherFault f;
  f.kind = Kind::Slow;
  f.wait = wait;
  return f;
}
WeatherFault WeatherFault::Status(int status) {
  WeatherFault f;
  f.kind = Kind::Status;
  f.status = status;
  return f;
}
WeatherFault WeatherFault::Malformed() {
  WeatherFault f;
  f.kind = Kind::Malformed;
  return f;
}
WeatherFault WeatherFault::Huge(size_t bytes) {
  WeatherFault f;
  f.kind = Kind::Huge;
  f.bytes = bytes;
  return f;
}

std::string WeatherRequest::Query(std::string_view key) const { return utils::ParseQuery(query).Get(key); }

struct WeatherDouble::Impl {
  WeatherDoubleOptions options;
  // Guards places, faults, record, counts and dropped. Mutable so that the const readers can lock
  // it.
  mutable std::mutex mu;
  // Notified by begin for each recorded request; WaitForCount sleeps on it.
  mutable std::condition_variable cv;
  std::map<std::string, Place> places;
  struct FaultEntry {
    std::string place;
    WeatherFault fault;
    // Requests this entry has hit so far, compared with fault.times.
    int applied = 0;
  };
  std::vector<FaultEntry> faults;
  std::deque<WeatherRequest> record;
  // Kept apart from the record, so trimming old requests does not lower a count.
  std::map<std::pair<std::string, std::string>, int> counts;  // (place, endpoint) -> requests
  uint64_t dropped = 0;  // records dropped at the front, so that numbers stay valid

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // True from a successful Start until Stop; it makes a repeated call of either do nothing.
  std::atomic<bool> serving{false};
  // Set when the listening loop has returned, so that Start does not wait forever for a server
  // that failed to run.
  std::atomic<bool> stopped{false};
  // Cancelled by Stop to end the waits of slow answers.
  utils::Context ctx;
  int port = 0;

  // The caller must hold mu. A place that was never set is made up for this call and not stored.
  Place placeLocked(const std::string& key) const {
    auto it = places.find(key);
    if (it != places.end()) return it->second;
    Place p;
    p.name = "Place " + key;
    return p;
  }

  int64_t now() const { return seconds(options.now ? *options.now : Clock::now()); }

  // Works on a copy of the place, so it needs no lock. The coordinates come in as text because a
  // Place does not hold them.
  json current(const Place& p, const std::string& lat, const std::string& lon) const {
    int64_t t = now();
    return {{"coord", {{"lon", number(lon)}, {"lat", number(lat)}}},
            {"weather", json::array({conditionJson(p.condition, p.description, p.icon)})},
            {"base", "stations"},
            {"main",
             {{"temp", p.temp},
              {"feels_like", p.feels_like},
              {"temp_min", p.temp_min},
              {"temp_max", p.temp_max},
              {"pressure", p.pressure},
              {"humidity", p.humidity},
              {"sea_level", p.pressure},
              {"grnd_level", p.pressure - 10}}},
            {"visibility", p.visibility},
            {"wind", {{"speed", p.wind_speed}, {"deg", p.wind_deg}, {"gust", p.wind_gust}}},
            {"clouds", {{"all", p.condition > 800 ? 40 : 0}}},
            {"dt", t},
            {"sys",
             {{"type", 2}, {"id", 2009047}, {"country", p.country}, {"sunrise", t - 6 * 3600}, {"sunset", t + 6 * 3600}}},
            {"timezone", p.timezone},
            {"id", 3143244},
            {"name", p.name},
            {"cod", 200}};
  }

  json forecast(const Place& p) const {
    // A forecast set by hand is served as it is, whatever its length or times; now matters just
    // for the generated one.
    std::vector<ForecastEntry> entries = p.forecast.empty() ? generated(p, now()) : p.forecast;
    json list = json::array();
    for (const ForecastEntry& e : entries) {
      json item = {{"dt", e.dt},
                   {"main",
                    {{"temp", e.temp},
                     {"feels_like", e.temp - 1},
                     {"temp_min", e.temp_min},
                     {"temp_max", e.temp_max},
                     {"pressure", p.pressure},
                     {"humidity", p.humidity}}},
                   {"weather", json::array()},
                   {"wind", {{"speed", p.wind_speed}, {"deg", p.wind_deg}}},
                   {"visibility", p.visibility}};
      // Without a condition the array stays empty, so the client sees "weather": [].
      if (e.condition) item["weather"].push_back(conditionJson(*e.condition, e.description, "02d"));
      list.push_back(std::move(item));
    }
    // The size must be read before the list is moved away. Braced lists are evaluated left to
    // right, so "cnt" has to stand before "list".
    return {{"cod", "200"}, {"message", 0}, {"cnt", list.size()}, {"list", std::move(list)},
            {"city", {{"name", p.name}, {"country", p.country}, {"timezone", p.timezone}}}};
  }

  // The fault for this request, counted as applied.
  std::optional<WeatherFault> takeFault(const std::string& place, const std::string& endpoint) {
    std::lock_guard lock(mu);
    // The first match in order of injection wins, and a spent entry is passed over. With
    // Status(500).Times(2) followed by Malformed(), the first two requests get 500 and the later
    // ones the malformed body.
    for (FaultEntry& f : faults) {
      if (f.place != "*" && f.place != place) continue;
      if (!f.fault.endpoint.empty() && f.fault.endpoint != endpoint) continue;
      if (f.fault.times > 0 && f.applied >= f.fault.times) continue;
      // Counted under the same lock as the check, so requests in parallel cannot use a fault more
      // often than its times allow.
      ++f.applied;
      return f.fault;
    }
    return std::nullopt;
  }

  // Records a request on arrival, before any answer, so that a waiting test sees even one that is
  // held by a slow fault. Returns the number that finish needs.
  uint64_t begin(WeatherRequest r) {
    std::lock_guard lock(mu);
    // Must come before the move below, which empties r.
    ++counts[{r.place, r.endpoint}];
    record.push_back(std::move(r));
    if (options.record_limit > 0 && record.size() > options.record_limit) {
      record.pop_front();
      ++dropped;
    }
    cv.notify_all();
    // The number is the position counted from the first record ever kept. With a limit of 2, the
    // third request leaves dropped at 1 and two records, so it gets 1 + 2 - 1 = 2.
    return dropped + record.size() - 1;
  }

  void finish(uint64_t number, int status) {
    std::lock_guard lock(mu);
    // The record was trimmed while its request still ran, so there is nothing left to update.
    if (number < dropped) return;
    record[number - dropped].status = status;
  }

  void serve(const httplib::Request& req, httplib::Response& res, const std::string& endpoint,
             const std::string& place) {
    WeatherRequest r;
    r.endpoint = endpoint;
    r.place = place;
    r.path = req.path;
    // The query is cut from the raw target, which keeps it as the client encoded it.
    auto q = req.target.find('?');
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    r.accept = req.get_header_value("Accept");
    uint64_t number = begin(r);

    // Writes the status into the record before the handler returns and the response goes out, so a
    // client that has its answer finds the status in the record.
    auto answer = [&](int status, const std::string& body) {
      res.status = status;
      res.set_content(body, "application/json; charset=utf-8");
      finish(number, status);
    };
    // Checked before the faults, so a request with a wrong key does not use one up. The custom
    // route takes no key.
    if (endpoint != "custom" && req.get_param_value("appid") != options.api_key) {
      answer(401, R"({"cod":401, "message": "Invalid API key. Please see https://openweathermap.org/faq#error401 for more info."})");
      return;
    }
    if (auto fault = takeFault(place, endpoint)) {
      switch (fault->kind) {
        case WeatherFault::Kind::Slow:
          // A cancelled wait means Stop was called: the request ends without a document and its
          // record keeps status 0. After a full wait the normal answer follows.
          if (ctx.WaitFor(fault->wait)) return;
          break;
        case WeatherFault::Kind::Status:
          answer(fault->status, fault->status == 401
                                    ? R"({"cod":401, "message": "Invalid API key. Please see https://openweathermap.org/faq#error401 for more info."})"
                                    : fmt::format(R"({{"cod":"{}","message":"Internal error"}})", fault->status));
          return;
        case WeatherFault::Kind::Malformed:
          // A valid start cut off inside the "weather" array, so a parser fails at the end of the
          // input.
          answer(200, R"({"coord":{"lon":10.75,"lat":59.91},"weather":[{"id":800,"main":"Clear")");
          return;
        case WeatherFault::Kind::Huge: {
          // The fault's bytes count the padding alone; the JSON around it adds ten more.
          std::string body = "{\"pad\":\"" + std::string(fault->bytes, 'x') + "\"}";
          answer(200, body);
          return;
        }
      }
    }
    // Copied under the lock, so that the documents are built without holding up other requests.
    Place p;
    {
      std::lock_guard lock(mu);
      p = placeLocked(place);
    }
    std::string lat = req.get_param_value("lat"), lon = req.get_param_value("lon");
    if (endpoint == "weather") {
      answer(200, current(p, lat, lon).dump());
    } else if (endpoint == "forecast") {
      answer(200, forecast(p).dump());
    } else {
      // A custom place is a name rather than coordinates, hence the zeros. Of the forecast, only
      // the list is taken over.
      json doc = current(p, "0", "0");
      doc["list"] = forecast(p)["list"];
      answer(200, doc.dump());
    }
  }

  void control(const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/__double/";
    // The routes match only paths with this prefix, so substr stays in range:
    // "/__double/places/Oslo" leaves "places/Oslo".
    std::string rest = req.path.substr(prefix.size());
    auto reply = [&](int status, const json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    json body;
    if (req.method == "PUT") {
      try {
        // Parsed before the lock is taken, so a large or broken body does not hold up the weather
        // routes.
        body = json::parse(req.body);
      } catch (const json::exception& e) {
        reply(400, {{"error", e.what()}});
        return;
      }
    }
    // Held to the end of the call, so nothing called below may lock mu itself.
    std::lock_guard lock(mu);
    if (req.method == "PUT" && rest.rfind("places/", 0) == 0) {
      std::string key = rest.substr(7);
      // Starts from the place as it stands, so a PUT changes just the members it names and several
      // PUTs add up.
      places[key] = Control::placeFrom(body, placeLocked(key));
      reply(200, {{"place", key}});
    } else if (req.method == "PUT" && rest.rfind("faults/", 0) == 0) {
      auto fault = Control::faultFrom(body);
      if (!fault) {
        reply(400, {{"error", "kind must be slow, status, malformed or huge"}});
        return;
      }
      // "faults/" is seven characters long, as "places/" is. The new fault goes last, behind those
      // already set for the same place.
      faults.push_back({rest.substr(7), *fault, 0});
      reply(200, {{"faults", faults.size()}});
    } else if (req.method == "DELETE" && rest == "faults") {
      faults.clear();
      reply(200, json::object());
    } else if (req.method == "GET" && rest == "requests") {
      json list = json::array();
      for (const auto& r : record) {
        list.push_back({{"endpoint", r.endpoint}, {"place", r.place}, {"path", r.path}, {"query", r.query},
                        {"status", r.status}});
      }
      reply(200, list);
    } else if (req.method == "DELETE" && rest == "requests") {
      record.clear();
      counts.clear();
      dropped = 0;
      reply(200, json::object());
    } else {
      reply(404, {{"error", "no such control route"}});
    }
  }
};

WeatherDouble::WeatherDouble(WeatherDoubleOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

WeatherDouble::~WeatherDouble() { Stop(); }

// Does nothing when already serving. After a Stop it may be called again: places, faults and
// record are kept, but with port 0 the new port may differ.
Status WeatherDouble::Start() {
  Impl& d = *impl_;
  if (d.serving) return Ok();
  d.server = std::make_unique<httplib::Server>();
  httplib::Server& s = *d.server;
  // A slow fault occupies a worker for its whole wait; 32 threads leave room for other requests
  // meanwhile. The server takes ownership of the pool.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection: an idle kept-alive connection would hold
  // stop() for the whole keep-alive time-out.
  s.set_keep_alive_max_count(1);
  // The place key is the text of both parameters as sent, so "59.910,10.75" is another place than
  // "59.91,10.75".
  s.Get(R"(/data/2\.5/(weather|forecast))", [&d](const httplib::Request& req, httplib::Response& res) {
    d.serve(req, res, req.matches[1].str(), req.get_param_value("lat") + "," + req.get_param_value("lon"));
  });
  s.Get(R"(/custom/([^/?]+))", [&d](const httplib::Request& req, httplib::Response& res) {
    d.serve(req, res, "custom", req.matches[1].str());
  });
  auto control = [&d](const httplib::Request& req, httplib::Response& res) { d.control(req, res); };
  s.Get(R"(/__double/.*)", control);
  s.Put(R"(/__double/.*)", control);
  s.Delete(R"(/__double/.*)", control);
  // httplib also calls this for error statuses that a handler has set, such as the 401, and the
  // check leaves those and the control replies alone. A path without a route is recorded with an
  // empty endpoint and place.
  s.set_error_handler([&d](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 404 || req.path.rfind("/__double/", 0) == 0) return;
    WeatherRequest r;
    r.path = req.path;
    r.status = 404;
    d.begin(r);
    res.set_content(R"({"cod":"404","message":"Internal error"})", "application/json; charset=utf-8");
  });
  if (d.options.port == 0) {
    d.port = s.bind_to_any_port(d.options.host);
  } else {
    // -1 matches what bind_to_any_port returns on failure, so one check covers both ways.
    d.port = s.bind_to_port(d.options.host, d.options.port) ? d.options.port : -1;
  }
  if (d.port <= 0) {
    d.server.reset();
    return Fail(fmt::format("starting the weather double: cannot listen on {}:{}", d.options.host, d.options.port));
  }
  // The context of an earlier run was cancelled by Stop; reusing it would end each slow wait at
  // once.
  d.ctx = utils::Context();
  // Reset before the thread exists: done later, it could overwrite the true of a loop that ended
  // at once, and the wait below would not end.
  d.stopped = false;
  d.serving = true;
  d.thread = std::thread([&d] {
    d.server->listen_after_bind();
    d.stopped = true;
  });
  // cpp-httplib ignores a stop() that comes before it runs.
  while (!s.is_running() && !d.stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Ok();
}

void WeatherDouble::Stop() {
  Impl& d = *impl_;
  // The exchange lets one caller through, so Stop before Start, a second Stop and the destructor
  // after a Stop all return at once.
  if (!d.serving.exchange(false)) return;
  // Comes first because the join waits for running handlers, and a slow one would otherwise hold
  // it for its whole wait.
  d.ctx.Cancel();
  d.server->stop();
  d.thread.join();
  // After the join, since the thread uses the server until its loop returns.
  d.server.reset();
}

// The port is known once Start has succeeded; before that it is 0. With port 0 in the options,
// build URLs after Start.
std::string WeatherDouble::BaseURL() const { return fmt::format("http://{}:{}", impl_->options.host, impl_->port); }
int WeatherDouble::Port() const { return impl_->port; }
const std::string& WeatherDouble::Key() const { return impl_->options.api_key; }

// Place and query go in as given, without encoding, so the caller must pass text that is fit for a
// URL.
std::string WeatherDouble::CustomURL(const std::string& place, const std::string& query) const {
  return BaseURL() + "/custom/" + place + (query.empty() ? "" : "?" + query);
}

// Replaces the whole place, unlike the PUT route: members left out of value take their defaults,
// not the earlier values.
void WeatherDouble::SetPlace(const std::string& place, Place value) {
  std::lock_guard lock(impl_->mu);
  impl_->places[place] = std::move(value);
}

Place WeatherDouble::GetPlace(const std::string& place) const {
  std::lock_guard lock(impl_->mu);
  return impl_->placeLocked(place);
}

// Splits the key at the first comma to get the coordinates; a key without one gets zeros, as on
// the custom route. Unless options.now is set, "dt" follows the clock and may differ from a
// document served earlier.
nlohmann::json WeatherDouble::CurrentDocument(const std::string& place) const {
  auto comma = place.find(',');
  std::string lat = comma == std::string::npos ? "0" : place.substr(0, comma);
  std::string lon = comma == std::string::npos ? "0" : place.substr(comma + 1);
  return impl_->current(GetPlace(place), lat, lon);
}

nlohmann::json WeatherDouble::ForecastDocument(const std::string& place) const {
  return impl_->forecast(GetPlace(place));
}

// Earlier faults keep precedence; call ClearFaults first to replace one that has no limit.
void WeatherDouble::Inject(const std::string& place, WeatherFault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back({place, std::move(fault), 0});
}

void WeatherDouble::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

std::vector<WeatherRequest> WeatherDouble::Requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->record.begin(), impl_->record.end()};
}

// Includes requests that still run and those already trimmed from the record, so it can exceed
// what Requests returns.
int WeatherDouble::Count(const std::string& place, std::string_view endpoint) const {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  for (const auto& [key, count] : impl_->counts) {
    if (key.first == place && (endpoint.empty() || key.second == endpoint)) n += count;
  }
  return n;
}

bool WeatherDouble::WaitForCount(const std::string& place, std::string_view endpoint, int n,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Repeats the sum of Count instead of calling it, because Count would lock mu, which is already
  // held here. Satisfied by n or more, counting requests from before the call; false means the
  // time ran out.
  return impl_->cv.wait_for(lock, timeout, [&] {
    int seen = 0;
    for (const auto& [key, count] : impl_->counts) {
      if (key.first == place && (endpoint.empty() || key.second == endpoint)) seen += count;
    }
    return seen >= n;
  });
}

// Clears the counts too, so Count and WaitForCount start again from zero; places and faults stay.
void WeatherDouble::ClearRecord() {
  std::lock_guard lock(impl_->mu);
  impl_->record.clear();
  impl_->counts.clear();
  impl_->dropped = 0;
}

}  // namespace tavlo::doubles
