/*
 * Serves the slideshow page, directly or through a named redirect, and the list of album links.
 * Home and Redirect share servePage, which clears the redirect counter, fills in a default weather
 * location, derives the device identifier and renders. Redirect sends external items away with a
 * raised counter, while for internal ones it first rewrites the request's query and target and
 * then calls servePage on it. The order inside servePage matters, because the identifier and the
 * view both take the query as it stands after those changes.
 */
#include "routes/home.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "common/view_data.hpp"
#include "immich/immich.hpp"
#include "routes/request_data.hpp"
#include "routes/url.hpp"
#include "templates/partials/redirects.hpp"
#include "templates/views/home.hpp"
#include "utils/crypto.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

// The browser forgets a cookie sent empty with a maximum age of 0.
void clearRedirectCount(server::Response& res) {
  res.SetHeader("Set-Cookie", std::string(kRedirectCountCookie) + "=; Max-Age=0");
}

// Name and value only: the browser keeps it until it closes, for every path.
void setRedirectCount(server::Response& res, long count) {
  res.SetHeader("Set-Cookie", std::string(kRedirectCountCookie) + "=" + std::to_string(count));
}

std::optional<std::string> cookie(const server::Request& req, std::string_view name) {
  for (const std::string& header : req.headers.All("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      // Without a further semicolon semi is npos, so substr takes all that is left and the next
      // line ends the loop.
      auto semi = rest.find(';');
      std::string_view pair = utils::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Only the first equals sign splits the pair, so a value may contain more of them. The first
      // cookie with the name wins, also across several headers.
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || utils::TrimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view value = utils::TrimSpace(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A decimal integer with an optional sign, as whole; anything else is nothing.
std::optional<long> decimal(std::string_view s) {
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  // from_chars takes a minus but no plus, so the plus is removed by hand. Without this check "+-5"
  // would then be read as -5.
  if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects overflow as well as trailing text: "12" gives 12, "12a" gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void redirectTo(server::Response& res, const std::string& location) {
  // 307 makes the browser repeat the request with the same method at the new location.
  res.NoContent(307);
  res.SetHeader("Location", location);
}

struct PageDeps {
  // Held by reference, also in the copies the handlers capture, so the store must outlive them.
  const config::ConfigStore& store;
  common::Common common;
  DefaultWeatherLocation default_weather;
};

void servePage(const PageDeps& deps, server::Request& req, server::Response& res) {
  // Done before anything can return, so even a request that stops at BeginRequest resets the
  // count.
  clearRedirectCount(res);
  auto rd = BeginRequest(req, res, deps.store);
  if (!rd) return;
  HandlerDebugLine(*rd, req);

  std::string custom_css = loadCustomCSS();

  if (!req.query.Has("weather") && rd->RequestConfig.Weather.HasDefault) {
    // An empty provider is allowed and gives an empty location. The value goes into the request's
    // query, so it also takes part in the device identifier and in view.Queries.
    req.query.Set("weather", deps.default_weather ? deps.default_weather() : std::string());
  }
  std::string device_id = generateDeviceID(req);

  // Moves the configuration out of rd; nothing below may read it there.
  common::ViewData view(std::move(rd->RequestConfig));
  view.TavloVersion = std::string(kTavloVersion);
  view.RequestID = rd->RequestID;
  view.DeviceID = std::move(device_id);
  view.Queries = {req.query.items.begin(), req.query.items.end()};
  view.CustomCSS = std::move(custom_css);
  (void)Render(res, 200, [&](html::Writer& w) { return views::Home(w, deps.common.Secret(), view); });
}

}  // namespace

std::string generateDeviceID(const server::Request& req) {
  std::vector<std::string> pairs;
  for (const auto& [key, values] : req.query.items) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "," : "") + values[i];
    pairs.push_back(key + "=" + joined);
  }
  // Sorting makes "?b=2&a=1" and "?a=1&b=2" both end as "a=1&b=2". Values of one key keep their
  // order, joined by commas.
  std::sort(pairs.begin(), pairs.end());
  std::string query;
  for (size_t i = 0; i < pairs.size(); ++i) query += (i ? "&" : "") + pairs[i];

  std::string base = req.Header("tavlo-device-id");
  if (base.empty()) {
    // With neither the header nor an address, the random UUID gives each such request a new
    // identifier.
    base = req.client_ip.empty() ? utils::GenerateUUID() : req.client_ip;
    base += "|" + req.Header("User-Agent");
  }
  return utils::Sha256Hex(base + "|" + query);
}

config::RedirectItem mergeRequestQueries(const utils::Values& queries, const config::RedirectItem& item) {
  auto url = parseURL(item.URL);
  if (!url) {
    log::Error("parse redirect URL", {{"url", item.URL}, {"err", url.error().message}});
    return item;
  }
  // The removals work on a copy, so the request keeps its own password values.
  utils::Values carried = queries;
  carried.Del("password");
  carried.Del("authsecret");
  utils::Values merged = utils::MergeQueries(carried, utils::ParseQuery(url->RawQuery));
  url->RawQuery = utils::EncodeQuery(merged);
  url->ForceQuery = false;
  config::RedirectItem out = item;
  out.URL = url->String();
  return out;
}

server::Handler Home(const config::ConfigStore& store, const common::Common& common,
                     DefaultWeatherLocation default_weather) {
  PageDeps deps{store, common, std::move(default_weather)};
  return [deps](server::Request& req, server::Response& res) { servePage(deps, req, res); };
}

server::Handler Redirect(const config::ConfigStore& store, const common::Common& common,
                         DefaultWeatherLocation default_weather) {
  PageDeps deps{store, common, std::move(default_weather)};
  return [deps](server::Request& req, server::Response& res) {
    // Comes before the name lookup: while URL queries are disabled, "/x?password=p&layout=y" goes
    // to "/?password=p", whatever the name.
    if (deps.store.Read([](const config::Config& c) { return c.Tavlo.DisableURLQueries; })) {
      log::Warn("URL query overrides disabled, redirecting to root");
      std::string target = "/";
      if (req.query.Has("password")) target += "?password=" + utils::QueryEscape(req.query.Get("password"));
      redirectTo(res, target);
      return;
    }

    long count = 0;
    // A missing or unreadable cookie counts as 0. The first external redirect stores 1 and the
    // tenth stores 10, so the eleventh arrives with 10 and is refused. Clearing the cookie then
    // lets the browser start again.
    if (auto c = cookie(req, kRedirectCountCookie)) count = decimal(*c).value_or(0);
    if (count > 9) {
      clearRedirectCount(res);
      HTTPError(res, 429, "Too many redirects");
      return;
    }

    std::string name = req.Param("redirect");
    if (name.empty()) {
      HTTPError(res, 400, "Redirect name is required");
      return;
    }
    // Returns a copy of the item, so nothing points into the map once the read is over.
    auto item = deps.store.Read([&](const config::Config& c) -> std::optional<config::RedirectItem> {
      auto it = c.RedirectsMap.find(name);
      if (it == c.RedirectsMap.end()) return std::nullopt;
      return it->second;
    });
    if (!item) {
      redirectTo(res, "/");
      return;
    }

    // The type is compared without regard to case; any other type is handled as internal.
    if (utils::ToLower(item->Type) == "external") {
      setRedirectCount(res, count + 1);
      config::RedirectItem merged = mergeRequestQueries(req.query, *item);
      // mergeRequestQueries hands back an unparsable item unchanged, so that failure is caught
      // here instead of being sent as a location.
      if (auto ok = parseURL(merged.URL); !ok) {
        log::Error("Invalid merged redirect URL", {{"error", ok.error().message}});
        HTTPError(res, 500, "Failed to process redirect");
        return;
      }
      redirectTo(res, merged.URL);
      return;
    }

    auto target = parseURL(item->URL);
    if (!target) {
      log::Error("parse internal redirect URL",
                 {{"url", item->URL}, {"redirect", name}, {"error", target.error().message}});
      HTTPError(res, 500, "Invalid redirect URL");
      return;
    }
    for (const auto& [key, values] : utils::ParseQuery(target->RawQuery).items) {
      for (const auto& v : values) req.query.Add(key, v);
    }
    std::string encoded = utils::EncodeQuery(req.query);
    std::string raw_path = req.RawPath();
    // Keeps the request's target in step with its extended query: path "/x" with "layout=y"
    // becomes "/x?layout=y". The path keeps the redirect's name.
    req.target = encoded.empty() ? raw_path : raw_path + "?" + encoded;
    servePage(deps, req, res);
  };
}

server::Handler AlbumRedirects(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req, std::vector<log::KV>{});
    long tab = decimal(req.query.Get("tabindex")).value_or(0);
    // long can be wider than int, so the value is clamped before the cast; 5000000000 becomes
    // 2147483647.
    int tabindex = static_cast<int>(std::clamp<long>(tab, INT32_MIN, INT32_MAX));

    std::vector<config::RedirectItem> items;
    immich::Asset handle = immich::New(common.Context(), rd->RequestConfig);
    // A failed album request leaves the list empty, and the fragment is still rendered with status
    // 200.
    if (auto albums = handle.AllAlbums("tavlo-cache", "")) {
      for (const auto& album : *albums) items.push_back(partials::AlbumRedirectItem(album.ID, album.AlbumName));
    }
    (void)Render(res, 200, [&](html::Writer& w) {
      return partials::AlbumRedirectsFragment(w, req.query, tabindex, items);
    });
  };
}

}  // namespace tavlo::routes
