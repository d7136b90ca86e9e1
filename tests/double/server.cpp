// The double's HTTP side: listening, the dispatch of every request (record,
// faults, authentication, handler, OpenAPI check) and the public API.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "checks.hpp"
#include "dto.hpp"
#include "impl.hpp"
#include "mp4.hpp"
#include "search.hpp"
#include "seed.hpp"
#include "times.hpp"
#include "utils/log.hpp"

namespace tavlo::doubles {

// ---------------------------------------------------------------------------
// Small public types

std::optional<ServerVersion> ServerVersion::Parse(std::string_view text) {
  // A leading v is dropped, so "v2.1.0-rc.3" and "2.1.0-rc.3" both give 2, 1, 0 and prerelease 3.
  // All three numbers are required: "2.1" ends where the second dot is due and yields nullopt.
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  ServerVersion v;
  int* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t start = pos;
    int n = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) n = n * 10 + (text[pos++] - '0');
    // No digit was read at this place, as in "1..2" or an empty text.
    if (pos == start) return std::nullopt;
    *parts[i] = n;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos == text.size()) return v;
  if (text[pos] != '-') return std::nullopt;
  // "-rc.1", "-beta.2", "-3": the last number is the prerelease.
  std::string_view rest = text.substr(pos + 1);
  // The index of the last character that is not a digit: 2 in "rc.12", which leaves "12". In "3"
  // there is none, so the whole rest is the number. After "-rc" or a bare "-" nothing is left and
  // the parse fails.
  auto digits = rest.find_last_not_of("0123456789");
  std::string_view num = digits == std::string_view::npos ? rest : rest.substr(digits + 1);
  if (num.empty()) return std::nullopt;
  // A string_view need not end in a null byte, which atoi requires, hence the copy.
  v.prerelease = std::atoi(std::string(num).c_str());
  return v;
}

// The prerelease is written as "-rc.N" whatever word was parsed: "2.0.0-beta.2" comes back as
// "2.0.0-rc.2". The test is for presence, so a prerelease of 0 is written too.
std::string ServerVersion::Text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (prerelease) s += fmt::format("-rc.{}", *prerelease);
  return s;
}

namespace {

// Fault::Status also takes its default message from here, so an unlisted status such as 418 has
// "Error" as both message and error.
const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Shared by all doubles of the process and raised from several server threads, hence atomic. It
// starts at 1 because 0 would multiply to an id of zeros.
std::atomic<std::uint64_t> correlation_counter{1};

}  // namespace

// The message is JSON because it may be one string or, for validation errors, an array. The
// counter times an odd constant, modulo 2^64, spreads successive numbers over all 16 hex digits
// without two of them meeting.
std::string ErrorBody(int status, const nlohmann::json& message) {
  return nlohmann::json{{"message", message},
                        {"error", Reason(status)},
                        {"statusCode", status},
                        {"correlationId", fmt::format("{:016x}", correlation_counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL)}}
      .dump();
}

// The body is built here, not when the fault is served, so replies made from copies of one fault
// carry the same correlationId.
Fault Fault::Status(int status, std::string message) {
  Fault f;
  f.kind = Kind::Respond;
  f.status = status;
  f.body = ErrorBody(status, message.empty() ? std::string(Reason(status)) : message);
  return f;
}

Fault Fault::Raw(int status, std::string body, std::string content_type) {
  Fault f;
  f.kind = Kind::Respond;
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}

// With both body and content type empty, Dispatch sets no content at all, only the status.
Fault Fault::NotFoundEmpty() { return Raw(404, "", ""); }

// Status supplies the kind and code; its body is then replaced by one whose message is an array of
// strings.
Fault Fault::ValidationError(std::vector<std::string> messages) {
  Fault f = Status(400);
  f.body = ErrorBody(400, messages);
  return f;
}

// Dispatch closes the connection without authentication or a handler, and records the request with
// status 0.
Fault Fault::Drop() {
  Fault f;
  f.kind = Kind::Drop;
  return f;
}

