/*
 * Two handlers run the URL builder. The page handler gathers people, albums and tags from Immich
 * one after the other and answers 500 at the first lookup that fails. The build handler takes
 * scheme and host from the request headers, turns the posted fields into query parameters, adds
 * the configured password and renders the address. That address is encoded with sorted keys first;
 * only when it comes out too long is it encoded again with the password in front and then cut.
 */
#include "routes/url_builder.hpp"

#include <algorithm>
#include <vector>

#include "common/url_builder_request.hpp"
#include "common/view_data.hpp"
#include "immich/immich.hpp"
#include "routes/request_data.hpp"
#include "templates/partials/url_result.hpp"
#include "templates/views/url_builder.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

constexpr std::string_view kTrimmedNotice =
    "This URL is longer than browsers allow. Tavlo has trimmed it, so some of your selected options may not be "
    "applied.";
constexpr std::string_view kPasswordKey = "password";

// A host as a URL's authority may hold it; the rest of the text after the
// first "/" is a path and is kept as it is.
bool validHostText(std::string_view host) {
  // Without a "/" find gives npos and the whole text is the authority. For
  // "photos.local:3000/show" only "photos.local:3000" must pass the strict set; the path has to
  // pass just the second test.
  const std::string_view authority = host.substr(0, host.find('/'));
  return std::all_of(authority.begin(), authority.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of UTF-8 host names pass. The cast to unsigned above makes this comparison work and
    // keeps isalnum from getting a negative value, which is undefined.
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return std::string_view("-._~!$&'()*+,;=:[]%").find(static_cast<char>(c)) != std::string_view::npos;
  }) && std::none_of(host.begin(), host.end(), [](char ch) {
    // A "?" or "#" here would start the query or fragment before the "?" that BuildURL appends.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f || c == ' ' || c == '?' || c == '#';
  });
}

std::string requestScheme(const server::Request& req) {
  std::string scheme = "http";
  // Lower-cased so that "HTTPS" counts too. Any other value, a list such as "https,http" included,
  // leaves the scheme at http.
  const std::string forwarded = utils::ToLower(req.Header("X-Forwarded-Proto"));
  if (forwarded == "http" || forwarded == "https") scheme = forwarded;
  return scheme;
}

// A form value that is the key's only value and empty is a field left at its
// default: it adds nothing.
utils::Values withoutBlankFields(utils::Values form) {
  for (auto it = form.items.begin(); it != form.items.end();) {
    // A key sent twice with empty values ("a=&a=") has two values and stays.
    if (it->second.size() == 1 && it->second.front().empty()) {
      it = form.items.erase(it);
    } else {
      ++it;
    }
  }
  return form;
}

// The query with keys in ascending order, or with the access password first
// when the URL is to be cut: cutting drops the last parameters, and a display
// URL without the password opens the password page instead of the slideshow.
std::string encodeQuery(const utils::Values& values, bool password_first) {
  if (!password_first) return utils::EncodeQuery(values);
  std::string out;
  if (const auto& pw = values.All(kPasswordKey); !pw.empty()) {
    utils::Values only;
    only.items.emplace(std::string(kPasswordKey), pw);
    out = utils::EncodeQuery(only);
  }
  // Works on a copy, because the caller encodes the same query a second time.
  utils::Values rest = values;
  rest.Del(kPasswordKey);
  const std::string others = utils::EncodeQuery(rest);
  // The "&" goes only between two non-empty halves; a stray one would add an empty parameter,
  // which truncateURLQueries would take for the first.
  if (!out.empty() && !others.empty()) out += '&';
  return out + others;
}

}  // namespace

std::string truncateURLQueries(std::string_view url, size_t limit) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  const std::string_view base = url.substr(0, q);
  // No room is left even for the "?", so the query goes as a whole.
  if (base.size() >= limit) return std::string(base);
  const std::string_view query = url.substr(q + 1);

  std::vector<std::string_view> params;
  size_t start = 0;
  // An empty query still yields one empty piece, so params.front() below exists.
  while (true) {
    const size_t amp = query.find('&', start);
    params.push_back(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }

  std::string result = std::string(base) + "?" + std::string(params.front());
  for (size_t i = 1; i < params.size(); ++i) {
    if (result.size() + 1 + params[i].size() > limit) break;
    result += '&';
    result += params[i];
  }
  return result;
}

server::Handler URLBuilderPage(const config::ConfigStore& store, const common::Common& common, bool extended) {
  // Store and common are held by reference, so both must outlive the handler.
  return [&store, &common, extended](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);

    immich::Asset handle = immich::New(common.Context(), rd->RequestConfig);
    common::URLViewData data;
    // The cause goes to the log under the request id; the browser gets only the general text.
    auto failed = [&](const Error& err) {
      log::Write(log::Level::Error, rd->RequestID, {{"error", err.message}});
      HTTPError(res, 500, "Internal Server Error");
    };
    auto people = handle.AllNamedPeople(rd->RequestID, rd->DeviceID);
    if (!people) return failed(people.error());
    data.People = std::move(*people);
    auto albums = handle.AllAlbums(rd->RequestID, rd->DeviceID);
    if (!albums) return failed(albums.error());
    data.Albums = std::move(*albums);
    auto tags = handle.AllTags(rd->RequestID, rd->DeviceID);
    if (!tags) return failed(tags.error());
    data.Tags = std::move(tags->tags);

    // This moves the configuration out of the request data, so the lookups set up with it come
    // first and nothing below may read rd->RequestConfig.
    common::ViewData view(std::move(rd->RequestConfig));
    view.TavloVersion = std::string(kTavloVersion);
    view.RequestID = rd->RequestID;
    view.DeviceID = rd->DeviceID;
    (void)Render(res, 200, [&](html::Writer& w) { return views::URLBuilder(w, view, data, extended); });
  };
}

server::Handler BuildURL(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    std::string host = req.Header("X-Forwarded-Host");
    if (host.empty()) host = req.Header("Host");
    if (!validHostText(host)) return HTTPError(res, 500, "parsing url from request");
    const std::string base = requestScheme(req) + "://" + host;

    if (!req.form_error.empty()) return HTTPError(res, 422, "invalid form");
    auto built = common::URLBuilderRequest::FromForm(withoutBlankFields(req.form));
    if (!built) return HTTPError(res, 422, built.error().message);
    // A duration of 0 would stop the slideshow: leave it to the configuration.
    if (built->Duration == 0u) built->Duration.reset();

    utils::Values query = built->QueryValues();
    // The lambda returns a copy, so no reference into the configuration is left once Read has
    // ended.
    const std::string password = store.Read([](const config::Config& c) { return c.Tavlo.Password; });
    if (!password.empty()) query.Add(std::string(kPasswordKey), password);

    auto urlWith = [&](bool password_first) {
      const std::string encoded = encodeQuery(query, password_first);
      return encoded.empty() ? base : base + "?" + encoded;
    };
    std::string shown = urlWith(false);
    // Exactly 2048 bytes still pass uncut; 2049 are cut.
    const bool too_long = shown.size() > kMaxBuiltURLLength;
    if (too_long) shown = truncateURLQueries(urlWith(true), kMaxBuiltURLLength);
    (void)Render(res, 200, [&](html::Writer& w) {
      return partials::URLResult(w, shown, too_long ? kTrimmedNotice : std::string_view());
    });
  };
}

}  // namespace tavlo::routes
