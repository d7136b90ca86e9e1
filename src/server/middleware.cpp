/*
 * Builds the steps that wrap a handler and the helpers they use. A step is a closure that prepares
 * headers and calls next, or answers itself; what it does after next sees the finished status,
 * mode and headers. Steps work together through the request and response: log lines take their
 * badge from the X-Request-Id response header, so they show an ID only once the step that sets it
 * has run, and rate limiting counts by the client_ip found in the request. The compression cache
 * and the limiter sit behind shared pointers, so copies of a closure use the same one.
 */
#include "server/middleware.hpp"

#include <arpa/inet.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <exception>
#include <random>

#include "utils/badge.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::server {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// zstd's fastest regular level: on base64 JPEG it saves what gzip 6 saves in
// a twentieth of the time, and higher levels add a percent for half again.
constexpr int kFastZstdLevel = 1;


// Compressed copies of bytes that live as long as the process (the embedded
// files), so a style sheet or script is compressed once and not per request.
class GzipCache {
 public:
  // Compresses under the lock: simultaneous first requests for the same data yield one copy, while
  // other callers wait. The level counts only on the first call for an entry, as it is not part of
  // the key.
  std::shared_ptr<const std::string> Get(std::string_view data, int level) {
    std::lock_guard lock(mu_);
    auto& slot = entries_[Key{data.data(), data.size()}];
    if (!slot) slot = std::make_shared<const std::string>(GzipCompress(data, level));
    return slot;
  }

 private:
  // Identity is the address and length, not the content, so the bytes behind a key must neither
  // change nor be freed while the cache lives.
  struct Key {
    const char* data;
    size_t size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.data) ^ (k.size * 0x9e3779b97f4a7c15ULL); }
  };
  std::mutex mu_;
  std::unordered_map<Key, std::shared_ptr<const std::string>, KeyHash> entries_;
};

bool passesWithoutPassword(const Request& req) {
  if (req.path == "/recover" && req.Header("X-Tavlo-Internal") == "1") return true;
  if (startsWith(req.path, "/assets/")) return true;
  return req.path == "/health" || req.path == "/favicon.ico";
}

// The keys a request offers, in the order they are tried.
std::vector<std::string> offeredKeys(const Request& req) {
  std::vector<std::string> keys;
  if (req.headers.Has("Authorization")) {
    std::string auth = req.Header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The blank is part of the scheme and something must follow it, so a bare "Bearer " offers no
    // key.
    if (auth.size() > scheme.size() && EqualsIgnoreCase(std::string_view(auth).substr(0, scheme.size()), scheme)) {
      keys.push_back(auth.substr(scheme.size()));
    }
  }
  if (req.headers.Has("X-Api-Key")) keys.push_back(req.Header("X-Api-Key"));
  // The query comes before the form, and authsecret before password within each. A parameter that
  // is present but empty still counts as an offered key.
  for (const auto* values : {&req.query, &req.form}) {
    for (const char* name : {"authsecret", "password"}) {
      if (values->Has(name)) keys.push_back(values->Get(name));
    }
  }
  return keys;
}

// For an IPv4 address only the first four bytes count, in network order; the others may hold
// leftovers from a mapped IPv6 address.
struct IPAddress {
  bool v4 = false;
  std::array<unsigned char, 16> bytes{};
};

// The text must be an address and nothing more: one with a port after it gives nothing. The copy
// is there because inet_pton needs a terminated string.
std::optional<IPAddress> parseIP(std::string_view text) {
  std::string s(text);
  IPAddress ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.v4 = true;
    std::memcpy(ip.bytes.data(), &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes.data(), &a6, 16);
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address in IPv6 form is turned into plain IPv4, so that the IPv4 ranges apply to it
    // and it prints in dotted form.
    if (std::memcmp(ip.bytes.data(), mapped, 12) == 0) {
      ip.v4 = true;
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
    }
    return ip;
  }
  return std::nullopt;
}

// Loopback, link-local and private networks: the addresses of proxies in front
// of the server, never of the client.
bool trusted(const IPAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.v4) {
    // The mask covers second bytes 16 to 31 after 172: 31 & 0xf0 is 16 and matches, 32 & 0xf0 is
    // 32 and does not.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b.data(), loopback, 16) == 0) return true;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
  return (b[0] & 0xfe) == 0xfc;                            // fc00::/7
}

std::string formatIP(const IPAddress& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v4 ? AF_INET : AF_INET6, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

}  // namespace

Middleware NoCache() {
  return [](Request& req, Response& res, const Handler& next) {
    res.SetHeader("Cache-Control", "no-store");
    next(req, res);
  };
}

