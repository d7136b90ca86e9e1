/*
 * Tests offline downloads from the arithmetic up: the tolerance and the parallel limit, then
 * saving single records under a byte cap, then whole runs against the photo server double. A run
 * prepares slides side by side and writes each as a record file whose name comes from
 * offlineRecordName. A run that cancels itself still returns success, so its outcome is read from
 * the files left in the store and from the captured log lines.
 */
#include "routes/offline_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "handler_fixture.hpp"
#include "immich/immich.hpp"
#include "offline_fixture.hpp"
#include "routes/offline.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::ScratchDir;

// Integer division, then the bounds: 25 / 10 = 2 rises to 3, 209 / 10 = 20 fits exactly, 500 / 10
// = 50 falls to 20, and a run of zero assets still gets 3.
TEST(DownloadTolerance, IsATenthOfTheRunBetweenThreeAndTwenty) {
  for (auto [assets, tolerance] : std::vector<std::pair<int64_t, int64_t>>{
           {100, 10}, {25, 3}, {40, 4}, {500, 20}, {1, 3}, {209, 20}, {0, 3}}) {
    EXPECT_EQ(downloadTolerance(assets), tolerance) << assets;
  }
}

TEST(DownloadLimit, IsTheSmallerOfRunAndParallelDownloadsWithinItsBounds) {
  struct Case {
    int64_t assets, parallel, limit;
  };
  // Zero parallel downloads become one, since a run without a place could not start any slide; 500
  // is cut to the fixed maximum even though the run has 100 assets.
  for (const auto& c : std::vector<Case>{
           {2, 3, 2}, {100, 1, 1}, {100, 0, 1}, {100, 3, 3}, {100, 500, kMaxParallelDownloads}}) {
    config::Config cfg;
    cfg.OfflineMode.NumberOfAssets = c.assets;
    cfg.OfflineMode.ParallelDownloads = c.parallel;
    EXPECT_EQ(downloadLimit(cfg), c.limit) << c.assets << "/" << c.parallel;
  }
}

// A slide whose picture does not compress, so that its record has a size known in advance.
common::ViewData IncompressibleSlide(int n, size_t size) {
  common::ViewData view = testing::SampleSlide(n);
  std::string noise;
  // The seed depends on n so that each slide gets its own noise. Adding one keeps the seed from
  // being zero for n = 0, and zero must be avoided because the shift and xor steps below would
  // turn it into zero again and again.
  uint64_t x = 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(n + 1);
  while (noise.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    noise.push_back(static_cast<char>(x & 0xff));
  }
  view.Assets[0].ImageData = std::move(noise);
  return view;
}

