/*
 * Sends HTTP calls to Immich and turns every outcome into an answer or a failure that carries an
 * error. immichAPICall parses the URL, builds a fresh request for each attempt with the
 * credentials of the handle's configuration, and sends it through the one client that HTTPClient
 * holds. A transport failure is repeated only when the method, the failure and the state of the
 * body sink allow it, while a status from Immich ends the call except for a 401 in demo mode. The
 * remaining functions build URLs and turn Immich's error documents into readable text.
 */
#include "immich/call_frame.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "demo/demo.hpp"
#include "immich/asset.hpp"
#include "immich/records.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

constexpr int kAttempts = 3;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Immich's searches are POSTs that change nothing: they are reads like GETs.
bool readOnly(std::string_view method, std::string_view path) {
  // The prefix is exactly 12 characters long, and substr accepts shorter paths, which then simply
  // do not match.
  if (method == "POST") return path.substr(0, 12) == "/api/search/";
  return method == "GET" || method == "HEAD";
}

// POST and PATCH may change something each time they arrive, so they are sent
// again only when it is certain that the first one never reached Immich.
bool repeatable(std::string_view method, bool reads, const utils::HttpFailure& failure) {
  if (reads) return true;
  if (method == "POST" || method == "PATCH") return !failure.maybe_sent;
  // PUT and DELETE land here: a second arrival is meant to leave the same state as the first, so
  // they are repeated even when the first may have been sent.
  return true;
}

bool sendsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Header names are compared without regard to case, so a later "accept" replaces an earlier
// "Accept" instead of being sent beside it. That makes the order of calls matter: the last value
// set wins.
void setHeader(utils::HttpHeaders& headers, std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (utils::ToLower(n) == utils::ToLower(name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// Strings are taken raw because dump would put quotes around them; other items, such as array
// indexes, use their JSON form.
std::string formatPathItem(const OJson& item) { return item.is_string() ? item.get<std::string>() : item.dump(); }

// Immich's error list as "[{[path items] message} ...]".
std::string formatErrors(const List<ErrorDetail>& errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += " ";
    out += "{[";
    for (size_t j = 0; j < errors[i].Path.size(); ++j) {
      if (j) out += " ";
      out += formatPathItem(errors[i].Path[j]);
    }
    out += "] " + errors[i].Message + "}";
  }
  return out + "]";
}

// A part that the URL lacks comes back as an empty string. curl allocates the value, so it is
// copied and then released with curl_free, which accepts null.
std::string urlPart(CURLU* h, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(h, part, &value, 0) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

}  // namespace

// The client is built on first use. The options bound the single phases of a call; the overall
// time-out is set separately through SetHTTPTimeout.
utils::HttpClient& HTTPClient() {
  static utils::HttpClient client([] {
    utils::HttpClientOptions o;
    o.connect_timeout = std::chrono::seconds(30);
    o.response_header_timeout = std::chrono::seconds(30);
    o.keepalive = std::chrono::seconds(30);
    o.idle_connection = std::chrono::seconds(90);
    o.expect_continue = std::chrono::seconds(1);
    return o;
  }());
  return client;
}

void SetHTTPTimeout(std::chrono::seconds timeout) {
  HTTPClient().SetTimeout(timeout.count() > 0 ? std::chrono::milliseconds(timeout) : std::chrono::milliseconds(0));
}

std::string URL::Origin() const {
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return Fail("parse url: out of memory");
  std::string s(text);
  // The flag lets curl parse schemes it cannot transfer, so passing this step does not mean the
  // URL can be fetched.
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse \"{}\": {}", text, curl_url_strerror(rc)));
  URL u;
  u.scheme = urlPart(h.get(), CURLUPART_SCHEME);
  u.host = urlPart(h.get(), CURLUPART_HOST);
  u.port = urlPart(h.get(), CURLUPART_PORT);
  u.path = urlPart(h.get(), CURLUPART_PATH);
  u.query = urlPart(h.get(), CURLUPART_QUERY);
  if (u.scheme.empty() || u.host.empty()) return Fail(fmt::format("parse \"{}\": no scheme or host", text));
  return u;
}

// The path must come without a leading slash and the query without "?", since both separators are
// added here.
std::string apiURL(const URL& base, std::string_view path, std::string_view query) {
  std::string out = base.Origin() + "/" + std::string(path);
  if (!query.empty()) out += "?" + std::string(query);
  return out;
}