// The wait comes before authentication and the handler, so the answer shows the library as it is
// after the delay.
Fault Fault::Delay(std::chrono::milliseconds wait) {
  Fault f;
  f.kind = Kind::Delay;
  f.wait = wait;
  return f;
}

// The request is handled as usual; only the second half of its body is held back. An empty body is
// sent normally.
Fault Fault::SlowBody(std::chrono::milliseconds wait) {
  Fault f;
  f.kind = Kind::SlowBody;
  f.wait = wait;
  return f;
}

// The answer announces the full body length, but the connection ends after the first half.
Fault Fault::CutBody() {
  Fault f;
  f.kind = Kind::CutBody;
  return f;
}

// This fault makes no reply of its own: Dispatch sets call.endless from faults.Endless and leaves
// the rest to the route's handler.
Fault Fault::EndlessPaging() {
  Fault f;
  f.kind = Kind::EndlessPaging;
  return f;
}

Reply JsonReply(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, const nlohmann::json& message) {
  Reply r;
  r.status = status;
  r.body = ErrorBody(status, message);
  return r;
}

// The vector converts to a JSON array, so message is an array even when it holds a single text.
Reply InvalidReply(const std::vector<std::string>& messages) { return ErrorReply(400, messages); }

// ---------------------------------------------------------------------------
// Listening