TEST(SaveOfflineRecord, AStoreOverTheCapKeepsTheRecordsBeforeItAndNothingOfIt) {
  ScratchDir dir;
  PathSet paths;
  std::atomic<int64_t> bytes{0};
  const auto slide = [](int n) { return IncompressibleSlide(n, 20000); };
  const std::string first = storePath(dir.str(), offlineRecordName(slide(1)));
  // The caller enters the path before saving; a failed save takes it out again, as checked further
  // down.
  ASSERT_TRUE(paths.Insert(first));
  // A cap of 0 switches the size check off, so this save simply measures what one record costs.
  ASSERT_TRUE(saveMsgpackZstd(utils::Context(), first, bytes, 0, paths, slide(1)).has_value());
  const int64_t one = bytes.load();
  ASSERT_GT(one, 20000);

  // If one record took 20400 bytes, the cap would be 51000: two records make 40800 and fit, a
  // third would reach 61200.
  const int64_t cap = one * 5 / 2;  // room for two records, not three
  // The measuring record stays on disk but leaves the count, so the cap applies to the three
  // slides below alone.
  bytes = 0;
  std::vector<std::string> stored;
  Status last;
  // Each turn starts with last reset to success. The test of n comes first, so when n reaches 5
  // the reset is skipped and last still holds the refusal of slide 4.
  for (int n = 2; n <= 4 && (last = Status()); ++n) {
    std::string path = storePath(dir.str(), offlineRecordName(slide(n)));
    paths.Insert(path);
    last = saveMsgpackZstd(utils::Context(), path, bytes, cap, paths, slide(n));
    if (last) stored.push_back(path);
    if (!last) {
      EXPECT_EQ(last.error().message, kStorageCapError);
      EXPECT_FALSE(paths.Contains(path)) << "a refused record may be tried again";
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_FALSE(last.has_value());
  EXPECT_LE(bytes.load(), cap);
  // The refused record must leave no bytes in the counter. The exact equality needs records of the
  // same length, which is why the slides carry noise of one fixed size.
  EXPECT_EQ(bytes.load(), 2 * one);
  EXPECT_TRUE(testing::TempFilesIn(dir.path()).empty());
  for (const auto& p : stored) EXPECT_TRUE(loadMsgpackZstd(p).has_value());

  // An ended run stores nothing and frees the path.
  utils::Context ended;
  // The cap is off for this save, so the cancelled context is the only thing that can stop it.
  ended.Cancel();
  const std::string late = storePath(dir.str(), offlineRecordName(slide(9)));
  paths.Insert(late);
  EXPECT_FALSE(saveMsgpackZstd(ended, late, bytes, 0, paths, slide(9)).has_value());
  EXPECT_FALSE(paths.Contains(late));
  EXPECT_FALSE(std::filesystem::exists(late));
}

// Runs downloads into a scratch directory of their own, with two places, no size cap, a lifetime
// of two hours and neither videos nor memories. Tests change cfg first and then call Run, which
// passes the configuration on as it is at that moment.
class DownloadRun : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    store = std::make_unique<ScratchDir>();
    cfg.OfflineMode.Enabled = true;
    cfg.UseOfflineMode = true;
    cfg.OfflineMode.MaxSize = "0";
    cfg.OfflineMode.NumberOfAssets = 4;
    cfg.OfflineMode.ParallelDownloads = 2;
    cfg.OfflineMode.ExpirationHours = 2;
    cfg.ShowVideos = false;
    cfg.Memories = false;
  }
  void TearDown() override {
    // Runs are waited for before the base class tears down, so that none goes on working with a
    // fixture being taken apart.
    WaitForOfflineDownloads(std::chrono::seconds(60));
    PipelineTest::TearDown();
  }
  // Works in the calling thread and returns when the run has ended, so a test can look at the
  // store directly afterwards. The store's path is passed in, and the working directory stays
  // untouched.
  Status Run() {
    return downloadOfflineAssets(testing::TestCommon(), "badge", device, cfg, Snapshot("/asset/offline"), store->str());
  }
  // The whole message has to be equal; an entry that merely begins with the text is not counted.
  static int Lines(const log::Capture& capture, std::string_view message) {
    int n = 0;
    for (const auto& e : capture.Entries()) n += e.message == message;
    return n;
  }
  static const log::Capture::Entry* Line(const log::Capture& capture, std::string_view message) {
    // The returned pointer leads into this list, which therefore has to outlive the call. It holds
    // until the next Line on the same thread. The result is null when nothing matches, so the
    // tests assert the count before they use it.
    static thread_local std::vector<log::Capture::Entry> entries;
    entries = capture.Entries();
    for (const auto& e : entries) {
      if (e.message == message) return &e;
    }
    return nullptr;
  }
  std::unique_ptr<ScratchDir> store;
};

TEST_F(DownloadRun, StoresTheSlidesItPreparesWithAFreshExpiration) {
  log::Capture capture;
  ASSERT_TRUE(Run().has_value());
  auto records = testing::RecordsIn(store->path());
  ASSERT_GE(records.size(), 1u);
  ASSERT_LE(records.size(), 4u);
  EXPECT_TRUE(testing::TempFilesIn(store->path()).empty());
  const auto library = immich.Snapshot();
  for (const auto& name : records) {
    auto record = loadMsgpackZstd(storePath(store->str(), name));
    ASSERT_TRUE(record.has_value()) << record.error().message;
    ASSERT_FALSE(record->Assets.empty());
    // The name can be worked out again from the loaded record, so whatever it depends on has
    // survived the round trip.
    EXPECT_EQ(offlineRecordName(*record), name);
    EXPECT_EQ(record->DeviceID, device);
    EXPECT_EQ(record->Assets[0].ImageData.rfind("data:image/", 0), 0u);
    // Offline slides carry their dominant colour (the page's bubble theme needs it).
    EXPECT_NE(record->Assets[0].ImageDominantColor, utils::Color{});
  }
  auto expiration = immich::Time::Parse(readExpiration(store->str()).value());
  ASSERT_TRUE(expiration.has_value());
  auto ahead = std::chrono::duration_cast<std::chrono::minutes>(expiration->Sys() - std::chrono::system_clock::now());
  // Two hours are 120 minutes when the time is written; the 20 minutes of slack allow for a slow
  // run.
  EXPECT_GT(ahead.count(), 100);
  EXPECT_EQ(Lines(capture, fmt::format("{} offline assets downloaded", records.size())), 1);
  EXPECT_FALSE(IsOfflineDownloadRunning());
}

