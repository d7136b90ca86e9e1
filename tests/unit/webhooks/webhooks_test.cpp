#include "webhooks/webhooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/view_data.hpp"
#include "integration/webhook_sink.hpp"
#include "utils/log.hpp"

namespace tavlo::webhooks {
namespace {

using namespace std::chrono_literals;
using testing::WebhookSink;

common::RouteRequestData requestData(config::Webhooks hooks) {
  common::RouteRequestData rd;
  rd.DeviceID = "device-1";
  rd.RequestID = "BADGE";
  rd.ClientName = "kitchen";
  rd.RequestConfig = config::New();
  rd.RequestConfig.ImmichURL = "http://immich.invalid";
  rd.RequestConfig.ImmichAPIKey = "api-key-secret";
  rd.RequestConfig.Tavlo.Password = "pass-secret";
  rd.RequestConfig.Tavlo.HTTPTimeout = 5;
  rd.RequestConfig.Webhooks = std::move(hooks);
  return rd;
}

std::vector<std::string> paths(const std::vector<WebhookSink::Delivery>& got) {
  std::vector<std::string> out;
  for (const auto& d : got) out.push_back(d.path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Trigger, ReachesExactlyTheWebhooksOfTheEvent) {
  WebhookSink sink;
  auto rd = requestData({{sink.URL("/new-1"), "asset.new", ""},
                         {sink.URL("/new-2"), "asset.new", ""},
                         {sink.URL("/prefetch"), "asset.prefetch", ""},
                         {sink.URL("/upper"), "Asset.New", ""}});
  utils::Context ctx;

  Trigger(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  EXPECT_EQ(paths(sink.Got()), (std::vector<std::string>{"/new-1", "/new-2"}));

  Trigger(ctx, rd, "0.47.1", AssetPrefetch, common::ViewData());
  EXPECT_EQ(paths(sink.Got()), (std::vector<std::string>{"/new-1", "/new-2", "/prefetch"}));

  Trigger(ctx, rd, "0.47.1", "asset.offline.new", common::ViewData());
  EXPECT_EQ(sink.Got().size(), 3u);
}

TEST(Trigger, SignsTheExactBodyOnlyWhenTheWebhookHasASecret) {
  WebhookSink sink;
  auto rd = requestData({{sink.URL("/signed"), "asset.new", "s3cret"}, {sink.URL("/plain"), "asset.new", ""}});
  utils::Context ctx;
  common::ViewData slide;
  slide.Assets.emplace_back();
  slide.Assets.back().ImmichAsset.ID = "a<b>&c";
  Trigger(ctx, rd, "0.47.1", AssetNew, slide);

  auto got = sink.Got();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& d : got) {
    EXPECT_EQ(d.content_type, "application/json") << d.path;
    if (d.path == "/signed") {
      EXPECT_TRUE(WebhookSink::SignedWith(d, "s3cret")) << d.signature;
      EXPECT_FALSE(WebhookSink::SignedWith(d, "other"));
    } else {
      EXPECT_FALSE(d.has_signature);
    }
  }
}

TEST(Trigger, PayloadCarriesTheSlideDeviceAndConfigurationWithoutSecrets) {
  WebhookSink sink;
  auto rd = requestData({{sink.URL(), "asset.new", "hook-secret"}, {"https://b.example/hook/token-of-b", "cache.flush", ""}});
  rd.ClientName = "<b>kitchen & hall</b>";
  utils::Context ctx;
  common::ViewData slide;
  for (const char* id : {"first", "second"}) {
    common::ViewImageData image;
    image.ImmichAsset.ID = id;
    image.ImmichAsset.Type = "IMAGE";
    image.ImmichAsset.Bucket = "ALBUM";
    slide.Assets.push_back(image);
  }
  Trigger(ctx, rd, "0.47.1", AssetNew, slide);

  auto got = sink.Got();
  ASSERT_EQ(got.size(), 1u);
  const std::string& body = got[0].body;
  // Markup characters never appear raw, so the document can be embedded anywhere.
  EXPECT_EQ(body.find_first_of("<>&"), std::string::npos) << body;
  EXPECT_NE(body.find("\\u003cb\\u003ekitchen \\u0026 hall"), std::string::npos) << body;
  for (const char* secret : {"api-key-secret", "pass-secret", "hook-secret", "token-of-b"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }

  auto j = nlohmann::ordered_json::parse(body);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "event", "timestamp", "deviceID", "clientName", "assets", "config",
                                            "assetCount"}));
  EXPECT_EQ(j["meta"], (nlohmann::ordered_json{{"source", "immich-tavlo"}, {"version", "0.47.1"}}));
  EXPECT_EQ(j["event"], "asset.new");
  EXPECT_EQ(j["deviceID"], "device-1");
  EXPECT_EQ(j["clientName"], "<b>kitchen & hall</b>");
  ASSERT_EQ(j["assets"].size(), 2u);
  EXPECT_EQ(j["assets"][0]["id"], "first");
  EXPECT_EQ(j["assets"][0]["type"], "IMAGE");
  EXPECT_EQ(j["assets"][0]["tavloBucket"], "ALBUM");
  EXPECT_EQ(j["assets"][1]["id"], "second");
  EXPECT_EQ(j["assetCount"], 2);
  EXPECT_TRUE(j["config"].is_object());
  EXPECT_EQ(j["config"]["webhooks"][1]["url"], "REDACTED");
  EXPECT_EQ(j["config"]["webhooks"][1]["event"], "cache.flush");
  // RFC 3339 with an offset (or Z) and no fractional seconds.
  std::string ts = j["timestamp"];
  EXPECT_TRUE(ts.size() == 20 || ts.size() == 25) << ts;
  EXPECT_EQ(ts.find('.'), std::string::npos) << ts;
}

TEST(Trigger, EventWithoutSlideCarriesAnEmptyList) {
  WebhookSink sink;
  auto rd = requestData({{sink.URL(), "cache.flush", ""}});
  utils::Context ctx;
  Trigger(ctx, rd, "0.47.1", CacheFlush, common::ViewData());
  auto got = sink.Got();
  ASSERT_EQ(got.size(), 1u);
  auto j = nlohmann::json::parse(got[0].body);
  EXPECT_TRUE(j["assets"].is_array());
  EXPECT_TRUE(j["assets"].empty());
  EXPECT_EQ(j["assetCount"], 0);
  EXPECT_EQ(j["deviceID"], "device-1");
}

TEST(Trigger, FailuresAreLoggedOnceAndNeverRetried) {
  struct Case {
    const char* name;
    int status;
    std::chrono::milliseconds delay;
    int64_t timeout;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{{"refused with 500", 500, 0ms, 5, "webhook request failed"},
                                         {"slower than the time-out", 200, 2500ms, 1, "webhook post"}}) {
    WebhookSink sink;
    sink.SetStatus(c.status);
    sink.SetDelay(c.delay);
    auto rd = requestData({{sink.URL(), "asset.new", ""}});
    rd.RequestConfig.Tavlo.HTTPTimeout = c.timeout;
    log::Capture logs;
    utils::Context ctx;
    Trigger(ctx, rd, "0.47.1", AssetNew, common::ViewData());
    EXPECT_EQ(sink.Got().size(), 1u) << c.name;
    std::vector<log::Capture::Entry> errors;
    for (const auto& e : logs.Entries()) {
      if (e.level == log::Level::Error) errors.push_back(e);
    }
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].message, c.message) << c.name;
    if (c.status == 500) {
      EXPECT_EQ(errors[0].Get("status"), "500");
      // The target is named by its origin only: its path may hold the receiver's token.
      EXPECT_EQ(errors[0].Get("url"), sink.URL("") + "/...");
    }
  }
}

