// Offline mode's routes in-process, against the Immich double, with the
// offline store in a scratch working directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "handler_fixture.hpp"
#include "integration/webhook_sink.hpp"
#include "offline_fixture.hpp"
#include "routes/offline.hpp"
#include "routes/offline_download.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::ScratchDir;

// Counts matches that do not overlap, since the search goes on behind the end of each one. The
// text searched for must not be empty: it would match at the same place forever.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Serves the routes with a scratch directory as the working directory, because they reach their
// store by the relative path offline-assets. A test fills the store with Put or by writing files,
// adjusts cfg, calls Serve, then posts a history and reads the answer. Settings changed after
// Serve do not reach the routes through this fixture.
class OfflineRoutes : public testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    scratch = std::make_unique<ScratchDir>(true);
    cfg.UseOfflineMode = true;
    cfg.OfflineMode.Enabled = true;
    cfg.OfflineMode.MaxSize = "0";
    cfg.OfflineMode.NumberOfAssets = 3;
    cfg.OfflineMode.ParallelDownloads = 1;
    cfg.OfflineMode.ExpirationHours = 2;
  }
  void TearDown() override {
    // Runs write into the scratch directory: they end before it goes.
    EXPECT_TRUE(WaitForOfflineDownloads(std::chrono::seconds(60)));
    // Destroying the directory object also restores the previous working directory before the base
    // class tears down.
    scratch.reset();
    HandlerTest::TearDown();
  }

  std::filesystem::path Store() const { return scratch->path() / "offline-assets"; }

  // Stores a sample slide (and a fresh expiration time); gives its history entry.
  std::string Put(int n, const std::string& user = "") {
    std::filesystem::create_directories(Store());
    // A time already in the file is kept, so repeated calls do not disturb what an earlier one or
    // a test has written.
    if (!std::filesystem::exists(Store() / "_expiration")) {
      EXPECT_TRUE(writeExpiration(Store().string(), expirationFromNow(2)).has_value());
    }
    common::ViewData slide = testing::SampleSlide(n, user);
    std::atomic<int64_t> bytes{0};
    // A path set and byte counter of its own make each call independent of the others, and the cap
    // of 0 lets slides of any size in.
    PathSet paths;
    std::string path = storePath(Store().string(), offlineRecordName(slide));
    EXPECT_TRUE(saveMsgpackZstd(utils::Context(), path, bytes, 0, paths, slide).has_value());
    return testing::AssetID(n) + ":" + user;
  }

  // The entry the answer's history form marks.
  static std::string Shown(const std::string& body) {
    // Gives the entry without its star, ready to compare with what Put returned, or an empty
    // string when no entry is marked.
    for (const auto& e : HistoryOf(body)) {
      if (!e.empty() && e.front() == '*') return e.substr(1);
    }
    return "";
  }

  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(OfflineRoutes, AnEmptyStoreStartsARunAndSaysSo) {
  Serve();
  // There is no store directory yet. The answer does not wait for the download: it carries the
  // message frame and the polling indicator while the run goes on in the background.
  auto got = Send("POST", "/asset/offline", PageForm({}));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(count(got.body, "class=\"frame frame-message\""), 1u) << got.body;
  EXPECT_NE(got.body.find("<h2 class=\"message--title\">Downloading assets</h2>"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("<li>Limit: <strong>3 assets</strong></li>"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("<li>Storage capacity: <strong>None</strong></li>"), std::string::npos);
  EXPECT_NE(got.body.find("<li>Expiration: <strong>2 hours</strong></li>"), std::string::npos);
  EXPECT_NE(got.body.find("hx-post=\"/asset/downloading\""), std::string::npos) << "the indicator starts polling";
  EXPECT_EQ(std::filesystem::status(Store()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));

  ASSERT_TRUE(WaitForOfflineDownloads(std::chrono::seconds(60)));
  EXPECT_FALSE(testing::RecordsIn(Store()).empty());
  // Drops the requests the run has made, so that the total at the end belongs to the second post
  // alone.
  immich.ClearRecord();
  auto slide = Send("POST", "/asset/offline", PageForm({}));
  ASSERT_EQ(slide.status, 200);
  EXPECT_EQ(count(slide.body, "<div class=\"frame\">"), 1u) << slide.body;
  EXPECT_GE(count(slide.body, "src=\"data:image/"), 1u);
  EXPECT_FALSE(Shown(slide.body).empty());
  EXPECT_EQ(immich.TotalCount(), 0) << "a stored slide needs no photo server";
}

TEST_F(OfflineRoutes, OnlyTheExpirationFileAndAHalfWrittenRecordIsAnEmptyStore) {
  std::filesystem::create_directories(Store());
  ASSERT_TRUE(writeExpiration(Store().string(), expirationFromNow(2)).has_value());
  // Neither of these is a stored slide: the first has the prefix of an unfinished record, and the
  // second has the length of a record name but is a directory.
  testing::WriteFile(Store() / ".offline-0123456789abcdef", "half a record");
  std::filesystem::create_directory(Store() / std::string(64, 'b'));
  Serve();
  auto got = Send("POST", "/asset/offline", PageForm({}));
  EXPECT_EQ(count(got.body, "frame-message"), 1u) << got.body;
  ASSERT_TRUE(WaitForOfflineDownloads(std::chrono::seconds(60)));
  EXPECT_TRUE(testing::TempFilesIn(Store()).empty()) << "a run clears what a killed one left";
}

TEST_F(OfflineRoutes, AStoredSlideTakesTheRequestsSettingsAndHistory) {
  const std::string entry = Put(1);
  Serve();
  std::vector<std::string> history;
  for (int i = 0; i < 25; ++i) history.push_back(testing::AssetID(500 + i) + ":");
  // The mark on the newest entry makes the post ask for another slide; with a later entry behind
  // it, the same route would step forward through the history instead.
  history.back() = "*" + history.back();
  immich.ClearRecord();
  auto got = Send("POST", "/asset/offline?image_fit=cover", PageForm(history));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(Shown(got.body), entry);
  auto shown = HistoryOf(got.body);
  // The limit of 20 includes the new slide, so 19 of the 25 posted entries stay: the six oldest,
  // 500 to 505, go and 506 becomes the first.
  EXPECT_EQ(shown.size(), 20u) << "the last entries and the new one";
  EXPECT_EQ(shown.front(), testing::AssetID(506) + ":");
  // The page asked for a cover fit (smart, with the sample's faces) instead of the default contain.
  EXPECT_NE(got.body.find("frame--image-fit-smart-cover"), std::string::npos) << got.body.substr(0, 1000);
  EXPECT_EQ(got.body.find("frame--image-fit-contain"), std::string::npos);
  EXPECT_EQ(immich.TotalCount(), 0);
}

TEST_F(OfflineRoutes, AStoredGifShowsTheStoredPictureNotTheOriginal) {
  std::filesystem::create_directories(Store());
  ASSERT_TRUE(writeExpiration(Store().string(), expirationFromNow(2)).has_value());
  common::ViewData slide = testing::SampleSlide(4);
  // Only the MIME type says GIF. The stored picture is still the sample's data URL, which the
  // answer has to carry unchanged.
  slide.Assets[0].ImmichAsset.OriginalMimeType = "image/gif";
  std::atomic<int64_t> bytes{0};
  PathSet paths;
  ASSERT_TRUE(saveMsgpackZstd(utils::Context(), storePath(Store().string(), offlineRecordName(slide)), bytes, 0,
                              paths, slide)
                  .has_value());
  Serve();
  auto got = Send("POST", "/asset/offline", PageForm({}));
  // The original would come through /image/<id> from a photo server that may be away.
  EXPECT_EQ(got.body.find("/image/"), std::string::npos) << got.body.substr(0, 1500);
  EXPECT_NE(got.body.find("src=\"" + slide.Assets[0].ImageData + "\""), std::string::npos);
}

TEST_F(OfflineRoutes, RecentlyShownSlidesAreLeftOutOfALargeStoreOnly) {
  std::vector<std::string> entries;
  // One record more than the 20 up to which the history is ignored.
  for (int i = 1; i <= 21; ++i) entries.push_back(Put(i));
  Serve();
  // The history names 20 of the 21 stored slides, which leaves exactly one to choose.
  std::vector<std::string> history(entries.begin(), entries.begin() + 20);
  history.back() = "*" + history.back();
  // A single post could land on the remaining slide by chance, so it has to come up eight times in
  // a row.
  for (int i = 0; i < 8; ++i) {
    auto got = Send("POST", "/asset/offline", PageForm(history));
    EXPECT_EQ(Shown(got.body), entries[20]);
  }
  // With 20 records the history is not consulted.
  std::filesystem::remove(Store() / historyRecordName(entries[20]));
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) seen.insert(Shown(Send("POST", "/asset/offline", PageForm(history)).body));
  // Each stored slide is now named in the history, so more than one different answer means that
  // recently shown slides are picked again.
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(OfflineRoutes, WithoutALifetimeTheExpirationFileIsNotRead) {
  const std::string entry = Put(1);
  // Long past on purpose: if the file were read, the store would count as expired, and the route
  // would ask the photo server or start a run.
  testing::WriteFile(Store() / "_expiration", "2001-01-01T00:00:00Z");
  cfg.OfflineMode.ExpirationHours = 0;
  Serve();
  auto got = Send("POST", "/asset/offline", PageForm({}));
  EXPECT_EQ(Shown(got.body), entry);
  EXPECT_EQ(immich.Count("pingServer"), 0);
  EXPECT_EQ(RunningOfflineDownloads(), 0u);
}

TEST_F(OfflineRoutes, AnUnreadableExpirationTimeStartsARunInsteadOfFailing) {
  Put(1);
  // Replaces the valid time that Put has just written; the record itself stays readable, so only
  // the time can cause the message frame.
  testing::WriteFile(Store() / "_expiration", "");  // as a reader met it while it was rewritten in place
  Serve();
  auto got = Send("POST", "/asset/offline", PageForm({}));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(count(got.body, "frame-message"), 1u) << got.body;
  ASSERT_TRUE(WaitForOfflineDownloads(std::chrono::seconds(60)));
  // The run has to leave a time that can be parsed, or the next request would start yet another
  // run.
  EXPECT_TRUE(immich::Time::Parse(readExpiration(Store().string()).value()).has_value());
  EXPECT_GE(testing::RecordsIn(Store()).size(), 1u);
}

TEST_F(OfflineRoutes, UnreadableRecordsGiveTheNoAssetsFrameThatAsksAgain) {
  std::filesystem::create_directories(Store());
  ASSERT_TRUE(writeExpiration(Store().string(), expirationFromNow(2)).has_value());
  // Names of 64 letters look like records, so the store does not count as empty and no run starts;
  // the failure comes only when the content is loaded.
  for (char c : {'a', 'b'}) testing::WriteFile(Store() / std::string(64, c), "not a record");
  Serve();
  log::Capture capture;
  auto got = Send("POST", "/asset/offline", PageForm({}));
  ASSERT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("<h2 class=\"error--title\">No offline assets found</h2>"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("<code>Check Tavlo logs for more information</code>"), std::string::npos);
  EXPECT_NE(got.body.find("hx-on:htmx:load=\"setTimeout(function() { tavlo.triggerNewAsset(); }, 5000);\""),
            std::string::npos);
  int tries = 0;
  for (const auto& e : capture.Entries()) {
    if (e.message == "OfflineMode: loadMsgpackZstd") {
      ++tries;
      EXPECT_NE(e.Get("picked").find("offline-assets"), std::string::npos);
    }
  }
  // The attempts are bounded by a constant rather than by the number of files, so a store full of
  // damaged records cannot hold up the answer.
  EXPECT_EQ(tries, kOfflineLoadTries);
}

TEST_F(OfflineRoutes, HistoryStepsInOfflineModeComeFromTheStore) {
  tavlo::testing::WebhookSink sink;
  cfg.Webhooks = {{sink.URL("/hook"), "asset.offline.history.previous", ""},
                  {sink.URL("/hook"), "asset.offline.history.next", ""}};
  cfg.Transition = "slide-left";
  const std::string a = Put(1), b = Put(2, "anna"), c = Put(3);
  Serve();
  immich.ClearRecord();
  // Going back from the third slide shows the second and moves the star there; the history keeps
  // its length and order.
  auto back = Send("POST", "/asset/previous", PageForm({a, b, "*" + c}));
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(Shown(back.body), b);
  EXPECT_EQ(HistoryOf(back.body), (std::vector<std::string>{a, "*" + b, c}));
  EXPECT_EQ(back.body.find("tavlo.tavloClass"), std::string::npos) << "no transition script offline";

  // The offline endpoint steps forward while the viewer is behind.
  auto forward = Send("POST", "/asset/offline", PageForm({a, "*" + b, c}));
  EXPECT_EQ(Shown(forward.body), c);
  // Covers both steps, since the record of requests was last cleared before the first one.
  EXPECT_EQ(immich.TotalCount(), 0);

  // The two events may arrive in either order, so the test waits for both and compares their names
  // as a multiset.
  auto events = sink.WaitFor(2);
  ASSERT_EQ(events.size(), 2u);
  std::multiset<std::string> names;
  for (const auto& e : events) names.insert(nlohmann::json::parse(e.body)["event"].get<std::string>());
  EXPECT_EQ(names, (std::multiset<std::string>{"asset.offline.history.previous", "asset.offline.history.next"}));

  // A step to a slide the store does not hold is a server error.
  const std::string gone = testing::AssetID(77) + ":";
  // The ID is well formed, so the entry parses and the step fails only because no record has its
  // name.
  auto missing = Send("POST", "/asset/previous", PageForm({gone, "*" + a}));
  EXPECT_EQ(missing.status, 500);
}

TEST_F(OfflineRoutes, TheIndicatorsPollIsEmptyWhileARunGoesAndIdleAfter) {
  Serve();
  // Holding the lock itself makes the route see a run in progress without a real download, so the
  // result does not depend on timing.
  ASSERT_TRUE(tryLockDownloader());
  auto during = Send("POST", "/asset/downloading");
  // Released before anything is checked, because the second poll needs to find no run going.
  unlockDownloader();
  EXPECT_EQ(during.status, 200);
  EXPECT_EQ(during.body, "");
  auto after = Send("POST", "/asset/downloading");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body.rfind("<div id=\"download\" class=\"\" hx-swap-oob=\"true\">", 0), 0u) << after.body;
  // An element without a trigger replaces the polling one, which ends the polling.
  EXPECT_EQ(after.body.find("hx-trigger"), std::string::npos);
}

TEST(DownloadingMessage, ShowsTheRunsSettings) {
  struct Case {
    std::string maxSize;
    int64_t hours;
    std::string storage, expiration;
  };
  // The size is upper-cased before it is escaped; the other way round the entities themselves
  // would change case. A number gets no space before its unit, one hour takes the singular, and
  // both zero and negative hours read as None.
  for (const auto& c : std::vector<Case>{{"0", 0, "None", "None"},
                                         {"1gb", 1, "1GB", "1 hour"},
                                         {"512 mb", 72, "512 MB", "72 hours"},
                                         {"<b>", -1, "&lt;B&gt;", "None"}}) {
    config::Config cfg;
    cfg.OfflineMode.NumberOfAssets = 100;
    cfg.OfflineMode.MaxSize = c.maxSize;
    cfg.OfflineMode.ExpirationHours = c.hours;
    EXPECT_EQ(downloadingMessage(cfg), "<ul><li>Limit: <strong>100 assets</strong></li><li>Storage capacity: <strong>" +
                                           c.storage + "</strong></li><li>Expiration: <strong>" + c.expiration +
                                           "</strong></li></ul>");
  }
}

class Expiry : public testing::PipelineTest {};

// Calls the expiration check directly on small stores that each hold one record, varying the time
// in the file, the photo server and the run's lock one by one.
TEST_F(Expiry, AnExpiredStoreIsEmptiedOnlyWhileThePhotoServerAnswersAndNoRunWrites) {
  enum class File { None, Unreadable, Past, Future };
  struct Case {
    const char* what;
    File file;
    bool up;
    bool runHolds;
    // What the check returns; emptied tells whether the directory has nothing left, and the two
    // differ in several rows.
    bool expired;
    bool emptied;
  };
  // A missing or unreadable time counts as expired but deletes nothing. A past time empties the
  // store only if the photo server answers and the lock is free: with the server down the store is
  // reported as not expired, so its slides are kept, and with a run writing it is reported as
  // expired but left alone.
  for (const auto& c : std::vector<Case>{
           {"no expiration file", File::None, true, false, true, false},
           {"an unreadable time", File::Unreadable, true, false, true, false},
           {"expired, photo server up", File::Past, true, false, true, true},
           {"expired, photo server down", File::Past, false, false, false, false},
           {"expired while a run writes", File::Past, true, true, true, false},
           {"not expired", File::Future, true, false, false, false},
       }) {
    ScratchDir dir;
    testing::WriteFile(dir.path() / std::string(64, 'c'), "record");
    if (c.file == File::Unreadable) testing::WriteFile(dir.path() / "_expiration", "soon");
    if (c.file == File::Past) testing::WriteFile(dir.path() / "_expiration", "2020-05-01T10:00:00+02:00");
    if (c.file == File::Future) {
      ASSERT_TRUE(writeExpiration(dir.str(), expirationFromNow(1)).has_value());
    }
    if (c.runHolds) {
      ASSERT_TRUE(tryLockDownloader());
    }
    // Nothing listens on a closed port, so the connection fails at once, as with a photo server
    // that is down.
    const std::string url = c.up ? immich.BaseURL() : immich::testing::ClosedPortURL();
    auto got = checkOfflineAssetsExpiration(utils::Context(), url, dir.str());
    // Unlocked before the next ASSERT, which could otherwise leave the test with the lock still
    // held and block later runs in the same process.
    if (c.runHolds) unlockDownloader();
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.expired) << c.what;
    // Emptying takes the expiration file along with the record, so no entry at all may remain.
    EXPECT_EQ(testing::Entries(dir.path()).empty(), c.emptied) << c.what;
  }
}

}  // namespace
}  // namespace tavlo::routes
