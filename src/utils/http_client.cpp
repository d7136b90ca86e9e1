/*
 * Sends HTTP and HTTPS requests through libcurl and returns either the answer or a failure that
 * tells whether the server may already have received the request. Do checks the request, picks a
 * proxy, sets up the calling thread's curl handle and blocks until the transfer ends. Meanwhile
 * curl's callbacks record headers, body, progress and the reason for an abort in a Transfer on
 * Do's stack, from which Do then classifies the failure. Threads share no curl handle, only the
 * client's settings, so connections are reused within a thread but not between threads.
 */
#include "utils/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tavlo::utils {
namespace {

using Clock = std::chrono::steady_clock;

// curl's global set-up has to finish before the first handle is made. call_once makes other
// threads that arrive during it wait.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: reset between requests, it keeps its connection
// cache, DNS cache and TLS sessions, which is what makes connections reused.
struct ThreadHandle {
  CURL* curl = nullptr;
  ThreadHandle() {
    globalInit();
    curl = curl_easy_init();
  }
  ~ThreadHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// The handle belongs to the calling thread and is freed when that thread ends, so it must not be
// handed to another one. A body receiver must not call Do either, since that would reset the
// handle in the middle of its own transfer.
CURL* threadHandle() {
  thread_local ThreadHandle handle;
  return handle.curl;
}

struct UrlParts {
  std::string scheme, host;
  int port = 0;
};

// Splits a URL into the parts that the scheme check and the proxy choice need. Scheme and host
// come back in lower case, which the comparisons in isLoopback and noProxyMatches rely on. The
// error text is set only when nothing is returned.
std::optional<UrlParts> parseUrl(const std::string& url, std::string& error) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // Schemes are checked below, so the parser may accept any.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return std::nullopt;
  }
  UrlParts parts;
  // curl allocates each part, so it is copied and then released with curl_free. On failure the
  // output keeps its earlier value.
  auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, flags) != CURLUE_OK || value == nullptr) return false;
    out = value;
    curl_free(value);
    return true;
  };
  get(CURLUPART_SCHEME, parts.scheme, 0);
  if (!get(CURLUPART_HOST, parts.host, 0) || parts.host.empty()) {
    error = "no host in URL";
    return std::nullopt;
  }
  std::string port;
  // Without a port in the URL, the scheme's default is used: 80 for http, 443 for https. A scheme
  // without a known default leaves 0.
  if (get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT)) parts.port = std::atoi(port.c_str());
  parts.scheme = ToLower(parts.scheme);
  parts.host = ToLower(parts.host);
  // inet_pton does not accept brackets, so "[::1]" becomes "::1".
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