namespace {

// Returns -1 for a descriptor that is no socket, has no peer when one is asked for, or is of
// another family than IPv4 and IPv6. ShutdownConnections relies on this to sift through arbitrary
// descriptors. sockaddr_storage has room for either address family.
int PortOf(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return -1;
}

// Shuts down the accepted connections of this process whose local port is
// `port` (and, when given, whose peer port is `peer`). cpp-httplib does not
// hand its sockets to handlers, so they are found among the open descriptors.
void ShutdownConnections(int port, int peer = -1) {
  // Linux lists the open descriptors of the process here, each entry named by its number. Matching
  // sockets are shut down but not closed, since the cpp-httplib thread serving one still owns the
  // descriptor and closes it itself.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // atoi turns "." and ".." into 0, so they are skipped along with the standard streams. The
    // directory's own descriptor is in the list as well.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    if (PortOf(fd, false) != port) continue;
    int remote = PortOf(fd, true);
    // The listening socket has the same local port but no peer, so PortOf gives -1 and it stays
    // open. A client socket in this process has the double's port as its peer port, not its local
    // one, and was passed over above.
    if (remote <= 0 || (peer > 0 && remote != peer)) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace

// cpp-httplib's server with a listen backlog large enough for bursts of new
// connections (its own is 5).
class Listener : public httplib::Server {
 public:
  // Port 0 asks the system for a free port; the result is the port really bound, or -1. The bind
  // calls already leave the socket listening, and a second listen on it only raises the backlog.
  // That needs svr_sock_, which a derived class can reach.
  int Bind(const std::string& host, int port) {
    int bound = port;
    if (port == 0) {
      bound = bind_to_any_port(host);
      if (bound <= 0) return -1;
    } else if (!bind_to_port(host, port)) {
      return -1;
    }
    ::listen(svr_sock_, 1024);
    return bound;
  }
};

// ---------------------------------------------------------------------------
// Impl

ImmichDouble::Impl::Impl(Options o)
    : options(std::move(o)),
      now(options.now.value_or(std::chrono::system_clock::now())),
      rng(options.seed ^ 0x5DEECE66DULL),
      version(options.version),
      recorder(options.record_limit),
      routes(MakeRoutes()) {
  // Runs after the initialisers, because it reads the options member (o has been moved from) and
  // the instant chosen for now.
  lib = BuildSeedLibrary(options, now);
}

// Reads the running clock, unlike the now member, which the constructor takes once and builds the
// seed library around.
Millis ImmichDouble::Impl::Now() const {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// Returns cached media or draws and caches it. The lock is not held while drawing, so two threads
// may draw the same asset; the later one replaces the entry, and shared ownership keeps the
// earlier media alive for its holder. A failure is not cached, so the next call tries again.
Result<std::shared_ptr<const AssetMedia>> ImmichDouble::Impl::MediaOf(const Asset& a) {
  {
    std::lock_guard lock(media_mu);
    auto it = media.find(a.id);
    // The id alone is the key: an asset whose fields changed since still gets the media drawn
    // earlier.
    if (it != media.end()) return it->second;
  }
  auto made = MediaFor(a.media, a.original_mime_type, a.duration_ms.value_or(0), options.full_size_images);
  if (!made) return made;
  if (a.type == "VIDEO" && options.video_bytes > 0) {
    // The media is shared and const, so the padding is done on a copy that belongs to this asset.
    auto grown = std::make_shared<AssetMedia>(**made);
    grown->original = PaddedMp4(std::move(grown->original), options.video_bytes);
    made = std::shared_ptr<const AssetMedia>(std::move(grown));
  }
  std::lock_guard lock(media_mu);
  media[a.id] = *made;
  return *made;
}

namespace {

// Returns nullopt to let the request go on and a reply to refuse it. An x-api-key header decides
// alone: with a bad key the answer is 401 even if a valid token is sent too. Without that header a
// bearer token is tried, then the cookie.
std::optional<Reply> Authenticate(Impl& d, Call& c) {
  if (!c.route.auth) return std::nullopt;
  std::shared_lock lock(d.lib_mu);
  if (c.req.has_header("x-api-key")) {
    std::string key = c.req.get_header_value("x-api-key");
    for (const auto& k : d.lib.keys) {
      // A revoked key is passed over like an unknown one, so both end in the same 401.
      if (k.key != key || k.revoked) continue;
      c.user = d.lib.FindUser(k.user_id);
      if (!c.user) break;
      // Only API keys are held to permissions; a request with a token skips this test. A route
      // with an empty permission accepts any key that is not revoked and has a user.
      if (!k.all_permissions && !c.route.permission.empty() && !k.permissions.count(c.route.permission))
        return ErrorReply(403, "Missing required permission: " + c.route.permission);
      return std::nullopt;
    }
    return ErrorReply(401, "Invalid API key");
  }
  std::string token;
  std::string authorization = c.req.get_header_value("Authorization");
  // rfind with position 0 matches only at the start of the header; 7 is the length of "Bearer ".
  if (authorization.rfind("Bearer ", 0) == 0) token = authorization.substr(7);
  if (token.empty()) {
    std::string cookies = c.req.get_header_value("Cookie");
    const std::string name = "immich_access_token=";
    if (auto at = cookies.find(name); at != std::string::npos) {
      token = cookies.substr(at + name.size());
      // Cuts off the cookies that follow: "abc; theme=dark" becomes "abc". Without a semicolon
      // find gives npos and the whole text stays.
      token = token.substr(0, token.find(';'));
    }
  }
  if (token.empty()) return ErrorReply(401, "Authentication required");
  // misc_mu is taken while lib_mu is still held. Code that needs both must take them in this
  // order, or two threads can deadlock.
  std::lock_guard tokens_lock(d.misc_mu);
  auto it = d.tokens.find(token);
  if (it == d.tokens.end()) return ErrorReply(401, "Invalid user token");
  c.user = d.lib.FindUser(it->second);
  // A token can outlive its user, for instance when a test removes the user through Mutate.
  if (!c.user) return ErrorReply(401, "Invalid user token");
  return std::nullopt;
}

// The status a byte-range request gets: 206 for one satisfiable range, 416
// for a range outside the body, 200 otherwise.
int RangeStatus(const httplib::Request& req, size_t size) {
  if (req.ranges.size() != 1) return 200;
  // cpp-httplib gives -1 for an end that is left out. For a body of 1000 bytes, "bytes=999-"
  // arrives as (999, -1) and gets 206, "bytes=1000-" gets 416, and "bytes=-0" arrives as (-1, 0)
  // and gets 416.
  auto [first, last] = req.ranges[0];
  if (first < 0) return last > 0 ? 206 : 416;  // a suffix "-N"
  if (static_cast<size_t>(first) >= size || (last >= 0 && last < first)) return 416;
  return 206;
}

}  // namespace

void ImmichDouble::Impl::Dispatch(const httplib::Request& req, httplib::Response& res) {
  // Routes are matched against the path as sent, still percent-encoded; the captured parts are
  // decoded one by one afterwards, so an encoded slash cannot shift the segments.
  std::string raw_path = req.target.substr(0, req.target.find('?'));
  std::string raw_query = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);

  const Route* route = nullptr;
  // The matches point into raw_path, which must stay unchanged until the parameters are copied out
  // below.
  std::smatch m;
  // The first match wins, so the order of the routes counts where two patterns fit the same path.
  for (const auto& r : routes) {
    if (r.method == req.method && std::regex_match(raw_path, m, r.pattern)) {
      route = &r;
      break;
    }
  }
  // Gives the call a route when none matched. Its null handler is never called, because such a
  // request already has a reply, a fault's or the 404, by the time handlers run.
  static const Route unknown{"", std::regex(""), "", true, "", nullptr};
  Call call{req, route ? *route : unknown, {}, {}};
  for (auto& [k, v] : ParseQuery(raw_query)) call.query.emplace(std::move(k), std::move(v));
  if (route)
    for (size_t i = 1; i < m.size(); ++i) call.params.push_back(UrlDecode(m[i].str()));

  // The ids this request names, in its path or its query, handed to the fault lookup along with
  // the route.
  std::vector<std::string> ids = call.params;
  for (const char* key : {"id", "assetId"})
    if (call.Has(key)) ids.push_back(call.Get(key));

  RecordedRequest rec;
  rec.route = route ? route->id : "";
  rec.method = req.method;
  rec.path = raw_path;
  rec.query = raw_query;
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
  rec.body = req.body;
  // Recorded before faults and authentication, so that refused and dropped requests count as well.
  // Every way out of this function has to call Finish with this number.
  std::uint64_t number = recorder.Begin(std::move(rec));

  std::optional<Reply> reply;
  std::optional<Fault> slow;
  // Faults are taken before the 404 and authentication, so an injected reply reaches even a client
  // without valid credentials.
  if (auto fault = faults.Take(call.route.id, ids)) {
    switch (fault->kind) {
      case Fault::Kind::Drop:
        // Recorded before the cut: a client that sees the connection close
        // and asks again at once must find this request already finished.
        recorder.Finish(number, 0, "", "", true);
        // Local and remote port together single out this client's connection; the others stay
        // open.
        ShutdownConnections(req.local_port, req.remote_port);
        return;
      case Fault::Kind::Delay: ctx.WaitFor(fault->wait); break;
      case Fault::Kind::SlowBody:
      // Kept for later: where the half lies is known only once the reply's body exists.
      case Fault::Kind::CutBody: slow = fault; break;
      case Fault::Kind::Respond: {
        Reply r;
        r.status = fault->status;
        r.body = fault->body;
        r.content_type = fault->content_type;
        reply = r;
        break;
      }
      case Fault::Kind::EndlessPaging: break;
    }
  }
  if (!reply && !route) reply = ErrorReply(404, "Cannot " + req.method + " " + raw_path);
  if (!reply) reply = Authenticate(*this, call);
  if (!reply) {
    call.endless = faults.Endless(call.route.id, ids);
    // An exception becomes a 500 here, so the request still passes through the checks and Finish
    // below.
    try {
      reply = route->handler(*this, call);
    } catch (const std::exception& e) {
      log::Error("Immich double: handler failed", {{"route", route->id}, {"err", e.what()}});
      reply = ErrorReply(500, "Internal server error");
    }
  }

  int status = reply->status;
  if (reply->ranges && reply->status == 200 && req.has_header("Range")) {
    status = RangeStatus(req, reply->body.size());
    if (status == 416) {
      reply->headers.emplace_back("Content-Range", fmt::format("bytes */{}", reply->body.size()));
      reply->body.clear();
      reply->status = 416;
    }
  }

  // Violations are only collected for the test to read; the answer stays the same. Without an
  // openapi_path nothing is checked.
  if (openapi) {
    std::string content_type = req.get_header_value("Content-Type");
    auto found = openapi->CheckRequest(req.method, raw_path, raw_query, content_type, req.body);
    std::vector<Violation> v;
    for (auto& p : found.problems) v.push_back({Violation::Kind::Request, call.route.id, req.method, raw_path, p});
    for (auto& k : found.undeclared_query)
      v.push_back({Violation::Kind::UndeclaredQuery, call.route.id, req.method, raw_path, "query " + k + " is not declared"});
    // The two differ only for a 206, whose reply still holds the uncut body and so is not what the
    // client receives.
    if (status == reply->status)
      for (auto& p : openapi->CheckResponse(req.method, raw_path, reply->status, reply->content_type, reply->body))
        v.push_back({Violation::Kind::Response, call.route.id, req.method, raw_path, p});
    if (!v.empty()) {
      std::lock_guard lock(violations_mu);
      violations.insert(violations.end(), v.begin(), v.end());
    }
  }

  // 206 lets cpp-httplib cut the body to the asked range.
  res.status = status;
  for (const auto& [k, v] : reply->headers) res.set_header(k, v);
  if (reply->ranges) res.set_header("Accept-Ranges", "bytes");
  if (slow && !reply->body.empty()) {
    // cpp-httplib calls the provider after this function has returned, so the lambda owns what it
    // uses. The shared flag keeps its value from one call to the next.
    auto body = std::make_shared<std::string>(std::move(reply->body));
    auto waited = std::make_shared<bool>(false);
    auto stop = ctx;
    auto wait = slow->wait;
    size_t half = body->size() / 2;
    const bool cut = slow->kind == Fault::Kind::CutBody;
    res.set_content_provider(
        body->size(), reply->content_type,
        [body, waited, stop, wait, half, cut](size_t offset, size_t length, httplib::DataSink& sink) {
          try {
            // Giving up the provider ends the answer short: the connection closes.
            if (cut && offset >= half) return false;
            // A body of 10 bytes has half 5: the first call, at offset 0, is shortened to 5 bytes,
            // and the second, at offset 5, waits and then sends the rest. A body of one byte has
            // half 0, so SlowBody waits before it and CutBody sends nothing.
            if (!*waited && offset >= half) {
              stop.WaitFor(wait);
              *waited = true;
            }
            size_t end = offset + length;
            if (!*waited && end > half) end = std::max(half, offset + 1);
            return sink.write(body->data() + offset, end - offset);
          } catch (...) {
            return false;
          }
        });
    // Recorded before the provider has run, and with the whole body even when CutBody will send
    // only half.
    recorder.Finish(number, status, reply->content_type, *body, false);
    return;
  }
  if (!reply->body.empty() || !reply->content_type.empty()) res.set_content(reply->body, reply->content_type);
  recorder.Finish(number, status, reply->content_type, reply->body, false);
}

// ---------------------------------------------------------------------------
// ImmichDouble

ImmichDouble::ImmichDouble(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stop returns at once when the double is not serving, so one that was never started can be
// destroyed too.
ImmichDouble::~ImmichDouble() { Stop(); }

Status ImmichDouble::Start() {
  Impl& d = *impl_;
  // A second Start while serving does nothing and reports success.
  if (d.serving) return Ok();
  if (!d.options.openapi_path.empty()) {
    auto api = OpenApi::Shared(d.options.openapi_path);
    if (!api) return Wrap("starting the Immich double", api.error());
    d.openapi = *api;
  }

  // Draw every asset's media now, on a few threads, so that requests never wait for it.
  std::vector<Asset> assets;
  {
    // Works on a copy so that lib_mu is not held through the drawing.
    std::shared_lock lock(d.lib_mu);
    assets = d.lib.assets;
  }
  // Workers take the next index from this counter, so each asset is drawn by exactly one of them,
  // and a slow one does not hold up the others.
  std::atomic<size_t> next{0};
  std::mutex err_mu;
  std::optional<Error> failure;
  // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1, and
  // turns 16 into 8.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) {
    pool.emplace_back([&] {
      for (size_t k = next++; k < assets.size(); k = next++) {
        auto made = d.MediaOf(assets[k]);
        // The remaining assets are still drawn after a failure; with several failures the last one
        // stored is reported.
        if (!made) {
          std::lock_guard lock(err_mu);
          failure = made.error();
        }
      }
    });
  }
  // The threads refer to locals of this function, and failure is read without its lock below, so
  // all must have ended first.
  for (auto& t : pool) t.join();
  if (failure) return Wrap("starting the Immich double", *failure);

  d.server = std::make_unique<Listener>();
  Listener& s = *d.server;
  // A kept-alive connection occupies a pool thread, so there are at least four however few are
  // asked for.
  int threads = std::max(4, d.options.threads);
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  s.set_payload_max_length(64 * 1024 * 1024);
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.Dispatch(req, res); };
  // Every path goes to Dispatch, which has its own route table; unknown paths are thus recorded
  // and answered with the JSON 404.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  // A POST without Content-Length or Transfer-Encoding has an empty body
  // (curl -X POST sends such requests; validateToken has no body at all), yet
  // cpp-httplib would refuse it with a bare 400 while reading the body. Serve
  // it before the body reader runs.
  s.set_pre_routing_handler([&d](const httplib::Request& req, httplib::Response& res) {
    bool bodied_method = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (!bodied_method || req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // Handled ends the routing, so the request does not reach Dispatch a second time.
    d.Dispatch(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  int port = s.Bind(d.options.host, d.options.port);
  if (port <= 0) {
    // serving is still false here, so Start can be called again after a failed bind.
    d.server.reset();
    return Fail(fmt::format("starting the Immich double: cannot listen on {}:{}", d.options.host, d.options.port));
  }
  d.port = port;
  d.ctx = utils::Context();  // a double that was stopped may serve again
  d.stopped = false;
  // Port, context and flags are set before the thread starts: requests may arrive at once, and the
  // thread sets stopped when the server ends, which resetting it later would erase.
  d.serving = true;
  d.thread = std::thread([&d] {
    d.server->listen_after_bind();
    d.stopped = true;
  });
  // cpp-httplib ignores a stop() that comes before it runs.
  while (!s.is_running() && !d.stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Ok();
}

void ImmichDouble::Stop() {
  Impl& d = *impl_;
  // Only the call that turns serving off does the work; a repeated or concurrent one returns
  // without waiting for it.
  if (!d.serving.exchange(false)) return;
  // Comes before the loop because requests waiting on ctx hold pool threads, which the server has
  // to join before it ends.
  d.ctx.Cancel();
  // Idle keep-alive connections would hold the server for their whole
  // time-out; closing them lets it end at once.
  while (!d.stopped) {
    d.server->stop();
    ShutdownConnections(d.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread uses d.server, so it must have ended before the server is destroyed.
  d.thread.join();
  d.server.reset();
}

bool ImmichDouble::Running() const { return impl_->serving; }

std::string ImmichDouble::BaseURL() const {
  const std::string& host = impl_->options.host;
  bool v6 = host.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}", v6 ? "[" : "", host, v6 ? "]" : "", impl_->port);
}

int ImmichDouble::Port() const { return impl_->port; }
const Options& ImmichDouble::options() const { return impl_->options; }

std::string ImmichDouble::Key(const std::string& handle) const {
  std::shared_lock lock(impl_->lib_mu);
  // Revoked keys are found as well, so a test can send one and expect the 401.
  for (const auto& k : impl_->lib.keys)
    if (k.handle == handle) return k.key;
  throw std::out_of_range("the Immich double has no key named \"" + handle + "\"");
}

namespace {

// Runs f under the shared lock and returns a string of its own, so nothing points into the library
// once the lock is gone.
template <class F>
std::string Read(const Impl& d, F f) {
  std::shared_lock lock(d.lib_mu);
  return f(d.lib);
}

}  // namespace

std::string ImmichDouble::UserId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.UserNamed(h).id; }); }
std::string ImmichDouble::AssetId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.AssetNamed(h).id; }); }
std::string ImmichDouble::AlbumId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.AlbumNamed(h).id; }); }
std::string ImmichDouble::PersonId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.PersonNamed(h).id; }); }
std::string ImmichDouble::TagId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.TagNamed(h).id; }); }
std::string ImmichDouble::MemoryId(const std::string& h) const { return Read(*impl_, [&](auto& l) { return l.MemoryNamed(h).id; }); }

