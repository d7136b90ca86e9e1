#pragma once
// What every call to the photo server shares: the process-wide HTTP client,
// photo-server URLs, the call signature, the response-cache wrapper over the
// API cache and the decoder of Immich's error documents. The call frame itself
// is Asset::immichAPICall (asset.hpp), because it authenticates with the
// handle's request configuration.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.hpp"
#include "config/config.hpp"
#include "immich/json.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"
#include "utils/http_client.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {

// The photo-server HTTP client: one for the process, shared by every call.
utils::HttpClient& HTTPClient();
// The client's overall time-out per request; zero or less means none.
void SetHTTPTimeout(std::chrono::seconds timeout);

// A parsed URL. Photo-server URLs are the scheme and host (with port) of
// immich_url followed by a path beginning "api/"; immich_url's own path is not used.
struct URL {
  std::string scheme;
  std::string host;  // IPv6 addresses in brackets
  std::string port;  // empty for the scheme's default
  std::string path;
  std::string query;
  // "scheme://host[:port]"
  std::string Origin() const;
};
Result<URL> ParseURL(std::string_view text);
// The origin of base, "/", the path and, when given, "?" and the query.
std::string apiURL(const URL& base, std::string_view path, std::string_view query = {});

using HeaderMap = std::map<std::string, std::string>;

struct APIAnswer {
  std::string body;
  std::string contentType;
  bool fromCache = false;
};

// A failed call keeps the answer's body beside the error, for the error decoder.
struct APIFailure {
  Error error;
  std::string body;
  std::string contentType;
};

using APIResult = tl::expected<APIAnswer, APIFailure>;
inline tl::unexpected<APIFailure> CallFailed(Error error, std::string body = {}, std::string contentType = {}) {
  return tl::unexpected<APIFailure>(APIFailure{std::move(error), std::move(body), std::move(contentType)});
}

// Where a download's body goes instead of the answer: piece by piece into
// write (false stops the transfer), with deadlines of its own in place of the
// client's overall time-out, which a large video would outlast. A call whose
// body had begun is never repeated.
struct BodySink {
  std::function<bool(std::string_view)> write;
  // Overall; zero: none.
  std::chrono::milliseconds timeout{0};
  // No byte for this long ends the transfer; zero: no such bound.
  std::chrono::seconds stall{0};
};

// (context, method, URL, body or none, extra header maps) → answer.
using APICall = std::function<APIResult(const utils::Context& ctx, std::string_view method, const std::string& url,
                                        const std::optional<std::string>& body,
                                        const std::vector<HeaderMap>& headers)>;

// Reads Immich's error document out of a failed answer. When the body is such
// a document, the error becomes "<message> : [<errors>]" (logged); otherwise
// "Couldn't read error" is logged and the error comes back unchanged. The
// status of the error is kept either way.
Error immichAPIFail(const Error& err, std::string_view body, std::string_view url);

// The URL cut before its first "?" and followed by "...", for log lines.
inline std::string shortURL(std::string_view url) { return utils::TruncateAfter(url, "?"); }
// "<request id> <message>" with surrounding blanks trimmed.
std::string withRequestID(std::string_view requestID, std::string_view message);

// The response-cache wrapper: with tavlo.cache on, answers are served from and
// stored in the API cache under APICacheKey(url, device, selected user). A
// fresh answer is decoded into T and encoded again before it is stored, so a
// cached answer and a fresh one give the same bytes: Immich's JSON reduced to
// the members T holds. Failures and undecodable answers are never stored.
// Answers stored with a group can be dropped with it, for every device and
// user at once (the details of an edited asset).
template <class T>
APICall withImmichAPICache(APICall call, std::string requestID, std::string deviceID,
                           const config::Config& requestConfig, std::string group = {}) {
  const bool useCache = requestConfig.Tavlo.Cache;
  const bool verbose = requestConfig.Tavlo.DebugVerbose;
  const std::string user = requestConfig.SelectedUser;
  const int64_t duration = requestConfig.Duration;
  const int64_t cacheDuration = requestConfig.CacheDuration;
  return [=, call = std::move(call)](const utils::Context& ctx, std::string_view method, const std::string& url,
                                      const std::optional<std::string>& body,
                                      const std::vector<HeaderMap>& headers) -> APIResult {
    if (!useCache) return call(ctx, method, url, body, headers);
    std::string key = cache::APICacheKey(url, deviceID, user);
    if (cache::Value stored = cache::Get(key)) {
      log::Debug(withRequestID(requestID, "Cache hit"), {{"url", shortURL(url)}});
      auto bytes = stored.As<cache::Bytes>();
      if (!bytes) return CallFailed(Error("withImmichAPICache: cache data type assertion failed"));
      return APIAnswer{*bytes, "", true};
    }
    if (verbose) log::Debug(withRequestID(requestID, "Cache miss"), {{"url", url}});
    // Extra headers are not passed on a miss: the stored answer must not
    // depend on them, since a later hit cannot see them.
    APIResult answer = call(ctx, method, url, body, {});
    if (!answer) {
      log::Error(answer.error().error.message);
      return answer;
    }
    T record{};
    if (auto st = Decode(answer->body, record); !st) {
      return CallFailed(st.error(), std::move(answer->body), std::move(answer->contentType));
    }
    std::string encoded;
    try {
      encoded = Encode(record);
    } catch (const std::exception& e) {
      log::Error("withImmichAPICache: encoding the answer", {{"err", e.what()}});
      return CallFailed(Error(e.what()));
    }
    cache::Set(key, cache::Value::Of<cache::Bytes>(encoded), duration, cacheDuration, group);
    if (verbose) log::Debug(withRequestID(requestID, "Cache saved"), {{"url", url}});
    return APIAnswer{std::move(encoded), std::move(answer->contentType), false};
  };
}

}  // namespace tavlo::immich