bool isLoopback(std::string_view host) {
  // ".localhost" has 10 characters; asking for more than 10 means that something must stand before
  // the dot.
  if (host == "localhost" || (host.size() > 10 && host.substr(host.size() - 10) == ".localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// An address in a CIDR block ("10.0.0.0/8", "fd00::/8").
bool inCidr(std::string_view host, std::string_view cidr) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  std::string net(cidr.substr(0, slash));
  int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  std::string h(host);
  unsigned char a[16], b[16];
  int len = 0;
  // Both texts must be addresses of the same family. A host name matches no block, as it is not
  // resolved here.
  if (inet_pton(AF_INET, net.c_str(), b) == 1 && inet_pton(AF_INET, h.c_str(), a) == 1) {
    len = 4;
  } else if (inet_pton(AF_INET6, net.c_str(), b) == 1 && inet_pton(AF_INET6, h.c_str(), a) == 1) {
    len = 16;
  } else {
    return false;
  }
  if (bits < 0 || bits > len * 8) return false;
  for (int i = 0; i < len && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry: "*", an address, a CIDR block, or a host name with an
// optional port; "example.com" also covers its subdomains, ".example.com" and
// "*.example.com" only the subdomains.
bool noProxyMatches(std::string_view entry, std::string_view host, int port) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return inCidr(host, entry);
  std::string name(entry);
  int entry_port = 0;
  // For "[::1]:8080" the bracket closes at index 4, the port is read from index 6, and the name
  // becomes "::1".
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < name.size() && name[close + 1] == ':') entry_port = std::atoi(name.c_str() + close + 2);
    name = name.substr(1, close - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    size_t colon = name.find(':');
    entry_port = std::atoi(name.c_str() + colon + 1);
    name = name.substr(0, colon);
  }
  // Port 0 stands for an entry without a port, which covers every port.
  if (entry_port != 0 && entry_port != port) return false;
  if (name.empty()) return false;
  bool subdomains_only = false;
  if (name.rfind("*.", 0) == 0) {
    // Only the star goes: "*.example.com" becomes ".example.com", so both spellings share the
    // suffix test below.
    name = name.substr(1);
    subdomains_only = true;
  } else if (name.front() == '.') {
    subdomains_only = true;
  }
  if (subdomains_only) return host.size() > name.size() && host.substr(host.size() - name.size()) == name;
  if (host == name) return true;
  // The leading dot keeps "example.com" from matching "notexample.com".
  std::string dotted = "." + name;
  return host.size() > dotted.size() && host.substr(host.size() - dotted.size()) == dotted;
}

std::string withScheme(const std::string& proxy) {
  if (proxy.empty() || proxy.find("://") != std::string::npos) return proxy;
  return "http://" + proxy;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What the callbacks learn during one transfer. Do reads it after curl returns, because curl's
// result code alone does not tell a cancelled call from a stalled one or from a missing answer.
struct Transfer {
  HttpResponse response;
  const HttpRequest* request = nullptr;
  bool about_to_send = false;
  bool sink_stopped = false;
  bool header_timeout = false;
  bool cancelled = false;
  bool status_seen = false;
  bool stalled = false;
  // Starts when the Transfer is made, so the stall time also runs while connecting and before the
  // first byte arrives.
  Clock::time_point last_byte = Clock::now();
  Clock::time_point upload_done{};
  std::chrono::milliseconds header_wait{0};
};

// curl passes one header line per call, not null-terminated. Returning anything but the full size
// would make curl abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // Each status line starts a new answer (100 Continue, redirects).
    t->response.headers.clear();
    size_t sp = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at index 8 and the three characters after it give
    // 404. A status line without a space gives 0.
    t->response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->status_seen = true;
    return size * n;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped. The split is at the first
  // colon, so a value may contain others, and repeated headers stay as separate entries in the
  // order received.
  if (colon != std::string_view::npos) {
    std::string_view value = TrimSpace(line.substr(colon + 1));
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Hands each piece to the request's receiver or, without one, collects it in the response. With a
// receiver, response.body therefore stays empty.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  std::string_view piece(data, size * n);
  if (t->request->on_body) {
    if (!t->request->on_body(piece)) {
      t->sink_stopped = true;
      // A count other than the size offered makes curl stop with CURLE_WRITE_ERROR; sink_stopped
      // tells Do that the receiver asked for it.
      return 0;
    }
  } else {
    t->response.body.append(piece);
  }
  return size * n;
}

// curl calls this once the connection, TLS included, is ready and just before it sends the
// request. While about_to_send is false, the server cannot have seen the request.
int onPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->about_to_send = true;
  return CURL_PREREQFUNC_OK;
}

// curl calls this repeatedly, also while no data moves, so cancellation and both waits are noticed
// at the next call rather than at once. Returning non-zero ends the transfer with
// CURLE_ABORTED_BY_CALLBACK, and the flag set just before tells Do why.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->ctx && t->request->ctx->Done()) {
    t->cancelled = true;
    return 1;
  }
  // curl's own low-speed check averages over seconds, so a server that sent
  // quickly and then fell silent would pass it for a long time.
  const auto stall = t->request->stall_timeout;
  if (stall.count() > 0 && Clock::now() - t->last_byte > stall) {
    t->stalled = true;
    return 1;
  }
  if (t->about_to_send && !t->status_seen && t->header_wait.count() > 0) {
    auto now = Clock::now();
    // The wait for an answer starts only when the upload is complete, so that a large body does
    // not use it up. Without a body both counts are 0 and it starts at the first call here. With a
    // 10 s wait and an upload first seen complete at 3 s, the transfer is ended after 13 s.
    if (ulnow >= ultotal) {
      if (t->upload_done == Clock::time_point{}) t->upload_done = now;
      if (now - t->upload_done > t->header_wait) {
        t->header_timeout = true;
        return 1;
      }
    }
  }
  return 0;
}