// A full copy: changing it leaves the double as it is, and later changes in the double do not show
// in it.
Library ImmichDouble::Snapshot() const {
  std::shared_lock lock(impl_->lib_mu);
  return impl_->lib;
}

// Runs under the exclusive lock, so requests see all of a change or none. The callback must not
// call AssetId, Key, Snapshot or other methods that take lib_mu, which the thread already holds.
void ImmichDouble::Mutate(const std::function<void(Library&)>& change) {
  std::unique_lock lock(impl_->lib_mu);
  change(impl_->lib);
}

nlohmann::json ImmichDouble::AssetJson(const std::string& asset_id, bool with_exif, bool with_people) const {
  std::shared_lock lock(impl_->lib_mu);
  const Asset* a = impl_->lib.FindAsset(asset_id);
  if (!a) throw std::out_of_range("the Immich double has no asset " + asset_id);
  return AssetDto(impl_->lib, *a, AssetParts{.exif = with_exif, .people = with_people});
}

void ImmichDouble::SetServerVersion(ServerVersion v) {
  std::lock_guard lock(impl_->misc_mu);
  impl_->version = v;
}

// Requests with an old token now get 401; API keys are not affected.
void ImmichDouble::RevokeTokens() {
  std::lock_guard lock(impl_->misc_mu);
  impl_->tokens.clear();
}

