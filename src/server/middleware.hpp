#pragma once
// The steps that wrap every handler, in the order start-up installs them:
// Cache-Control no-store, recovery, request identifier, gzip, the access
// password, cross-origin rules; and the per-route steps (cache headers, the
// per-client rate limit).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/http.hpp"

namespace tavlo::server {

// Sets Cache-Control "no-store"; a later step or the handler may replace it.
Middleware NoCache();

// Sets Cache-Control to the value before the handler runs; an error answer
// that kept it gets "no-store" instead.
Middleware CacheHeaders(std::string value);

// An exception from the handler (or a later step) becomes a 500 answer with the
// text "Internal Server Error" and an error line; the server goes on.
Middleware Recover();

// Puts a fresh random identifier into the response header X-Request-Id.
Middleware RequestID();
std::string NewRequestID();

// Which answers are compressed how, by the pattern of the route that matched:
// routes whose pattern contains one of skip are sent as they are; those that
// contain one of fast (slide fragments, mostly base64 JPEG, where only the
// entropy stage of a compressor gains) get zstd when the client accepts it,
// else gzip level 1 matching runs only; every other route gets gzip at level.
struct CompressionRules {
  int level = 6;
  std::vector<std::string> skip;
  std::vector<std::string> fast;
};

// Compresses answers by the rules when the client accepts the coding.
// Byte-range and streamed answers are sent as they are. Answers of
// compressible routes carry Vary: Accept-Encoding.
Middleware Compress(CompressionRules rules);
// Compress with gzip at the level for every route but the skipped ones.
Middleware Gzip(int level, std::vector<std::string> skip_route_parts);
// Whether the Accept-Encoding value allows the coding (a q of 0 refuses it;
// "gzip" also answers to "x-gzip").
bool AcceptsEncoding(std::string_view accept_encoding, std::string_view coding);
bool AcceptsGzip(std::string_view accept_encoding);

// The bytes as one gzip member at the level (1-9); with runs_only, deflate
// looks only for runs of one byte, a third of the time of level 1 on text that
// repeats little, for as much saved. Empty when compression failed.
std::string GzipCompress(std::string_view data, int level, bool runs_only = false);
// The bytes as one zstd frame at the level, with its checksum; empty when
// compression failed.
std::string ZstdCompress(std::string_view data, int level);

// What the access-password check reads at each request.
struct AccessState {
  std::string password;  // empty: every request passes
  bool debug = false;    // log refused requests
};
// The access-password check. Requests for "/assets/...", "/health",
// "/favicon.ico" and the service worker's "/recover" (with X-Tavlo-Internal "1")
// pass; every other request needs the password in one of: Authorization
// "Bearer <key>", X-Api-Key, the query or form values authsecret or password.
// Keys are compared in constant time. A refused request is answered by
// unauthorized.
Middleware AccessPassword(std::function<AccessState()> state, Handler unauthorized);
// True when both texts are equal; the time taken depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);
// The request URL with the values of the query keys password and authsecret
// (however their names are escaped) removed, for log lines.
std::string RedactedUrl(const Request& req);

// Cross-origin rules for the listed origins ("*" allows any). Preflight
// requests are answered with 204 here.
Middleware Cors(std::vector<std::string> allowed_origins);

// Token buckets per client address: rate tokens a second, at most burst
// stored; a client idle for expiry is forgotten.
class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  RateLimiter(double rate, double burst, std::chrono::steady_clock::duration expiry, Clock clock = nullptr);
  bool Allow(const std::string& client);
  size_t Clients() const;

 private:
  struct Visitor {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  double rate_;
  double burst_;
  std::chrono::steady_clock::duration expiry_;
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Visitor> visitors_;
  std::chrono::steady_clock::time_point last_sweep_;
};
// Refuses requests over the limiter's rate with 429 "rate limit exceeded".
Middleware RateLimit(std::shared_ptr<RateLimiter> limiter);

// The client address: with behind_proxy, the X-Forwarded-For entries are read
// from the right and the first that is not a loopback, link-local or private
// address is the client (the leftmost when all are); an entry that is not an
// address makes the peer address the client. Without it, the peer address.
std::string ClientAddress(const std::string& remote_addr, const std::vector<std::string>& forwarded_for,
                          bool behind_proxy);

// The badge of a request for log lines, from its X-Request-Id.
std::string RequestBadge(const Response& res);

}  // namespace tavlo::server