std::string endedContext(const Context& ctx) {
  return ctx.DeadlinePassed() ? "context deadline exceeded" : "context canceled";
}

// Milliseconds left before the context's deadline (at least 1, so that it
// never reads as "no time-out"); none without a deadline.
std::optional<long long> untilDeadline(const Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  // Rounded up, so 0.4 ms left counts as 1 ms. A deadline already passed gives zero or less, which
  // the next line raises to 1.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return std::max<long long>(left, 1);
}

HttpFailure failure(HttpFailureKind kind, bool maybe_sent, std::string operation, std::string message) {
  HttpFailure f;
  f.kind = kind;
  f.maybe_sent = maybe_sent;
  f.operation = std::move(operation);
  f.message = std::move(message);
  return f;
}

}  // namespace

// Returns the first match, ignoring case. A missing header and an empty one both give "".
std::string HeaderValue(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

std::string HttpFailure::KindName() const {
  switch (kind) {
    case HttpFailureKind::InvalidRequest: return "invalid request";
    case HttpFailureKind::Resolve: return "dns";
    case HttpFailureKind::Connect: return "connect";
    case HttpFailureKind::TLS: return "tls";
    case HttpFailureKind::Timeout: return "timeout";
    case HttpFailureKind::Cancelled: return "cancelled";
    case HttpFailureKind::Network: return "network";
    case HttpFailureKind::Body: return "body";
  }
  return "network";
}

// Reads the variables through the given lookup when there is one, otherwise from the process
// environment. An unset variable and an empty one count the same.
ProxySettings ProxySettings::FromEnvironment(const EnvLookup& getenv) {
  auto get = [&](const char* name) -> std::string {
    const char* v = getenv ? getenv(name) : std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  };
  // The upper-case name wins; the lower-case one is read only when the first is empty.
  auto first = [&](const char* upper, const char* lower) {
    std::string v = get(upper);
    return v.empty() ? get(lower) : v;
  };
  ProxySettings p;
  // REQUEST_METHOD is set under CGI, where a client's "Proxy" header shows up as HTTP_PROXY. That
  // name is then ignored and only the lower-case one counts.
  p.http_proxy = get("REQUEST_METHOD").empty() ? first("HTTP_PROXY", "http_proxy") : get("http_proxy");
  p.https_proxy = first("HTTPS_PROXY", "https_proxy");
  p.no_proxy = first("NO_PROXY", "no_proxy");
  return p;
}

// Returns the proxy URL, or "" for a direct connection. Loopback hosts go direct whatever the
// settings say. The NO_PROXY entries are lowered here but the host is not, so it must arrive in
// lower case, as parseUrl delivers it.
std::string ProxySettings::ProxyFor(std::string_view scheme, std::string_view host, int port) const {
  const std::string& proxy = scheme == "https" ? https_proxy : http_proxy;
  if (proxy.empty() || isLoopback(host)) return "";
  std::string list = ToLower(no_proxy);
  for (size_t pos = 0; pos <= list.size();) {
    size_t comma = list.find(',', pos);
    // After the last comma, npos minus pos is a very large count, which substr cuts to the rest of
    // the list. Blank entries, as in "a,,b", are skipped.
    std::string_view entry = TrimSpace(std::string_view(list).substr(pos, comma - pos));
    if (!entry.empty() && noProxyMatches(entry, host, port)) return "";
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return withScheme(proxy);
}

// The parameter has been moved from, so the later members read options_, which must therefore be
// declared before them in the class. The environment is read once here; later changes to it do not
// reach this client.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)),
      proxy_(options_.proxy ? *options_.proxy : ProxySettings::FromEnvironment()),
      timeout_ms_(options_.timeout.count()) {}

HttpResult HttpClient::Get(std::string url, HttpHeaders headers, std::optional<Context> ctx) const {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.ctx = std::move(ctx);
  return Do(r);
}

// Any completed HTTP answer is a success here, including 404 or 500; callers must look at the
// status. The unexpected side holds only requests that were rejected, could not be sent, or whose
// answer did not arrive whole.
HttpResult HttpClient::Do(const HttpRequest& request) const {
  std::string parse_error;
  auto url = parseUrl(request.url, parse_error);
  if (!url) {
    return tl::unexpected(failure(HttpFailureKind::InvalidRequest, false, "",
                                  fmt::format("parse \"{}\": {}", request.url, parse_error)));
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return tl::unexpected(failure(HttpFailureKind::InvalidRequest, false, "",
                                  fmt::format("unsupported protocol scheme \"{}\"", url->scheme)));
  }
  std::string method = ToUpper(request.method.empty() ? "GET" : request.method);
  // A space or line break would change the structure of the request line.
  if (hasLineBreak(method) || method.find(' ') != std::string::npos) {
    return tl::unexpected(failure(HttpFailureKind::InvalidRequest, false, "", "invalid method"));
  }
  // Checked before any connection is made, so the failure can state that nothing was sent.
  if (request.ctx && request.ctx->Done()) {
    return tl::unexpected(failure(HttpFailureKind::Cancelled, false, "", endedContext(*request.ctx)));
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    // A line break could start another header, and a colon in the name would move the split
    // between name and value.
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
      return tl::unexpected(failure(HttpFailureKind::InvalidRequest, false, "",
                                    fmt::format("invalid header field {:?}", name)));
    }
    if (EqualsIgnoreCase(name, "Expect")) has_expect = true;
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // curl_slist_append returns the head of the list, which is new for the first entry. Ownership
    // is released for the call and taken back with the result.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // curl asks for 100-continue on its own for larger bodies; only callers that want it get it.
  if (!has_expect) headers.reset(curl_slist_append(headers.release(), "Expect:"));

  CURL* curl = threadHandle();
  if (curl == nullptr) {
    return tl::unexpected(failure(HttpFailureKind::InvalidRequest, false, "", "no HTTP handle"));
  }
  // Drops the previous request's method, body and callback pointers, which refer to a Transfer
  // that no longer exists, while its connections stay open.
  curl_easy_reset(curl);

  Transfer t;
  t.request = &request;
  t.header_wait = options_.response_header_timeout;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  std::string proxy = proxy_.ProxyFor(url->scheme, url->host, url->port);
  // The request's own time-out replaces the client's, even when it is 0, which means no overall
  // limit.
  long long overall = request.timeout ? request.timeout->count() : timeout_ms_.load();
  // A context's deadline shortens the request's own time-out.
  bool deadline_bound = false;
  // With a time-out of 30000 ms and 1200 ms to the deadline, overall becomes 1200 and
  // deadline_bound is true. With a time-out of 500 it stays 500 and an expiry is an ordinary
  // time-out. Without a time-out the deadline alone sets the limit.
  if (auto left = request.ctx ? untilDeadline(*request.ctx) : std::nullopt) {
    deadline_bound = overall <= 0 || *left <= overall;
    overall = overall > 0 ? std::min(overall, *left) : *left;
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps a redirect from leading to another scheme that curl supports, such as file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its time-outs, which would affect the whole process when
  // several threads make requests.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // An empty proxy switches off curl's own reading of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(overall > 0 ? overall : 0));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.keepalive.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.keepalive.count()));
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_connection.count()));
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(options_.expect_continue.count()));
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 8L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  // Progress reporting is off by default, and onProgress would then never run: no cancellation,
  // stall or header wait would be noticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  // Tells curl not to wait for a body; changing only the method name to HEAD would leave it
  // waiting for one.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || request.body) {
    // CURLOPT_POSTFIELDS below makes the request a POST; for other methods this replaces the verb,
    // so PUT and even a GET with a body go out under their own name.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // On a reused keep-alive connection that turns out dead, libcurl silently
    // sends the request again; a POST the server had already acted on (an
    // album created, say) would happen twice. Non-idempotent requests take a
    // fresh connection, so a failure is reported to the caller, who knows
    // whether repeating is safe.
    if (method == "POST" || method == "PATCH") curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
      // The explicit size lets the body contain zero bytes. curl does not copy the data, so it
      // must live until curl_easy_perform returns; the static empty string serves requests without
      // a body.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }

  CURLcode rc = curl_easy_perform(curl);
  // The header list and buffers die with this call; the handle must not keep pointers to them.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  if (rc == CURLE_OK) {
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }

  std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  std::string where = fmt::format("{} \"{}\"", method == "GET" ? "Get" : method, TruncateAfter(request.url, "?"));
  HttpFailure f;
  // Failures to resolve, connect or agree on TLS come before the request is sent, so maybe_sent is
  // false for them. Where the code leaves it open, about_to_send decides.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      f = failure(HttpFailureKind::Resolve, false, "dial", detail);
      break;
    case CURLE_COULDNT_CONNECT:
      f = failure(HttpFailureKind::Connect, false, "dial", detail);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      f = failure(HttpFailureKind::TLS, false, "tls", detail);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      f = failure(HttpFailureKind::Timeout, t.about_to_send, t.about_to_send ? "read" : "dial", detail);
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.cancelled) {
        f = failure(HttpFailureKind::Cancelled, t.about_to_send, "", endedContext(*request.ctx));
      } else if (t.stalled) {
        f = failure(HttpFailureKind::Timeout, t.about_to_send, "read",
                    fmt::format("no data received for {}s", request.stall_timeout.count()));
      } else {
        // The only abort left is header_timeout, which onProgress sets only after about_to_send,
        // hence maybe_sent is true.
        f = failure(HttpFailureKind::Timeout, true, "read", "timeout awaiting response headers");
      }
      break;
    case CURLE_SEND_ERROR:
      f = failure(HttpFailureKind::Network, t.about_to_send, "write", detail);
      break;
    case CURLE_WRITE_ERROR:
      f = failure(HttpFailureKind::Body, true, "read", t.sink_stopped ? "body receiver stopped" : detail);
      break;
    default:
      f = failure(HttpFailureKind::Network, t.about_to_send, "read", detail);
  }
  // The time-out that the deadline shortened is the deadline's. curl's clock
  // may fire a moment before the context's own: the context ends here, so
  // that the caller sends nothing more.
  if (rc == CURLE_OPERATION_TIMEDOUT && deadline_bound) {
    request.ctx->Cancel();
    f.kind = HttpFailureKind::Cancelled;
    f.message = "context deadline exceeded";
  }
  // Once a final status has arrived, the failure concerns the rest of the answer: a time-out
  // halfway through the body of a 200 becomes Body. A cancelled call keeps its kind, so this must
  // come after the deadline check above.
  if (t.status_seen && t.response.status >= 200 && f.kind != HttpFailureKind::Cancelled) {
    f.kind = HttpFailureKind::Body;
    f.maybe_sent = true;
  }
  // Even an interim status such as 100 shows that the server has received at least part of the
  // request.
  if (t.status_seen) f.maybe_sent = true;
  // Moved only now, since the checks above still read the status. The caller gets the status,
  // headers and body bytes collected before the failure.
  f.partial = std::move(t.response);
  f.message = fmt::format("{}: {}", where, f.message);
  return tl::unexpected(std::move(f));
}

}  // namespace tavlo::utils
