#include "webhooks/webhooks.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "config/json.hpp"
#include "immich/json.hpp"
#include "utils/crypto.hpp"
#include "utils/http_client.hpp"
#include "utils/log.hpp"
#include "utils/task_counter.hpp"
#include "utils/task_group.hpp"
#include "utils/text.hpp"

namespace tavlo::webhooks {
namespace {

// The background triggers still running. It is never destroyed: a trigger may
// still be ending while the process exits.
utils::TaskCounter& deliveries() {
  static auto* counter = new utils::TaskCounter();
  return *counter;
}

// Webhook targets are configuration, but a URL of another scheme (file:, gopher:,
// dict:, ...) would make the transfer library read local files or talk other
// protocols with the payload: only http and https targets with a host are called.
Status checkTarget(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return Fail("missing protocol scheme");
  std::string scheme = utils::ToLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return Fail("unsupported protocol scheme \"" + scheme + "\"");
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty() || authority.front() == ':') return Fail("missing host");
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return Fail("invalid control character in URL");
  }
  return Ok();
}

// Webhook URLs often carry the receiver's token in their path or query, and the
// configuration dump masks them: log lines show only scheme, host and port.
std::string redactedURL(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return "REDACTED";
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string out = std::string(url.substr(0, colon)) + "://" + std::string(authority);
  if (authority.size() < rest.size()) out += "/...";
  return out;
}

// The request configuration as payloads carry it: the other webhooks' URLs
// are masked as in the configuration dump, so that no receiver learns another
// receiver's address.
nlohmann::ordered_json payloadConfig(const config::Config& cfg) {
  nlohmann::ordered_json j = cfg.ToJSON();
  if (auto it = j.find("webhooks"); it != j.end() && it->is_array()) {
    for (auto& hook : *it) {
      if (hook.is_object() && hook.contains("url") && hook["url"].is_string() && !hook["url"].get<std::string>().empty()) {
        hook["url"] = "REDACTED";
      }
    }
  }
  return j;
}

// The client's failure message with the target, as the client writes it
// (whole, or cut before its query), named by its origin like every log line.
std::string redactedFailure(std::string message, const std::string& url) {
  const std::string origin = redactedURL(url);
  for (const std::string& written : {url, utils::TruncateAfter(url, "?")}) {
    if (written.empty()) continue;
    for (size_t at = message.find(written); at != std::string::npos; at = message.find(written, at + origin.size())) {
      message.replace(at, written.size(), origin);
    }
  }
  return message;
}

void deliver(const utils::HttpClient& client, const utils::Context& ctx, const config::Webhook& hook,
             const std::string& body) {
  utils::HttpRequest request;
  request.method = "POST";
  request.url = hook.URL;
  request.body = body;
  request.ctx = ctx;
  request.headers.emplace_back("Content-Type", "application/json");
  if (!hook.Secret.empty()) request.headers.emplace_back(std::string(kSignatureHeader), SignatureHeaderValue(hook.Secret, body));
  // The answer's body is never read.
  request.on_body = [](std::string_view) { return true; };

  auto answer = client.Do(request);
  int status = 0;
  if (answer) {
    status = answer->status;
  } else if (answer.error().kind == utils::HttpFailureKind::InvalidRequest) {
    log::Error("webhook request creation", {{"err", redactedFailure(answer.error().message, hook.URL)}});
    return;
  } else if (answer.error().kind == utils::HttpFailureKind::Body && answer.error().partial.status != 0) {
    // The status came; only the (ignored) body broke off.
    status = answer.error().partial.status;
  } else {
    log::Error("webhook post", {{"err", redactedFailure(answer.error().message, hook.URL)}});
    return;
  }
  if (status < 200 || status > 299) {
    log::Error("webhook request failed", {{"url", redactedURL(hook.URL)}, {"status", status}});
  }
}

// Most requests match no webhook: spare them the thread and the encoding.
bool anyTarget(const common::RouteRequestData& rd, const WebhookEvent& event) {
  return !rd.RequestConfig.Tavlo.DemoMode && rd.RequestConfig.Webhooks.ContainsEvent(event.String());
}

}  // namespace