// Targets often carry the receiver's token in their path or query; a failed
// delivery names the target by its origin only, whatever went wrong.
TEST(Trigger, FailedDeliveriesNameTheTargetByItsOriginOnly) {
  WebhookSink sink;
  sink.Hold();
  struct Case { std::string url; const char* message; std::string origin; };
  for (const auto& c : std::vector<Case>{
         {sink.URL("/hooks/TOKEN-sentinel?key=KEY-sentinel"), "webhook post", sink.URL("") + "/..."},
         {"http://127.0.0.1:99999/hooks/TOKEN-sentinel?key=KEY-sentinel", "webhook request creation",
          "http://127.0.0.1:99999/..."},
       }) {
    auto rd = requestData({{c.url, "asset.new", ""}});
    rd.RequestConfig.Tavlo.HTTPTimeout = 1;
    log::Capture logs;
    utils::Context ctx;
    Trigger(ctx, rd, "0.47.1", AssetNew, common::ViewData());
    auto entries = logs.Entries();
    auto failed = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.message == c.message; });
    ASSERT_NE(failed, entries.end()) << c.url;
    EXPECT_NE(failed->Get("err").find(c.origin), std::string::npos) << failed->Get("err");
    for (const auto& e : entries) {
      for (const auto& kv : e.kv) {
        EXPECT_EQ(kv.value.find("-sentinel"), std::string::npos) << e.message << " " << kv.key << ": " << kv.value;
      }
    }
  }
  sink.Release();
}

