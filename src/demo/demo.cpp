/*
 * Obtains a bearer token by posting the account from the environment to the server, and keeps it
 * in one process-wide holder behind a reader-writer lock. Login returns the held token or fetches
 * and stores a new one, while ValidateToken asks the server about the token it is given and leaves
 * the holder alone. A caller that finds its token refused therefore has to call Login with force,
 * since an unforced call would hand back the same token.
 */
#include "demo/demo.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/http_client.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::demo {
namespace {

// The process's one token, read by every demo-mode call and replaced by a login.
class TokenHolder {
 public:
  std::string Get() const {
    std::shared_lock lock(mu_);
    // The copy is made before the lock is released, so a concurrent Set cannot change the string
    // while it is being read.
    return token_;
  }
  void Set(std::string token) {
    std::unique_lock lock(mu_);
    token_ = std::move(token);
  }

 private:
  mutable std::shared_mutex mu_;
  std::string token_;
};

TokenHolder& holder() {
  // Built at the first call, and the language makes that safe when several threads arrive
  // together.
  static TokenHolder h;
  return h;
}

const utils::HttpClient& client() {
  // Login and ValidateToken share this client; the lambda sets the 30 second timeout before the
  // constant object is built.
  static const utils::HttpClient c([] {
    utils::HttpClientOptions o;
    o.timeout = std::chrono::seconds(30);
    return o;
  }());
  return c;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset name, which must not reach the string constructor; callers see
  // unset and empty alike.
  return v ? std::string(v) : std::string();
}

// The member of a JSON object whose name matches without regard to case.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  // items() also walks arrays, with indexes as keys, so anything but an object is turned away
  // first. The pointer returned points into obj and is good only while obj lives unchanged.
  if (!obj.is_object()) return nullptr;
  std::string want = utils::ToLower(name);
  for (const auto& [key, value] : obj.items()) {
    if (utils::ToLower(key) == want) return &value;
  }
  return nullptr;
}

bool ok(int status) { return status >= 200 && status <= 299; }

// Logs a request that got no usable answer under the message for its kind.
void logFailure(const utils::HttpFailure& f, std::string_view building, std::string_view sending,
                std::string_view reading) {
  // Kinds other than InvalidRequest and Body are logged with the sending message.
  std::string_view message = f.kind == utils::HttpFailureKind::InvalidRequest ? building
                             : f.kind == utils::HttpFailureKind::Body       ? reading
                                                                             : sending;
  log::Error(message, {{"err", f.message}});
}

}  // namespace

std::string BaseURL() {
  std::string url = env("TAVLO_IMMICH_URL");
  return url.empty() ? std::string(PublicDemoURL) : url;
}

std::string Token() { return holder().Get(); }

void Reset() { holder().Set(""); }

Result<std::string> Login(const utils::Context& ctx, bool force) {
  if (!force) {
    // A held token is returned without asking the server whether it still holds good.
    if (std::string token = holder().Get(); !token.empty()) return token;
  }

  std::string email = env("TAVLO_DEMO_EMAIL");
  std::string password = env("TAVLO_DEMO_PASSWORD");
  if (email.empty() || password.empty()) {
    log::Error("DemoLogin: no demonstration account", {{"err", "TAVLO_DEMO_EMAIL and TAVLO_DEMO_PASSWORD are not set"}});
    return Fail("no demonstration account: TAVLO_DEMO_EMAIL and TAVLO_DEMO_PASSWORD are not set");
  }

  std::string body;
  try {
    nlohmann::ordered_json credentials{{"email", email}, {"password", password}};
    // dump throws when a string is not valid UTF-8, which environment values can be, hence the try
    // block.
    body = credentials.dump();
  } catch (const std::exception& e) {
    log::Error("DemoLogin: Error marshalling JSON", {{"err", e.what()}});
    return Fail(e.what());
  }

  utils::HttpRequest req;
  req.method = "POST";
  req.url = BaseURL() + "/api/auth/login";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.ctx = ctx;
  auto res = client().Do(req);
  if (!res) {
    logFailure(res.error(), "DemoLogin: creating request", "DemoLogin: sending request", "DemoLogin: reading response");
    return Fail(res.error().message);
  }
  if (!ok(res->status)) {
    log::Error("DemoLogin: unexpected status code", {{"status", res->status}});
    // The status travels beside the text, so a 403 gives "unexpected status code: 403" and also
    // the number 403.
    return Fail(fmt::format("unexpected status code: {}", res->status), res->status);
  }

  std::string token;
  try {
    auto answer = nlohmann::json::parse(res->body);
    if (!answer.is_object()) throw std::runtime_error("the answer is not an object");
    // get throws when the member is not a string, and the handler below turns that into a failed
    // login, as it does for malformed JSON.
    if (const auto* t = member(answer, "accessToken"); t && !t->is_null()) token = t->get<std::string>();
  } catch (const std::exception& e) {
    log::Error("DemoLogin: parsing JSON response", {{"err", e.what()}});
    return Fail(e.what());
  }

  // The earlier returns all come before this line, so a refused request or an unreadable answer
  // leaves the former token in place.
  holder().Set(token);
  log::Debug("DemoLogin: token retrieved");
  return token;
}

bool ValidateToken(const utils::Context& ctx, std::string_view token) {
  utils::HttpRequest req;
  req.method = "POST";
  req.url = BaseURL() + "/api/auth/validateToken";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(token)}};
  req.ctx = ctx;
  auto res = client().Do(req);
  if (!res) {
    logFailure(res.error(), "ValidateToken: new request", "ValidateToken: sending request",
               "ValidateToken: reading response");
    return false;
  }
  // Kept apart from the other statuses because a refused token is an ordinary answer here and
  // merits a warning, not an error.
  if (res->status == 401) {
    log::Warn("ValidateToken: token is invalid", {{"status", res->status}});
    return false;
  }
  if (!ok(res->status)) {
    log::Error("ValidateToken: unexpected status code", {{"status", res->status}});
    return false;
  }
  try {
    auto answer = nlohmann::json::parse(res->body);
    if (!answer.is_object()) throw std::runtime_error("the answer is not an object");
    const auto* status = member(answer, "authStatus");
    if (!status || status->is_null()) return false;
    // Only a JSON boolean is accepted: the text "true" makes get throw, and the result is then
    // false.
    return status->get<bool>();
  } catch (const std::exception& e) {
    log::Error("ValidateToken: parsing JSON response", {{"err", e.what()}});
    return false;
  }
}

}  // namespace tavlo::demo