// Copies the asset so that lib_mu is free while MediaOf may be drawing. The kind "fullsize" gives
// the preview's bytes, and any kind not named below gives the original with its own content type.
std::pair<std::string, std::string> ImmichDouble::Media(const std::string& asset_id, const std::string& kind) const {
  Asset a;
  {
    std::shared_lock lock(impl_->lib_mu);
    const Asset* found = impl_->lib.FindAsset(asset_id);
    if (!found) throw std::out_of_range("the Immich double has no asset " + asset_id);
    a = *found;
  }
  auto media = impl_->MediaOf(a);
  if (!media) throw std::runtime_error(media.error().message);
  const AssetMedia& m = **media;
  if (kind == "preview" || kind == "fullsize") return {m.preview, "image/jpeg"};
  if (kind == "thumbnail") return {m.thumbnail, "image/webp"};
  if (kind == "video") return {m.original, "video/mp4"};
  return {m.original, m.original_content_type};
}

void ImmichDouble::Inject(const std::string& route, Fault fault) { impl_->faults.Add(route, std::move(fault)); }
void ImmichDouble::ClearFaults() { impl_->faults.Clear(); }

std::vector<RecordedRequest> ImmichDouble::Requests() const { return impl_->recorder.All(std::nullopt); }
std::vector<RecordedRequest> ImmichDouble::Requests(std::string_view route) const { return impl_->recorder.All(route); }
int ImmichDouble::Count(std::string_view route) const { return impl_->recorder.Count(route); }
int ImmichDouble::TotalCount() const { return impl_->recorder.Total(); }
int ImmichDouble::MaxInFlight() const { return impl_->recorder.MaxInFlight(std::nullopt); }
int ImmichDouble::MaxInFlight(std::string_view route) const { return impl_->recorder.MaxInFlight(route); }
bool ImmichDouble::WaitForCount(std::string_view route, int n, std::chrono::milliseconds timeout) const {
  return impl_->recorder.WaitFor(route, n, timeout);
}
void ImmichDouble::ClearRecord() { impl_->recorder.Clear(); }

std::vector<Violation> ImmichDouble::Violations() const {
  std::lock_guard lock(impl_->violations_mu);
  return impl_->violations;
}

}  // namespace tavlo::doubles
