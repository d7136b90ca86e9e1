/*
 * Gets a location's current weather and forecast over HTTP and keeps them in the location.
 * updateWeather and updateForecast go through fetchFor, which picks the custom URL or the API
 * endpoint; both ways end in fetchInto, which gets the body from Fetcher::Get and decodes it by
 * the type of its target. A Redactor built from the same URL goes along, and texts that could
 * quote the URL or the answer pass through it before they are logged or returned. Results are
 * built in a local document and moved into the location last, so a failed step leaves the old data
 * in place.
 */
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "utils/query.hpp"
#include "weather/weather.hpp"

namespace tavlo::weather {
namespace {

constexpr std::string_view kRedacted = "REDACTED";
// Counts the first try too, so there are at most two retries.
constexpr int kAttempts = 3;
// A failed error answer is reported with this much of its body.
constexpr size_t kErrorBodyBytes = 1024;
// Shorter query values (units, language codes, flags) are no secrets, and
// scrubbing them out of other texts would garble those texts.
constexpr size_t kShortestSecret = 4;

std::string trimSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // An empty text is found at every position, so the loop below would not end.
  if (what.empty()) return;
  // The search goes on behind the inserted text; a replacement that contains the searched text
  // would otherwise be found again without end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

Settings Settings::FromEnvironment(const utils::EnvLookup& getenv) {
  const char* v = getenv ? getenv("TAVLO_WEATHER_API_URL") : std::getenv("TAVLO_WEATHER_API_URL");
  Settings s;
  if (std::string url = trimSlash(utils::TrimSpace(v != nullptr ? v : "")); !url.empty()) s.api_url = url;
  return s;
}

Redactor::Redactor(std::string_view url, std::string_view api_key) : raw_(url) {
  auto addSecret = [&](std::string_view s) {
    if (s.size() >= kShortestSecret) secrets_.emplace_back(s);
  };
  addSecret(api_key);
  std::string_view rest = url;
  std::string out;
  // scheme://[user[:password]@]host...: the password goes.
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    // The authority ends at the first of these characters, so an '@' in the path or query is not
    // taken for the end of the user part.
    size_t authority_end = rest.find_first_of("/?#", scheme + 3);
    std::string_view authority = rest.substr(scheme + 3, authority_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : authority_end - scheme - 3);
    // The last '@' counts: in "me:p@ss@host" the password is "p@ss".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      size_t colon = user.find(':');
      if (colon != std::string_view::npos) {
        addSecret(user.substr(colon + 1));
        out = std::string(rest.substr(0, scheme + 3)) + std::string(user.substr(0, colon + 1)) +
              std::string(kRedacted) + std::string(authority.substr(at));
        // The authority is in the output already; the rest now starts at the path. Without a
        // password the output is still empty here and the rest is the whole URL.
        rest.remove_prefix(scheme + 3 + authority.size());
      }
    }
  }
  // The fragment is cut off before the query is looked for, because a '?' behind the '#' does not
  // start a query.
  size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  out += std::string(rest.substr(0, q));
  if (q != std::string_view::npos) {
    out += '?';
    bool first = true;
    for (std::string_view pair : utils::Split(rest.substr(q + 1), '&')) {
      if (!first) out += '&';
      first = false;
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out += std::string(pair);
        continue;
      }
      std::string_view value = pair.substr(eq + 1);
      addSecret(value);
      // An answer or error text may quote a value unescaped, so "ab%2Fcd" also puts "ab/cd" on the
      // list.
      if (auto decoded = utils::QueryUnescape(value); decoded && *decoded != value) addSecret(*decoded);
      out += std::string(pair.substr(0, eq + 1)) + (value.empty() ? "" : std::string(kRedacted));
    }
  }
  if (!fragment.empty()) out += "#" + std::string(kRedacted);
  url_ = std::move(out);
  // Longest first, so that a secret holding another is replaced whole.
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Redactor::operator()(std::string_view text) const {
  std::string out(text);
  // The whole URL goes first: once a secret inside it had been replaced, the raw form would no
  // longer match.
  replaceAll(out, raw_, url_);
  for (const auto& s : secrets_) replaceAll(out, s, kRedacted);
  return out;
}