TEST_F(DownloadRun, TooManyDuplicatesCancelTheRunOnce) {
  // One asset in the album makes each slide after the first a duplicate. 10 / 10 = 1 rises to a
  // tolerance of 3, so the fourth duplicate is the first beyond it: existingCount reads 4 and one
  // record is stored.
  cfg.Albums = {Album({"landscape"})};
  cfg.OfflineMode.NumberOfAssets = 10;  // tolerance 3
  cfg.OfflineMode.ParallelDownloads = 2;
  {
    log::Capture capture;
    ASSERT_TRUE(Run().has_value());
    EXPECT_EQ(testing::RecordsIn(store->path()).size(), 1u);
    ASSERT_EQ(Lines(capture, "Too many duplicate assets — cancelling download"), 1);
    const auto* notice = Line(capture, "Too many duplicate assets — cancelling download");
    EXPECT_EQ(notice->level, log::Level::Info);
    EXPECT_EQ(notice->Get("existingCount"), "4");
    EXPECT_EQ(notice->Get("tolerance"), "3");
    EXPECT_EQ(Lines(capture, "1 offline assets downloaded"), 1);
  }
  // A record already in the store counts as a duplicate as well.
  log::Capture again;
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(testing::RecordsIn(store->path()).size(), 1u);
  EXPECT_EQ(Lines(again, "Too many duplicate assets — cancelling download"), 1);
  // The line counts what this run added, not what the store holds, hence 0 beside one record on
  // disk.
  EXPECT_EQ(Lines(again, "0 offline assets downloaded"), 1);
}

// Slides prepared side by side pick from one stored batch of the device; each
// takes an asset of its own, so the run fills its count with no duplicates.
TEST_F(DownloadRun, SlidesPreparedAtOnceAreDifferentSlides) {
  // The delay makes preparations overlap; without it they might run one after another and a clash
  // over the same asset would go unnoticed.
  immich.Inject("getAssetInfo", doubles::Fault::Delay(std::chrono::milliseconds(50)));
  cfg.OfflineMode.NumberOfAssets = 12;  // tolerance 3
  cfg.OfflineMode.ParallelDownloads = 4;
  log::Capture capture;
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(Lines(capture, "Too many duplicate assets — cancelling download"), 0);
  EXPECT_EQ(testing::RecordsIn(store->path()).size(), 12u);
  EXPECT_EQ(Lines(capture, "12 offline assets downloaded"), 1);
}

TEST_F(DownloadRun, TooManyFailedSlidesCancelTheRunOnce) {
  immich.Inject("*", doubles::Fault::Status(500, "broken"));
  cfg.OfflineMode.NumberOfAssets = 30;  // tolerance 3: the seventh failure cancels
  cfg.OfflineMode.ParallelDownloads = 3;
  log::Capture capture;
  ASSERT_TRUE(Run().has_value());
  EXPECT_TRUE(testing::RecordsIn(store->path()).empty());
  ASSERT_EQ(Lines(capture, "Too many errors — cancelling download"), 1);
  const auto* notice = Line(capture, "Too many errors — cancelling download");
  EXPECT_EQ(notice->Get("error count"), "7");
  // Failures get twice the room of duplicates: 30 / 10 = 3, doubled to 6, and 7 is the first count
  // above that.
  EXPECT_EQ(notice->Get("tolerance"), "6");
  // The tasks still waiting for a place never start a slide.
  EXPECT_LE(Lines(capture, "SaveOfflineAsset: generateViewData"), 7 + 3);
  EXPECT_EQ(Lines(capture, "DownloadOfflineAssets finished with"), 0);
}

