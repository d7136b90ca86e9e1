// Server probes, statistics, users and album listings against the double.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using doubles::Fault;
using namespace std::chrono_literals;

class Server : public testing::DoubleTest {
 protected:
  std::string device = testing::FreshDevice();
};

TEST_F(Server, PingIsOnlineForPongAlone) {
  utils::Context ctx;
  EXPECT_TRUE(IsOnline(ctx, immich.BaseURL() + "/some/path"));
  auto ping = immich.Requests("pingServer");
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].path, "/api/server/ping");
  EXPECT_FALSE(ping[0].HasHeader("x-api-key"));

  immich.Inject("pingServer", Fault::Raw(200, R"({"res":"PONG"})"));
  EXPECT_FALSE(IsOnline(ctx, immich.BaseURL()));
  immich.ClearFaults();
  log::Capture logs;
  immich.Inject("pingServer", Fault::Status(503));
  EXPECT_FALSE(IsOnline(ctx, immich.BaseURL()));
  EXPECT_TRUE(logs.Has(log::Level::Error, "Immich server Ping"));

  log::Capture quiet;
  EXPECT_FALSE(IsOnline(ctx, testing::ClosedPortURL()));
  EXPECT_FALSE(IsOnline(ctx, "not a url"));
  EXPECT_TRUE(quiet.Entries().empty());
}

TEST_F(Server, TheVersionCheckNeedsAtLeast320) {
  struct Case {
    const char* version;
    bool supported;
  };
  utils::Context ctx;
  for (const Case& c : std::vector<Case>{{"3.1.9", false}, {"3.2.0-rc.1", true}, {"3.2.0", true},
                                         {"4.0.0", true}, {"2.9.9", false}}) {
    immich.SetServerVersion(*doubles::ServerVersion::Parse(c.version));
    log::Capture logs;
    VersionCheckResult r = VersionCheck(ctx, immich.BaseURL());
    EXPECT_EQ(r.supported, c.supported) << c.version;
    EXPECT_EQ(r.version, std::string(c.version).substr(0, 5)) << c.version;
    EXPECT_EQ(logs.Has(log::Level::Error, "Immich version not supported"), !c.supported) << c.version;
  }
  EXPECT_FALSE(immich.Requests("getServerVersion")[0].HasHeader("x-api-key"));

  log::Capture logs;
  VersionCheckResult gone = VersionCheck(ctx, testing::ClosedPortURL());
  EXPECT_TRUE(gone.supported);
  EXPECT_EQ(gone.version, "");
  EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to get Immich version. Skipping version check."));

  immich.Inject("getServerVersion", Fault::Status(500));
  auto v = Version(ctx, immich.BaseURL());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "status code: 500");
  SetHTTPTimeout(0s);
}

TEST_F(Server, AboutSendsTheKeyAndReadsTheVersion) {
  auto about = Handle().AboutInfo();
  ASSERT_TRUE(about) << about.error().message;
  EXPECT_FALSE(about->Version.empty());
  EXPECT_EQ(immich.Requests("getAboutInfo")[0].Header("x-api-key"), immich.Key("default"));

  log::Capture logs;
  config::Config cfg = Config();
  cfg.ImmichAPIKey = immich.Key("forbidden");
  auto refused = Handle(cfg).AboutInfo();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_TRUE(logs.Has(log::Level::Error, "getting server about info"));
}

TEST_F(Server, TheTimelineTotalIsCachedOncePerUserAndDay) {
  config::Config cfg = Config();
  cfg.Tavlo.Cache = true;
  Asset main = Handle(cfg);
  int64_t total = main.TotalAssetCount();
  EXPECT_GT(total, 0);
  auto sent = immich.Requests("getAssetStatistics");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "visibility=timeline");
  EXPECT_EQ(Handle(cfg).TotalAssetCount(), total);
  EXPECT_EQ(immich.Count("getAssetStatistics"), 1);

  Asset anna = Handle(cfg);
  anna.ApplyUser("anna");
  int64_t annas = anna.TotalAssetCount();
  EXPECT_NE(annas, total);
  EXPECT_EQ(immich.Requests("getAssetStatistics")[1].Header("x-api-key"), immich.Key("anna"));

  log::Capture logs;
  immich.Inject("getAssetStatistics", Fault::Status(500));
  cfg.Tavlo.Cache = false;
  EXPECT_EQ(Handle(cfg).TotalAssetCount(), 0);
  EXPECT_TRUE(logs.Has(log::Level::Error, "TotalAssetCount"));
}

TEST_F(Server, TheCurrentUserAndOwnership) {
  Asset a = Handle();
  auto me = a.Me("REQ", device);
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(me->ID, immich.UserId("default"));
  EXPECT_EQ(immich.Requests("getMyUser")[0].query, "");

  a.OwnerID = utils::ToUpper(immich.UserId("default"));
  EXPECT_TRUE(a.UserOwnsAsset("REQ", device));
  a.ApplyUser("anna");
  EXPECT_FALSE(a.UserOwnsAsset("REQ", device));
  EXPECT_EQ(immich.Requests("getMyUser").back().query, "user=anna");

  log::Capture logs;
  immich.Inject("getMyUser", Fault::Status(500));
  EXPECT_FALSE(a.UserOwnsAsset("REQ", testing::FreshDevice()));
  EXPECT_TRUE(logs.Has(log::Level::Error, "Error getting user"));
}