TEST(Trigger, OnlyHttpAndHttpsTargetsAreCalled) {
  WebhookSink sink;
  auto rd = requestData({{"file:///etc/passwd", "asset.new", ""},
                         {"gopher://127.0.0.1:70/x", "asset.new", ""},
                         {"no scheme at all", "asset.new", ""},
                         {"http://", "asset.new", ""},
                         {sink.URL(), "asset.new", ""}});
  log::Capture logs;
  utils::Context ctx;
  Trigger(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  EXPECT_EQ(sink.Got().size(), 1u);
  int invalid = 0;
  for (const auto& e : logs.Entries()) {
    if (e.message == "invalid webhook URL") ++invalid;
  }
  EXPECT_EQ(invalid, 4);
}

TEST(Trigger, DemoModeSendsNothing) {
  WebhookSink sink;
  auto rd = requestData({{sink.URL(), "asset.new", ""}});
  rd.RequestConfig.Tavlo.DemoMode = true;
  utils::Context ctx;
  Trigger(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  TriggerInBackground(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  EXPECT_TRUE(WaitIdle(5s));
  EXPECT_TRUE(sink.Got().empty());
}

TEST(TriggerInBackground, ReturnsWhileTheDeliveryRuns) {
  WebhookSink sink;
  sink.Hold();
  auto rd = requestData({{sink.URL(), "asset.new", ""}});
  utils::Context ctx;
  TriggerInBackground(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  EXPECT_EQ(sink.WaitFor(1).size(), 1u);
  EXPECT_EQ(Running(), 1u);
  sink.Release();
  EXPECT_TRUE(WaitIdle(20s));
  EXPECT_EQ(Running(), 0u);
}

TEST(TriggerInBackground, EndsWithItsContext) {
  WebhookSink sink;
  sink.Hold();
  auto rd = requestData({{sink.URL(), "asset.new", ""}});
  rd.RequestConfig.Tavlo.HTTPTimeout = 0;
  utils::Context ctx;
  TriggerInBackground(ctx, rd, "0.47.1", AssetNew, common::ViewData());
  ASSERT_EQ(sink.WaitFor(1).size(), 1u);
  log::Capture logs;
  ctx.Cancel();
  EXPECT_TRUE(WaitIdle(20s));
  EXPECT_TRUE(logs.Has(log::Level::Error, "webhook post"));
}

}  // namespace
}  // namespace tavlo::webhooks