Middleware CacheHeaders(std::string value) {
  return [value = std::move(value)](Request& req, Response& res, const Handler& next) {
    // Set before next so that the handler can replace it. After a failure only this very value
    // gives way to no-store; a different one chosen by the handler stands.
    res.SetHeader("Cache-Control", value);
    next(req, res);
    // A failure (an image whose fetch failed while the photo server was down)
    // must not stay in the browser's cache for a day as if it were the image.
    if (res.status >= 400 && res.Header("Cache-Control") == value) res.SetHeader("Cache-Control", "no-store");
  };
}

Middleware Recover() {
  return [](Request& req, Response& res, const Handler& next) {
    std::string what;
    try {
      next(req, res);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::Error(RequestBadge(res) + " Request handler failed",
               {{"error", what}, {"method", req.method}, {"path", req.path}});
    // An inner step may have marked the answer as compressed before the exception; left in place,
    // the header would make the client unpack plain text. Other headers set so far stay.
    res.headers.Del("Content-Encoding");
    res.Text(500, "Internal Server Error");
  };
}

std::string NewRequestID() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on first use, needs no lock.
  thread_local std::mt19937_64 gen(std::random_device{}());
  std::string id(32, ' ');
  size_t n = 0;
  // Six bits of a draw per letter; the two values past the alphabet are skipped.
  while (n < id.size()) {
    uint64_t bits = gen();
    // Ten letters use 60 of the 64 bits. Skipping 62 and 63, rather than wrapping them round,
    // keeps all letters equally likely; an ID of 32 letters takes at least four draws.
    for (int j = 0; j < 10 && n < id.size(); ++j, bits >>= 6) {
      if ((bits & 63) < 62) id[n++] = alphabet[bits & 63];
    }
  }
  return id;
}

Middleware RequestID() {
  return [](Request& req, Response& res, const Handler& next) {
    res.SetHeader("X-Request-Id", NewRequestID());
    next(req, res);
  };
}

// An entry naming the coding decides at once, wherever a * stands; the * counts only when no entry
// names it. With "gzip;q=0, *" gzip is refused and zstd accepted. Weights are not ranked, only
// tested for being above zero.
bool AcceptsEncoding(std::string_view accept, std::string_view coding) {
  bool any = false;
  for (std::string_view item : utils::Split(accept, ',')) {
    auto parts = utils::Split(item, ';');
    std::string_view name = trim(parts.front());
    double q = 1;
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string_view param = trim(parts[i]);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      try {
        q = std::stod(std::string(param.substr(2)));
      } catch (...) {
        // A weight that cannot be read counts as a refusal.
        q = 0;
      }
    }
    if (EqualsIgnoreCase(name, coding) || (coding == "gzip" && EqualsIgnoreCase(name, "x-gzip"))) return q > 0;
    if (name == "*") any = q > 0;
  }
  return any;
}

bool AcceptsGzip(std::string_view accept) { return AcceptsEncoding(accept, "gzip"); }