TEST(UserSelection, ABucketIDCanNameTheUserWhoseKeyServesIt) {
  config::Config cfg = testing::ConfigFor("http://127.0.0.1:1", "main", {{"anna", "anna-key"}});
  struct Case {
    const char* bucket;
    std::vector<std::string> urlUsers;
    const char* id;
    const char* user;
    const char* key;
    const char* warning;
  };
  for (const Case& c : std::vector<Case>{
           {"abc@anna", {}, "abc", "anna", "anna-key", nullptr},
           {"abc@bob", {}, "abc@bob", "", "main", "User from assetID not found in API keys"},
           {"abc", {"anna"}, "abc", "anna", "anna-key", nullptr},
           {"abc", {"bob"}, "abc", "", "main", "User from URL query parameter not found in API keys"},
           {"abc@bob", {"anna"}, "abc", "anna", "anna-key", "User from assetID not found in API keys"},
           {"abc", {}, "abc", "", "main", nullptr},
       }) {
    cfg.URLParamUsers = c.urlUsers;
    Asset a = New(utils::Context(), cfg);
    a.ApplyUser("anna");
    log::Capture logs;
    auto [id, user] = a.ApplyUserFromAssetID(c.bucket);
    EXPECT_EQ(id, c.id) << c.bucket;
    EXPECT_EQ(user, c.user) << c.bucket;
    EXPECT_EQ(a.SelectedUser(), c.user) << c.bucket;
    EXPECT_EQ(a.RequestConfig().ImmichAPIKey, c.key) << c.bucket;
    EXPECT_EQ(c.warning != nullptr, c.warning && logs.Has(log::Level::Warn, c.warning)) << c.bucket;
  }
}

TEST(UserSelection, ChangesOnlyTheHandlesOwnConfiguration) {
  config::Config cfg = testing::ConfigFor("http://127.0.0.1:1", "main", {{"anna", "anna-key"}});
  Asset a = New(utils::Context(), cfg);
  Asset copy = a;
  log::Capture logs;
  EXPECT_EQ(a.ApplyUser("anna"), "anna");
  EXPECT_EQ(copy.SelectedUser(), "");
  EXPECT_EQ(a.ApplyUser("carl"), "");
  EXPECT_TRUE(logs.Has(log::Level::Warn, "Supplied user not found in API keys"));
  EXPECT_EQ(a.RequestConfig().ImmichAPIKey, "main");

  cfg.ImmichUsersAPIKeys.erase("default");
  Asset noDefault = New(utils::Context(), cfg);
  noDefault.ApplyUser("anna");
  noDefault.ApplyDefaultUser();
  EXPECT_TRUE(logs.Has(log::Level::Error, "Default user not found in API keys"));
  EXPECT_EQ(noDefault.SelectedUser(), "anna");
}

TEST_F(Server, AlbumListingsAskForTheKindsWanted) {
  struct Case {
    bool owned, shared;
    const char* assetHandle;
    const char* query;
  };
  for (const Case& c : std::vector<Case>{
           {true, true, nullptr, ""},
           {false, false, nullptr, ""},
           {true, false, nullptr, "isOwned=true"},
           {false, true, nullptr, "isShared=true"},
           {true, false, "portrait", "assetId=ID&isOwned=true"},
       }) {
    immich.ClearRecord();
    std::string assetID = c.assetHandle ? immich.AssetId(c.assetHandle) : "";
    auto listing = Handle().albums("REQ", device, c.owned, c.shared, assetID, true);
    ASSERT_TRUE(listing) << listing.error().message;
    std::string query = c.query;
    if (auto at = query.find("ID"); at != std::string::npos) query.replace(at, 2, assetID);
    EXPECT_EQ(immich.Requests("getAllAlbums")[0].query, query);
    EXPECT_EQ(listing->url, immich.BaseURL() + "/api/albums" + (query.empty() ? "" : "?" + query));
  }
  auto all = Handle().AllAlbums("REQ", device);
  ASSERT_TRUE(all);
  auto holidays = std::find_if(all->begin(), all->end(), [](const Album& a) { return a.AlbumName == "Holidays"; });
  ASSERT_NE(holidays, all->end());
  EXPECT_EQ(holidays->AssetCount, 5);
}

TEST_F(Server, TheAlbumsOfAnAssetAreNeverCached) {
  config::Config cfg = Config();
  cfg.Tavlo.Cache = true;
  Asset a = Handle(cfg);
  a.ID = immich.AssetId("portrait");
  a.AlbumsThatContainAsset("REQ", device);
  a.AlbumsThatContainAsset("REQ", device);
  EXPECT_EQ(immich.Count("getAllAlbums"), 2);
  EXPECT_EQ(a.AppearsIn.size(), 2u);  // holidays and the excluded album

  log::Capture logs;
  immich.Inject("getAllAlbums", Fault::Status(500));
  a.AlbumsThatContainAsset("REQ", device);
  EXPECT_EQ(a.AppearsIn.size(), 2u);
  EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to get albums containing asset"));
}

TEST_F(Server, ATransportFailureOfAReadIsRetried) {
  immich.Inject("getAllAlbums", Fault::Drop().Times(1));
  auto listing = Handle().AllAlbums("REQ", device);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(immich.Count("getAllAlbums"), 2);

  // The random search is a POST, but it only reads. On a thread of its own,
  // so on a connection of its own: libcurl itself sends a request again once
  // when a reused connection turns out to be dead.
  immich.Inject("searchRandom", Fault::Drop().Times(1));
  SearchRandomBody body;
  body.Size = 10;
  Result<FetchedAssets> batch = Fail("not run");
  std::thread([&] { batch = Handle().fetchAssets("REQ", device, body); }).join();
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(immich.Count("searchRandom"), 2);
}

}  // namespace
}  // namespace tavlo::immich