Fetcher::Fetcher(Settings settings, const Clock& clock)
    : settings_(std::move(settings)), clock_(clock), client_([&] {
        utils::HttpClientOptions o;
        // Read from the member, as the parameter has been moved from; settings_ therefore has to
        // be declared before client_.
        o.timeout = settings_.timeout;
        // Connecting gets at most 30 seconds and never more than the whole request: a timeout of
        // 10 s gives 10 s, one of 60 s gives 30 s.
        o.connect_timeout = std::min<std::chrono::milliseconds>(settings_.timeout, std::chrono::seconds(30));
        o.response_header_timeout = o.connect_timeout;
        o.keepalive = std::chrono::seconds(30);
        o.idle_connection = std::chrono::seconds(90);
        o.expect_continue = std::chrono::seconds(1);
        return o;
      }()) {}

// Returns the body of a 2xx answer. An answer with another status is final; only failures to get
// an answer are tried again, after waits of 1 and 2 seconds.
Result<std::string> Fetcher::Get(const utils::Context& ctx, const std::string& url, const Redactor& redact,
                                 bool custom) const {
  const std::string& logged = redact.URL();
  for (int attempt = 1;; ++attempt) {
    // Fresh for each attempt, so that the part read before a broken connection does not end up in
    // front of the next answer.
    std::string body;
    bool too_big = false;
    utils::HttpRequest req;
    req.url = url;
    req.headers = {{"Accept", "application/json"}};
    req.ctx = ctx;
    req.on_body = [&](std::string_view piece) {
      // Checked before appending, so the body never grows past the limit; a body of exactly the
      // limit still fits.
      if (body.size() + piece.size() > settings_.max_document_bytes) {
        too_big = true;
        return false;
      }
      body.append(piece);
      return true;
    };
    auto res = client_.Do(req);
    // Comes before the look at the result, so that a transfer stopped by the callback is reported
    // as too large and not retried.
    if (too_big) {
      Error err(fmt::format("answer larger than {} bytes", settings_.max_document_bytes));
      log::Error(custom ? "fetchCustomWeatherData" : "fetchWeatherData", {{"err", err.message}});
      return Fail(err);
    }
    if (res) {
      if (res->status >= 200 && res->status <= 299) return body;
      std::string head = body.substr(0, kErrorBodyBytes);
      Error err(redact(fmt::format("unexpected status code: {}, body: {}", res->status, utils::TrimSpace(head))),
                res->status);
      log::Error(custom ? "Custom API error" : "OpenWeatherMap API error",
                 {{"url", logged}, {"status", res->status}, {"body", redact(head)}});
      return Fail(err);
    }
    const utils::HttpFailure& failure = res.error();
    // The same request would be refused again, so there is no retry.
    if (failure.kind == utils::HttpFailureKind::InvalidRequest) {
      Error err(redact(failure.message));
      log::Error(err.message);
      return Fail(err);
    }
    // A context that ended during the request counts as cancelled whatever kind of failure came
    // back, and is not logged as an error.
    if (failure.kind == utils::HttpFailureKind::Cancelled || ctx.Done()) return Fail("context canceled");
    std::string message = redact(failure.message);
    if (attempt == kAttempts) {
      log::Error("Request failed after retries", {{"url", logged}, {"err", message}});
      Error err(message);
      // Set only when the attempts are used up, which lets a caller tell this from an answer with
      // a bad status.
      err.unreachable = true;
      return Fail(err);
    }
    log::Error("Request failed, retrying", {{"attempt", attempt}, {"url", logged}, {"err", message}});
    // The wait grows with the attempt number; a true result means that the context ended first.
    if (clock_.WaitUntil(ctx, clock_.Now() + std::chrono::seconds(attempt))) return Fail("context canceled");
  }
}