std::string withRequestID(std::string_view requestID, std::string_view message) {
  std::string text = std::string(requestID) + " " + std::string(message);
  return std::string(utils::TrimSpace(text));
}

namespace {

// Immich answers validation failures with "message" as a list of texts; the
// reason is worth more to the viewer than "Couldn't read error", so such a
// list is read as its texts joined by "; ".
std::string joinListMessage(std::string_view body) {
  // With exceptions turned off, text that is not JSON yields a discarded value, which is not an
  // object, so the body is returned untouched for Decode to judge.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::string(body);
  auto it = doc.find("message");
  if (it == doc.end() || !it->is_array() || it->empty()) return std::string(body);
  std::string joined;
  for (const auto& item : *it) {
    // One item that is not a string abandons the joining, and the original body is returned.
    if (!item.is_string()) return std::string(body);
    if (!joined.empty()) joined += "; ";
    joined += item.get<std::string>();
  }
  *it = joined;
  return doc.dump();
}

}  // namespace

Error immichAPIFail(const Error& err, std::string_view body, std::string_view url) {
  ErrorResponse doc;
  Status decoded = Decode(joinListMessage(body), doc);
  if (!decoded) {
    log::Error("Couldn't read error",
               {{"err", decoded.error().message}, {"body", std::string(body)}, {"url", shortURL(url)}});
    return err;
  }
  // An empty error list still leaves its brackets: "Not found : []".
  std::string text = fmt::format("{} : {}", doc.Message, formatErrors(doc.Errors));
  log::Error(text);
  return Error(text, err.status);
}

