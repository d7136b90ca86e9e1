#pragma once
// The one outgoing HTTP client (over libcurl) for the photo server, webhooks
// and weather. Each thread keeps one connection handle across requests, so
// connections to a host are reused. Proxies come from the environment
// (HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy); loopback
// hosts are never proxied. Only http and https URLs are accepted.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/context.hpp"
#include "utils/error.hpp"
#include "utils/text.hpp"

namespace tavlo::utils {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to case; empty when absent.
std::string HeaderValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // Ends the request early when it ends (the caller's process or request context).
  std::optional<Context> ctx;
  // Replaces the client's overall time-out for this request; zero means none.
  std::optional<std::chrono::milliseconds> timeout;
  // Receives the body piece by piece instead of keeping it in the response
  // (downloads); returning false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // Ends the transfer as a time-out when no byte has arrived for this long
  // (a download from a server that stalls); zero: no such bound.
  std::chrono::seconds stall_timeout{0};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // as received, in order
  std::string body;
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

enum class HttpFailureKind {
  InvalidRequest,  // refused before any connection (bad URL, scheme, header)
  Resolve,         // the host name did not resolve
  Connect,         // no connection (refused, unreachable, connect time-out)
  TLS,             // the TLS handshake or certificate check failed
  Timeout,         // the overall or response-header time-out passed
  Cancelled,       // the request's context ended
  Network,         // the connection failed during the exchange
  Body,            // the answer's status arrived but its body did not
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Network;
  // Whether the request may have reached the server. False only when it is
  // certain that nothing was sent, so that a non-idempotent call may be retried.
  bool maybe_sent = true;
  std::string operation;  // "dial", "tls", "write", "read"; empty when unknown
  std::string message;
  // What arrived before the failure: the status (0 when none), headers and body so far.
  HttpResponse partial;

  std::string KindName() const;
  Error ToError() const { return Error(message); }
};

using HttpResult = tl::expected<HttpResponse, HttpFailure>;

struct ProxySettings {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;

  // HTTP_PROXY is ignored in a CGI environment (REQUEST_METHOD set), where a
  // client's "Proxy:" header would arrive under that name.
  static ProxySettings FromEnvironment(const EnvLookup& getenv = nullptr);
  // The proxy URL for a request, or empty for a direct connection.
  std::string ProxyFor(std::string_view scheme, std::string_view host, int port) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{0};  // overall, per request; zero means none
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds response_header_timeout{30000};
  std::chrono::seconds keepalive{30};
  std::chrono::seconds idle_connection{90};
  std::chrono::milliseconds expect_continue{1000};
  std::optional<ProxySettings> proxy;  // default: from the environment when the client is made
  std::string user_agent = "Tavlo/" TAVLO_VERSION;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // The overall time-out per request; may change while requests run.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ms_.store(timeout.count()); }
  std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(timeout_ms_.load()); }

  HttpResult Do(const HttpRequest& request) const;
  HttpResult Get(std::string url, HttpHeaders headers = {}, std::optional<Context> ctx = std::nullopt) const;

 private:
  HttpClientOptions options_;
  ProxySettings proxy_;
  std::atomic<long long> timeout_ms_;
};

}  // namespace tavlo::utils