// Returns an empty string on failure. That is unambiguous, since even empty input yields a gzip
// header and trailer. With runs_only, zlib looks only for repeats of the preceding byte, which
// trades size for speed.
std::string GzipCompress(std::string_view data, int level, bool runs_only) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, runs_only ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  // The output is sized for the worst case because deflate is called just once; anything but
  // Z_STREAM_END after that counts as failure.
  out.resize(deflateBound(&zs, data.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  out.resize(written);
  return out;
}

std::string ZstdCompress(std::string_view data, int level) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return {};
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // Without it a frame damaged on the way decodes without an error.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // Room for the worst case lets one call write the whole frame. As with gzip, an empty result
  // means failure.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

Middleware Compress(CompressionRules rules) {
  auto cache = std::make_shared<GzipCache>();
  return [rules = std::move(rules), cache](Request& req, Response& res, const Handler& next) {
    // Looks for the parts anywhere in the route's pattern, not in the requested path; a request
    // that matched no route has an empty pattern.
    auto matches = [&](const std::vector<std::string>& parts) {
      return std::any_of(parts.begin(), parts.end(),
                         [&](const std::string& part) { return req.route.find(part) != std::string::npos; });
    };
    if (matches(rules.skip)) {
      next(req, res);
      return;
    }
    next(req, res);
    // Added even when the answer then goes out plain, because a shared cache must know that
    // another client could get a compressed one.
    res.headers.Add("Vary", "Accept-Encoding");
    if (res.headers.Has("Content-Encoding")) return;
    // 204 and 304 carry no body, and the offsets of a 206 count bytes of the plain content.
    if (res.status == 204 || res.status == 304 || res.status == 206) return;
    std::string accept = req.Header("Accept-Encoding");
    std::string content_type = res.Header("Content-Type");
    // Taken along with the type before Send, which overwrites both.
    int status = res.status;
    // Only bodies held in memory are packed here and embedded bytes below; files, pieces, streams
    // and pushes pass unchanged.
    if (res.mode() == Response::Mode::Body && !res.body.empty()) {
      std::string coding = "gzip";
      std::string packed;
      if (matches(rules.fast) && AcceptsEncoding(accept, "zstd")) {
        coding = "zstd";
        packed = ZstdCompress(res.body, kFastZstdLevel);
      } else if (AcceptsGzip(accept)) {
        packed = matches(rules.fast) ? GzipCompress(res.body, 1, true) : GzipCompress(res.body, rules.level);
      }
      // Empty either because the client accepts no coding on offer or because compression failed;
      // in both cases the plain body stays.
      if (packed.empty()) return;
      res.Send(status, content_type, std::move(packed));
      res.SetHeader("Content-Encoding", coding);
    } else if (res.mode() == Response::Mode::Bytes && !res.bytes().empty() && !req.headers.Has("Range") &&
               AcceptsGzip(accept)) {
      // Range requests do not get here, since their offsets refer to the plain bytes. The cached
      // copy is shared, so Send gets its own copy of the text.
      auto packed = cache->Get(res.bytes(), rules.level);
      if (packed->empty()) return;
      res.Send(status, content_type, *packed);
      res.SetHeader("Content-Encoding", "gzip");
    }
  };
}

Middleware Gzip(int level, std::vector<std::string> skip_route_parts) {
  // With no fast routes zstd is never chosen, and gzip always runs at the given level.
  return Compress(CompressionRules{level, std::move(skip_route_parts), {}});
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes without stopping at the first, so the time taken does not
  // tell how many leading bytes of a guess were right.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Keeps each key as it was sent and drops only the secret values: "page=2&pass%77ord=x" becomes
// "page=2&pass%77ord=". A key that does not decode is compared as it stands.
std::string RedactedUrl(const Request& req) {
  std::string query = req.RawQuery();
  if (query.empty()) return req.RawPath();
  std::string out;
  for (std::string_view pair : utils::Split(query, '&')) {
    std::string_view key = pair.substr(0, pair.find('='));
    // Compared as the query is read, so that "pass%77ord" is masked too.
    std::string name = utils::QueryUnescape(key).value_or(std::string(key));
    if (!out.empty()) out += '&';
    if (name == "password" || name == "authsecret") {
      out += key;
      out += '=';
    } else {
      out += pair;
    }
  }
  return req.RawPath() + "?" + out;
}

Middleware AccessPassword(std::function<AccessState()> state, Handler unauthorized) {
  return [state = std::move(state), unauthorized = std::move(unauthorized)](Request& req, Response& res,
                                                                            const Handler& next) {
    if (passesWithoutPassword(req)) {
      next(req, res);
      return;
    }
    // Asked anew for each request, so a changed password holds from the next one on. An empty
    // password lets every request through.
    AccessState now = state();
    if (now.password.empty()) {
      next(req, res);
      return;
    }
    auto keys = offeredKeys(req);
    // One matching key is enough; a wrong one offered earlier does no harm.
    for (const auto& key : keys) {
      if (ConstantTimeEquals(key, now.password)) {
        next(req, res);
        return;
      }
    }
    if (now.debug) {
      log::Warn(RequestBadge(res) + " unauthorized request",
                {{"IP", req.client_ip},
                 {"method", req.method},
                 {"URL", RedactedUrl(req)},
                 {"error", keys.empty() ? "missing key" : "invalid key"}});
    }
    unauthorized(req, res);
  };
}

Middleware Cors(std::vector<std::string> allowed_origins) {
  return [origins = std::move(allowed_origins)](Request& req, Response& res, const Handler& next) {
    std::string origin = req.Header("Origin");
    bool preflight = req.method == "OPTIONS";
    res.headers.Add("Vary", "Origin");
    if (origin.empty()) {
      // OPTIONS is answered here even without an Origin and so never reaches the handler.
      if (preflight) {
        res.NoContent(204);
        return;
      }
      next(req, res);
      return;
    }
    std::string allow;
    // The first hit decides: an origin listed before a * is echoed, one listed after it gets the
    // *.
    for (const auto& o : origins) {
      if (o == "*") {
        allow = "*";
        break;
      }
      if (EqualsIgnoreCase(o, origin)) {
        allow = origin;
        break;
      }
    }
    // A request from an origin that is not listed still runs the handler; it merely lacks the
    // header, without which a browser keeps the answer from the page.
    if (!preflight) {
      if (!allow.empty()) res.SetHeader("Access-Control-Allow-Origin", allow);
      next(req, res);
      return;
    }
    res.headers.Add("Vary", "Access-Control-Request-Method");
    res.headers.Add("Vary", "Access-Control-Request-Headers");
    // A refused preflight also ends in 204, but without these headers, so the browser does not
    // send the real request.
    if (!allow.empty()) {
      res.SetHeader("Access-Control-Allow-Origin", allow);
      res.SetHeader("Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE");
      if (req.headers.Has("Access-Control-Request-Headers")) {
        res.SetHeader("Access-Control-Allow-Headers", req.Header("Access-Control-Request-Headers"));
      }
    }
    res.NoContent(204);
  };
}

RateLimiter::RateLimiter(double rate, double burst, std::chrono::steady_clock::duration expiry, Clock clock)
    : rate_(rate), burst_(burst), expiry_(expiry), clock_(clock ? std::move(clock) : [] {
        return std::chrono::steady_clock::now();
      }) {
  last_sweep_ = clock_();
}

// Each client has a bucket of tokens and a request takes one. With rate 2 and burst 5, a new
// client may send 5 requests at once; half a second later 0.5 * 2 = 1 token is back, enough for
// one more.
bool RateLimiter::Allow(const std::string& client) {
  auto now = clock_();
  std::lock_guard lock(mu_);
  // Sweeping at most once per expiry spares most calls the walk over all clients. A client dropped
  // here returns with a full burst, no more than it would have regained by waiting as long as
  // expiry * rate is at least burst.
  if (now - last_sweep_ > expiry_) {
    for (auto it = visitors_.begin(); it != visitors_.end();) {
      it = now - it->second.last > expiry_ ? visitors_.erase(it) : std::next(it);
    }
    last_sweep_ = now;
  }
  // Leaves a known client's entry untouched; a new one starts full and needs no refill.
  auto [it, fresh] = visitors_.try_emplace(client, Visitor{burst_, now});
  Visitor& v = it->second;
  if (!fresh) {
    double elapsed = std::chrono::duration<double>(now - v.last).count();
    // The clock is read before the lock, so now can lie before last when threads overlap; the
    // check keeps that from taking tokens away. The cap stops idle time from saving up more than
    // one burst.
    if (elapsed > 0) v.tokens = std::min(burst_, v.tokens + elapsed * rate_);
    v.last = now;
  }
  // A refusal costs nothing, and the fraction of a token regained so far is kept.
  if (v.tokens >= 1) {
    v.tokens -= 1;
    return true;
  }
  return false;
}

// Includes idle clients that no sweep has removed yet.
size_t RateLimiter::Clients() const {
  std::lock_guard lock(mu_);
  return visitors_.size();
}

Middleware RateLimit(std::shared_ptr<RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& req, Response& res, const Handler& next) {
    if (!limiter->Allow(req.client_ip)) {
      res.Text(429, "rate limit exceeded");
      return;
    }
    next(req, res);
  };
}

std::string ClientAddress(const std::string& remote_addr, const std::vector<std::string>& forwarded_for,
                          bool behind_proxy) {
  // Without a proxy in front the header is ignored, as a client can write anything into it.
  if (!behind_proxy || forwarded_for.empty()) return remote_addr;
  std::vector<std::string> entries;
  for (const auto& header : forwarded_for) {
    for (auto e : utils::Split(header, ',')) entries.emplace_back(trim(e));
  }
  // The peer is the last hop, so the walk from the right starts with it and passes over internal
  // addresses until the first public one. Entries further left are not looked at, since the client
  // may have supplied them.
  entries.push_back(remote_addr);
  for (size_t i = entries.size(); i-- > 0;) {
    std::string_view e = entries[i];
    if (!e.empty() && e.front() == '[') e.remove_prefix(1);
    if (!e.empty() && e.back() == ']') e.remove_suffix(1);
    auto ip = parseIP(e);
    // One entry that is not an address makes the whole header untrustworthy.
    if (!ip) return remote_addr;
    // Printed from the parsed bytes, so that different spellings of one address give the same text
    // and share one rate limit.
    if (!trusted(*ip)) return formatIP(*ip);
  }
  // Every hop was internal: the leftmost is the farthest from the server.
  return entries.front();
}

std::string RequestBadge(const Response& res) { return utils::ColorizeRequestID(res.Header("X-Request-Id")); }

}  // namespace tavlo::server