TEST_F(DownloadRun, TheByteCapCancelsTheRunAndKeepsNothingOverIt) {
  cfg.OfflineMode.MaxSize = "1K";  // smaller than any slide's record
  cfg.OfflineMode.NumberOfAssets = 8;
  log::Capture capture;
  ASSERT_TRUE(Run().has_value());
  EXPECT_TRUE(testing::RecordsIn(store->path()).empty());
  EXPECT_TRUE(testing::TempFilesIn(store->path()).empty());
  // Several slides can meet the cap at about the same time, yet the notice may appear only once.
  ASSERT_EQ(Lines(capture, "Max offline storage size reached"), 1);
  const auto* notice = Line(capture, "Max offline storage size reached");
  EXPECT_EQ(notice->Get("total assets saved"), "0 B");
  EXPECT_EQ(notice->Get("maxOfflineSize"), "1.0 kB");

  // A size that cannot be parsed makes the run itself fail, unlike a cap that is reached, and the
  // running state has to be cleared on this way out too.
  cfg.OfflineMode.MaxSize = "ten";
  auto bad = Run();
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("invalid size format"), std::string::npos);
  EXPECT_FALSE(IsOfflineDownloadRunning());
}

TEST_F(DownloadRun, ASecondRunAskedForMeanwhileEndsAtOnce) {
  // One place and a slow picture keep the first run going long enough for the second to be asked
  // for.
  immich.Inject("viewAsset", doubles::Fault::Delay(std::chrono::milliseconds(300)));
  cfg.OfflineMode.NumberOfAssets = 3;
  cfg.OfflineMode.ParallelDownloads = 1;
  log::Capture capture;
  Status first;
  std::thread a([&] { first = Run(); });
  while (!IsOfflineDownloadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Run().has_value());  // returns while the first still runs
  EXPECT_TRUE(IsOfflineDownloadRunning());
  // The thread writes first, so it may be read only after the join.
  a.join();
  EXPECT_TRUE(first.has_value());
  EXPECT_EQ(Lines(capture, "DownloadOfflineAssets is already running"), 1);
  EXPECT_GE(testing::RecordsIn(store->path()).size(), 1u);
  EXPECT_EQ(Lines(capture, fmt::format("{} offline assets downloaded", testing::RecordsIn(store->path()).size())), 1);
}

TEST_F(DownloadRun, TheIndicatorsProbeNeverMakesARunFail) {
  cfg.OfflineMode.NumberOfAssets = 1;
  std::atomic<bool> stop{false};
  // Probes without a pause while ten runs start and end. If the probe held the run's lock even
  // briefly, a run starting at that moment would find it taken and log that one is already
  // running.
  std::thread probe([&] {
    while (!stop) (void)IsOfflineDownloadRunning();
  });
  log::Capture capture;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Run().has_value());
  stop = true;
  probe.join();
  EXPECT_EQ(Lines(capture, "DownloadOfflineAssets is already running"), 0);
}

TEST_F(DownloadRun, PreparesNoMoreSlidesAtOnceThanItsLimit) {
  // Long enough that slides prepared side by side overlap at the photo server
  // even on a loaded machine or under the sanitizers.
  immich.Inject("viewAsset", doubles::Fault::Delay(std::chrono::seconds(1)));
  struct Case {
    int64_t assets, parallel, most;
  };
  for (const auto& c : std::vector<Case>{{2, 3, 2}, {12, 50, kMaxParallelDownloads}}) {
    // Records left by the row before would count as duplicates and could cancel the run early.
    testing::CleanDirectoryOf(store->path());
    immich.ClearRecord();
    cfg.OfflineMode.NumberOfAssets = c.assets;
    cfg.OfflineMode.ParallelDownloads = c.parallel;
    ASSERT_TRUE(Run().has_value());
    EXPECT_LE(immich.MaxInFlight("viewAsset"), c.most) << c.assets << "/" << c.parallel;
    // Without this lower bound, a run that prepared its slides one by one would pass the check
    // above.
    EXPECT_GE(immich.MaxInFlight("viewAsset"), 2) << "slides are prepared side by side";
  }
}

}  // namespace
}  // namespace tavlo::routes