nlohmann::ordered_json ToJSON(const Payload& p) {
  nlohmann::ordered_json j;
  j["meta"] = {{"source", p.Meta.Source}, {"version", p.Meta.Version}};
  j["event"] = p.Event;
  j["timestamp"] = p.Timestamp;
  j["deviceID"] = p.DeviceID;
  j["clientName"] = p.ClientName;
  j["assets"] = nlohmann::ordered_json::array();
  for (const auto& a : p.Assets) j["assets"].push_back(a);
  j["config"] = p.Config;
  j["assetCount"] = p.AssetCount;
  return j;
}

Result<std::string> Encode(const Payload& p) {
  try {
    return config::DumpJSON(ToJSON(p));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::string SignatureHeaderValue(std::string_view secret, std::string_view body) {
  return "sha256=" + utils::CalculateSignature(secret, body);
}

namespace {

// The deliveries of one event; callers have checked that the event has targets.
void triggerAssets(const utils::Context& ctx, const common::RouteRequestData& rd, std::string_view version,
                   const WebhookEvent& event, const std::vector<nlohmann::ordered_json>& assets) {
  const config::Config& cfg = rd.RequestConfig;

  utils::HttpClientOptions options;
  if (cfg.Tavlo.HTTPTimeout > 0) options.timeout = std::chrono::seconds(cfg.Tavlo.HTTPTimeout);
  const utils::HttpClient client(options);

  // The configuration's JSON form is the same for every target.
  nlohmann::ordered_json config_json;
  try {
    config_json = payloadConfig(cfg);
  } catch (const std::exception& e) {
    log::Error("webhook marshal", {{"err", e.what()}});
    return;
  }

  utils::TaskGroup deliveries;
  for (const config::Webhook& target : cfg.Webhooks) {
    if (target.Event != event.String()) continue;
    const config::Webhook* hook = &target;
    if (auto st = checkTarget(hook->URL); !st) {
      log::Error("invalid webhook URL", {{"url", redactedURL(hook->URL)}, {"err", st.error().message}});
      continue;
    }
    Payload p;
    p.Meta = {"immich-tavlo", std::string(version)};
    p.Event = event.String();
    p.Timestamp = config::NowRFC3339();
    p.DeviceID = rd.DeviceID;
    p.ClientName = rd.ClientName;
    p.Assets = assets;
    p.Config = config_json;
    p.AssetCount = static_cast<int64_t>(assets.size());
    auto body = Encode(p);
    if (!body) {
      log::Error("webhook marshal", {{"err", body.error().message}});
      continue;
    }
    deliveries.Go([&client, &ctx, hook, body = std::move(*body)]() -> Status {
      deliver(client, ctx, *hook, body);
      return Ok();
    });
  }
  (void)deliveries.Wait();
}

}  // namespace

void TriggerInBackground(const utils::Context& ctx, common::RouteRequestData rd, std::string version,
                         WebhookEvent event, const common::ViewData& slide) {
  if (!anyTarget(rd, event)) return;
  std::vector<nlohmann::ordered_json> assets = SlideAssets(slide);
  deliveries().Begin();
  try {
    std::thread([ctx, rd = std::move(rd), version = std::move(version), event = std::move(event),
                 assets = std::move(assets)]() mutable {
      try {
        triggerAssets(ctx, rd, version, event, assets);
      } catch (const std::exception& e) {
        log::Error("webhook trigger", {{"err", e.what()}});
      }
      deliveries().End();
    }).detach();
  } catch (const std::system_error& e) {
    deliveries().End();
    log::Error("webhook trigger", {{"err", e.what()}});
  }
}

std::vector<nlohmann::ordered_json> SlideAssets(const common::ViewData& slide) {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(slide.Assets.size());
  for (const auto& image : slide.Assets) out.push_back(immich::ToJSON(image.ImmichAsset));
  return out;
}

void Trigger(const utils::Context& ctx, const common::RouteRequestData& rd, std::string_view version,
             const WebhookEvent& event, const common::ViewData& slide) {
  if (!anyTarget(rd, event)) return;
  triggerAssets(ctx, rd, version, event, SlideAssets(slide));
}

size_t Running() { return deliveries().Running(); }

bool WaitIdle(std::chrono::milliseconds bound) { return deliveries().WaitIdle(bound); }

}  // namespace tavlo::webhooks