namespace {

// Declared without a general body: a document type needs its own specialization before fetchInto
// can be used with it.
template <class Doc>
Result<Doc> decode(std::string_view body);
template <>
Result<Weather> decode<Weather>(std::string_view body) {
  return DecodeWeather(body);
}
template <>
Result<Forecast> decode<Forecast>(std::string_view body) {
  return DecodeForecast(body);
}

// The API address of an endpoint for a location: the query in key order.
std::string apiURL(const Settings& s, std::string_view endpoint, const Location& loc) {
  utils::Values q;
  q.Set("appid", loc.API);
  q.Set("lat", loc.Lat);
  q.Set("lon", loc.Lon);
  q.Set("units", loc.Unit);
  q.Set("lang", loc.Lang);
  return fmt::format("{}/data/2.5/{}?{}", s.api_url, endpoint, utils::EncodeQuery(q));
}

template <class Doc>
Status fetchInto(const Fetcher& f, const utils::Context& ctx, const std::string& url, const Redactor& redact,
                 bool custom, Doc& target) {
  auto body = f.Get(ctx, url, redact, custom);
  // Not logged here, since Get has already reported what needs reporting.
  if (!body) return Fail(body.error());
  auto doc = decode<Doc>(*body);
  if (!doc) {
    // Parser messages can quote parts of the answer, so they are redacted like the rest.
    std::string err = redact(doc.error().message);
    log::Error(custom ? "fetchCustomWeatherData" : "fetchWeatherData", {{"err", err}});
    return Fail(err);
  }
  target = std::move(*doc);
  return Ok();
}

template <class Doc>
Status fetchFor(const Location& loc, const Fetcher& f, const utils::Context& ctx, std::string_view endpoint,
                Doc& target) {
  // A custom URL serves both documents: the endpoint is ignored, and the same address is asked
  // once for the weather and once for the forecast.
  if (!loc.CustomWeatherURL.empty()) return loc.fetchCustomWeatherData(f, ctx, loc.CustomWeatherURL, target);
  return loc.fetchWeatherData(f, ctx, endpoint, target);
}

}  // namespace

Status Location::fetchWeatherData(const Fetcher& f, const utils::Context& ctx, std::string_view endpoint,
                                  weather::Weather& target) const {
  std::string url = apiURL(f.settings(), endpoint, *this);
  return fetchInto(f, ctx, url, Redactor(url, API), false, target);
}

Status Location::fetchWeatherData(const Fetcher& f, const utils::Context& ctx, std::string_view endpoint,
                                  weather::Forecast& target) const {
  std::string url = apiURL(f.settings(), endpoint, *this);
  return fetchInto(f, ctx, url, Redactor(url, API), false, target);
}

Status Location::fetchCustomWeatherData(const Fetcher& f, const utils::Context& ctx, const std::string& url,
                                        weather::Weather& target) const {
  // The API key is not added to a custom URL but is still scrubbed from the texts.
  return fetchInto(f, ctx, url, Redactor(url, API), true, target);
}

Status Location::fetchCustomWeatherData(const Fetcher& f, const utils::Context& ctx, const std::string& url,
                                        weather::Forecast& target) const {
  return fetchInto(f, ctx, url, Redactor(url, API), true, target);
}

Status Location::updateWeather(const Fetcher& f, const utils::Context& ctx) {
  weather::Weather doc;
  if (auto st = fetchFor(*this, f, ctx, "weather", doc); !st) return st;
  // Assigns the embedded document only. The configured Name, the coordinates, the key and the last
  // forecast belong to Location and stay; the reported place name lands in Weather::Name.
  static_cast<weather::Weather&>(*this) = std::move(doc);
  return Ok();
}

Status Location::updateForecast(const Fetcher& f, const utils::Context& ctx) {
  weather::Forecast doc;
  if (auto st = fetchFor(*this, f, ctx, "forecast", doc); !st) return st;
  // Timezone comes from the last current weather, so that has to be fetched first; until then it
  // is 0 and the days are split at midnight UTC.
  Forecast = processForecast(doc.List, Timezone, f.clock().WallNow());
  return Ok();
}

}  // namespace tavlo::weather
