#pragma once
// Outgoing webhooks: each configured webhook names one event; when the
// slideshow raises that event, the slide, the device and the request
// configuration are POSTed to the webhook's URL as JSON, signed with the
// webhook's secret when it has one:
//
//   X-Tavlo-Signature-256: sha256=<hex HMAC-SHA256 of the exact body, keyed with the secret>
//
// Deliveries never delay or change an answer to a browser: handlers start them
// with TriggerInBackground and the process context, so they end at the latest
// when the process stops. Only http and https targets are called.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/request_data.hpp"
#include "common/view_data.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::webhooks {

// A dotted event name ("asset.new"). Client webhooks pass any name a page sends.
class WebhookEvent {
 public:
  WebhookEvent(std::string_view name) : name_(name) {}
  WebhookEvent(const char* name) : name_(name) {}
  WebhookEvent(std::string name) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }

 private:
  std::string name_;
};

// The events the slideshow raises.
inline constexpr std::string_view AssetNew = "asset.new";
inline constexpr std::string_view AssetPrefetch = "asset.prefetch";
inline constexpr std::string_view AssetOfflineNew = "asset.offline.new";
inline constexpr std::string_view AssetHistoryNext = "asset.history.next";
inline constexpr std::string_view AssetHistoryPrevious = "asset.history.previous";
inline constexpr std::string_view AssetOfflineHistoryNext = "asset.offline.history.next";
inline constexpr std::string_view AssetOfflineHistoryPrevious = "asset.offline.history.previous";
inline constexpr std::string_view CacheFlush = "cache.flush";
inline constexpr std::string_view UserLikeInfoOverlay = "user.like.info_overlay";
inline constexpr std::string_view UserUnlikeInfoOverlay = "user.unlike.info_overlay";
inline constexpr std::string_view UserHideInfoOverlay = "user.hide.info_overlay";
inline constexpr std::string_view UserUnhideInfoOverlay = "user.unhide.info_overlay";
inline constexpr std::string_view UserWebhookTriggerInfoOverlay = "user.webhook.trigger.info_overlay";
inline constexpr std::string_view UserNavigationCustom = "user.navigation.custom";

inline constexpr std::string_view kSignatureHeader = "X-Tavlo-Signature-256";

struct Meta {
  std::string Source;   // "immich-tavlo"
  std::string Version;  // the server's version
};

// The JSON document of one delivery, written with the members in this order.
struct Payload {
  webhooks::Meta Meta;
  std::string Event;
  std::string Timestamp;  // local time, RFC 3339 with the offset, whole seconds
  std::string DeviceID;
  std::string ClientName;
  // The photo server's asset of each image of the slide, in slide order, in
  // their JSON form; an empty list for events without a slide.
  std::vector<nlohmann::ordered_json> Assets;
  nlohmann::ordered_json Config;  // the request configuration's JSON form (no secrets)
  int64_t AssetCount = 0;
};

nlohmann::ordered_json ToJSON(const Payload& p);
// The document's bytes: "<", ">" and "&" in texts escaped as \u003c, \u003e, \u0026.
Result<std::string> Encode(const Payload& p);

// The signature header's value for a body: "sha256=" and the hex HMAC-SHA256.
std::string SignatureHeaderValue(std::string_view secret, std::string_view body);

// Sends the event to every webhook of the request configuration whose Event
// equals the name exactly (letter case counts), all at once, each delivery on
// its own thread, and returns when every delivery has ended. The payload
// carries the photo server's asset of each image of the slide; events without
// a slide pass an empty ViewData. Nothing is sent in demo mode. Failures are
// only logged: "invalid webhook URL", "webhook marshal", "webhook request
// creation", "webhook post", "webhook request failed". There is no retry.
void Trigger(const utils::Context& ctx, const common::RouteRequestData& rd, std::string_view version,
             const WebhookEvent& event, const common::ViewData& slide);

// Trigger on a detached background thread of its own; returns at once.
void TriggerInBackground(const utils::Context& ctx, common::RouteRequestData rd, std::string version,
                         WebhookEvent event, const common::ViewData& slide);

// The JSON form of the photo server's asset of each image of the slide.
std::vector<nlohmann::ordered_json> SlideAssets(const common::ViewData& slide);

// How many background triggers are still running, and a wait (at most the
// bound) until none is; true when none runs. Shutdown and tests use it.
size_t Running();
bool WaitIdle(std::chrono::milliseconds bound);

}  // namespace tavlo::webhooks