// Makes up to kAttempts attempts, one after another. Each path through the loop either returns or
// continues to the next attempt; falling out of the loop means that no attempt produced a final
// answer.
APIResult Asset::immichAPICall(const utils::Context& ctx, std::string_view method, const std::string& url,
                               const std::optional<std::string>& body, const std::vector<HeaderMap>& headers,
                               const BodySink* sink) const {
  auto parsed = ParseURL(url);
  if (!parsed) {
    log::Error("Invalid URL", {{"url", url}, {"err", parsed.error().message}});
    return CallFailed(parsed.error());
  }
  const bool reads = readOnly(method, parsed->path);
  const config::Config& cfg = RequestConfig();
  const bool demoMode = cfg.Tavlo.DemoMode;

  std::string lastTransportError;
  // Declared outside the loop because it must outlast a single attempt: once the sink has received
  // a piece, a repeat would deliver the body again from its start.
  bool written = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    utils::HttpRequest req;
    req.method = std::string(method);
    req.url = url;
    req.body = body;
    req.ctx = ctx;
    if (sink != nullptr) {
      // The callback holds a reference to written and the sink pointer, so both must stay valid
      // while the request runs.
      req.on_body = [&written, sink](std::string_view piece) {
        written = true;
        return sink->write(piece);
      };
      req.timeout = sink->timeout;
      req.stall_timeout = sink->stall;
    }
    setHeader(req.headers, "Accept", "application/json");

    if (demoMode) {
      auto token = demo::Login(Ctx(), false);
      if (!token) {
        log::Error(token.error().message);
        return CallFailed(token.error());
      }
      setHeader(req.headers, "Authorization", "Bearer " + *token);
    } else {
      std::string key = cfg.ImmichAPIKey;
      // A selected user without a key ends the call instead of falling back to the general key,
      // which would query Immich as a different account.
      if (!cfg.SelectedUser.empty()) {
        auto it = cfg.ImmichUsersAPIKeys.find(cfg.SelectedUser);
        if (it == cfg.ImmichUsersAPIKeys.end()) {
          return CallFailed(Error(fmt::format("no API key found for user {} in the config", cfg.SelectedUser)));
        }
        key = it->second;
      }
      setHeader(req.headers, "x-api-key", key);
    }
    if (sendsBody(method)) setHeader(req.headers, "Content-Type", "application/json");
    // The caller's headers go in last, so they override the defaults above, and a later map
    // overrides an earlier one.
    for (const auto& map : headers) {
      for (const auto& [name, value] : map) setHeader(req.headers, name, value);
    }

    utils::HttpResult res = HTTPClient().Do(req);

    // A failure while reading the body that already has a status counts as an answer and is
    // handled further down; only calls without a status are treated as transport failures.
    if (!res && !(res.error().kind == utils::HttpFailureKind::Body && res.error().partial.status != 0)) {
      const utils::HttpFailure& f = res.error();
      std::vector<log::KV> kv{{"attempt", attempt}, {"URL", url}, {"method", method}};
      if (!f.operation.empty()) kv.emplace_back("operation", f.operation);
      kv.emplace_back("error_type", f.KindName());
      kv.emplace_back("error", f.message);
      log::Write(log::Level::Error, "Request failed", kv);
      lastTransportError = f.message;
      // Repeating cannot help a cancelled call or a malformed request, so both end at once.
      if (f.kind == utils::HttpFailureKind::Cancelled || f.kind == utils::HttpFailureKind::InvalidRequest) {
        return CallFailed(Error("request failed: " + f.message));
      }
      if (written) {
        return CallFailed(Error(fmt::format("request failed: {} (not repeated: the body had begun)", f.message)));
      }
      if (!repeatable(method, reads, f)) {
        return CallFailed(Error(fmt::format("request failed: {} (not repeated: it may have reached Immich)", f.message)));
      }
      // The wait grows by a second each time: 1 second after the first failure, 2 after the second
      // and none after the last. WaitFor returning true means the context was cancelled meanwhile.
      if (attempt + 1 < kAttempts) {
        if (ctx.WaitFor(std::chrono::seconds(attempt + 1))) {
          return CallFailed(Error("request failed: " + f.message + " (cancelled while waiting to retry)"));
        }
      }
      continue;
    }

    // An answer arrived, possibly with a body that broke off.
    const utils::HttpResponse& answer = res ? *res : res.error().partial;
    const std::optional<utils::HttpFailure> readFailure =
        res ? std::nullopt : std::optional<utils::HttpFailure>(res.error());
    std::string contentType = answer.Header("Content-Type");

    if (demoMode && answer.status == 401) {
      // A 401 has two possible causes here. If the token still validates, the request itself was
      // refused; otherwise a new login is made and the request is sent again, which uses up one
      // attempt.
      if (demo::ValidateToken(Ctx(), demo::Token())) {
        // The token is good, so the refusal is about this request: report it as is.
        return CallFailed(
            Error(fmt::format("received {} (unauthorised) code from Immich. Please check your Immich API is correct",
                              answer.status),
                  answer.status),
            "", contentType);
      }
      if (auto token = demo::Login(Ctx(), true); !token) return CallFailed(token.error());
      // Kept for the final message, in case the attempts run out on 401 answers.
      lastTransportError = "received 401 from Immich after a new demonstration login";
      continue;
    }

    if (isSuccess(answer.status)) {
      // A success status with a broken-off body is still a failure, so a truncated document is
      // never returned as an answer; the part that arrived travels with the error.
      if (readFailure) {
        log::Error("reading response body", {{"method", method}, {"url", url}, {"err", readFailure->message}});
        return CallFailed(Error(readFailure->message, answer.status), answer.body, contentType);
      }
      return APIAnswer{answer.body, contentType, false};
    }
    if (readFailure) {
      log::Error("reading unexpected response body",
                 {{"method", method}, {"url", url}, {"err", readFailure->message}});
      return CallFailed(Error(readFailure->message, answer.status));
    }
    if (answer.status == 401 || answer.status == 403) {
      return CallFailed(
          Error(fmt::format("received {} (unauthorised) code from Immich. Please check your Immich API is correct",
                            answer.status),
                answer.status),
          answer.body, contentType);
    }
    return CallFailed(Error(fmt::format("HTTP {}: unexpected status code", answer.status), answer.status), answer.body,
                      contentType);
  }
  Error unreachable("request failed: max retries exceeded. last err=" + lastTransportError);
  // The flag lets callers tell exhausted attempts apart from an error that Immich answered with.
  unreachable.unreachable = true;
  return CallFailed(std::move(unreachable));
}

// The returned function captures this, so the Asset must outlive it.
APICall Asset::callFunc() const {
  return [this](const utils::Context& ctx, std::string_view method, const std::string& url,
                const std::optional<std::string>& body, const std::vector<HeaderMap>& headers) {
    return immichAPICall(ctx, method, url, body, headers);
  };
}

// The address is parsed anew on each call, so a malformed ImmichURL shows up here as a failed
// result.
Result<URL> Asset::baseURL() const { return ParseURL(RequestConfig().ImmichURL); }

}  // namespace tavlo::immich
