// The source buckets of a request configuration and the pick of one asset,
// against the Immich double.
#include <functional>
#include <string>
#include <vector>

#include "pipeline_fixture.hpp"
#include "routes/slide.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::FakeVideos;
using testing::PipelineTest;

// One expected bucket. The lists are compared by position, so they also fix the order in which the
// sources are gathered.
struct Want {
  std::string kind;
  std::string id;
  int64_t weight;  // -1: any positive count
  double penalty = 0;
};

// Each case changes a copy of the base configuration and lists the buckets it must give. A weight
// is either a count asked from Immich or a number taken from the configuration; the counts flag
// tells the two apart.
TEST_F(PipelineTest, GathersTheBucketsOfTheConfiguration) {
  const std::string alice = immich.PersonId("alice");
  const std::string holidays = immich.AlbumId("holidays");
  const std::string rome = immich.TagId("trips/2023/rome");
  struct Case {
    const char* name;
    std::function<void(config::Config&)> set;
    std::vector<Want> want;
    bool counts = true;  // whether the double is asked for any count
  };
  const std::vector<Case> cases{
      {"people and albums",
       [&](config::Config& c) {
         c.People = {alice};
         c.Albums = {holidays};
       },
       {{"PERSON", alice, -1}, {"ALBUM", holidays, 5}}},
      {"a user's album keeps its user",
       [&](config::Config& c) { c.Albums = {immich.AlbumId("anna-album") + "@anna"}; },
       {{"ALBUM", immich.AlbumId("anna-album") + "@anna", 1}}},
      {"entries naming nothing", [](config::Config& c) { c.People = {"none", "", "NONE"}; }, {}, false},
      {"a tag with a user is used without it",
       [](config::Config& c) { c.Tags = {"trips/2023/rome@anna"}; },
       {{"TAG", rome, -1}}},
      {"a date range weighs one batch",
       [](config::Config& c) {
         // The user part is dropped from the bucket's id, and the weight is the batch size of 37
         // set below, so Immich is not asked for a count.
         c.Dates = {"2024-03-01_to_2024-03-10@anna"};
         c.Tavlo.FetchedAssetsSize = 37;
       },
       {{"DATE_RANGE_ALBUM", "2024-03-01_to_2024-03-10", 37}},
       false},
      {"a rating", [](config::Config& c) { c.Rating = 5; }, {{"RATING", "rating-5.00", -1}}},
      {"newest mode weighs by its number",
       [&](config::Config& c) {
         // One source of each of five kinds: all weigh 50, whatever they hold, and come out as
         // person, album, tag, date range and rating.
         c.FilterNewest = 50;
         c.People = {alice};
         c.Albums = {holidays};
         c.Tags = {"trips/2023/rome"};
         c.Dates = {"2024-03-01_to_2024-03-10"};
         c.Rating = 5;
       },
       {{"PERSON", alice, 50},
        {"ALBUM", holidays, 50},
        {"TAG", rome, 50},
        {"DATE_RANGE_ALBUM", "2024-03-01_to_2024-03-10", 50},
        {"RATING", "rating-5.00", 50}},
       false},
      {"memories beside the whole library",
       [](config::Config& c) {
         // With no other source named the whole library takes part as RANDOM. The memory weight of
         // 3 shows up as the bucket's penalty, while its weight stays a count.
         c.Memories = true;
         c.MemoryWeight = 3;
       },
       {{"RANDOM", "RANDOM", -1}, {"MEMORIES", "MEMORIES", -1, 3}}},
      {"memories only",
       [](config::Config& c) {
         // This drops the RANDOM bucket of the case above. The memory weight is left alone here
         // and gives a penalty of 1.
         c.Memories = true;
         c.MemoriesOnly = true;
       },
       {{"MEMORIES", "MEMORIES", -1, 1}}},
      {"memories beside another source",
       [&](config::Config& c) {
         // A configured album takes the place of the whole library, so no RANDOM bucket appears
         // beside the memories.
         c.Memories = true;
         c.Albums = {holidays};
       },
       {{"ALBUM", holidays, 5}, {"MEMORIES", "MEMORIES", -1, 1}}},
      {"an empty album is left out", [&](config::Config& c) { c.Albums = {immich.AlbumId("empty")}; }, {}},
      {"a timeline", [](config::Config& c) { c.Timelines = {"anna"}; }, {{"TIMELINE", "anna", -1}}},
      {"a timeline of an unknown user", [](config::Config& c) { c.Timelines = {"zoe"}; }, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config req = cfg;
    c.set(req);
    // The record is emptied and the device renewed so that the requests checked at the end belong
    // to this case.
    immich.ClearRecord();
    device = immich::testing::FreshDevice();
    immich::Asset handle = immich::New(ctx, req);
    auto got = gatherAssetBuckets(handle, "req", device, req);
    ASSERT_TRUE(got) << got.error().message;
    // Stops the test on a wrong number of buckets, since the loop below indexes both lists
    // together.
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const auto& g = (*got)[i];
      EXPECT_EQ(g.Asset.Type, c.want[i].kind);
      EXPECT_EQ(g.Asset.ID, c.want[i].id);
      if (c.want[i].weight < 0) {
        EXPECT_GT(g.Weight, 0) << g.Asset.ID;
      } else {
        EXPECT_EQ(g.Weight, c.want[i].weight) << g.Asset.ID;
      }
      EXPECT_EQ(g.Penalty, c.want[i].penalty);
    }
    // An entry with a user, such as the album of anna, is looked up as that user. A handle left on
    // her would send the requests that follow under the wrong key.
    EXPECT_EQ(handle.SelectedUser(), "") << "the main key is selected again";
    // The tag listing is allowed because it turns a tag's name into its id, which is needed even
    // when the weight is fixed. Anything else would be a count that the bucket does not use.
    if (!c.counts) {
      for (const auto& r : immich.Requests()) {
        EXPECT_EQ(r.route, "getAllTags") << "no count is asked: " << r.method << " " << r.path;
      }
    }
  }
}

TEST_F(PipelineTest, TagBucketsReadTheTagListingOnce) {
  config::Config req = cfg;
  // With the cache on, a repeated listing might be answered without reaching the double, and the
  // count below would prove little.
  req.Tavlo.Cache = false;
  req.Tags = {"trips/2023/rome", "family/kids", "Trips/2024"};
  immich::Asset handle = immich::New(ctx, req);
  auto got = gatherAssetBuckets(handle, "req", device, req);
  ASSERT_TRUE(got) << got.error().message;
  // Three entries give three buckets from two listings; a lookup per entry would raise the number
  // of listings with the number of tags.
  EXPECT_EQ(got->size(), 3u);
  // Once to expand the patterns, once for the entries.
  EXPECT_EQ(immich.Count("getAllTags"), 2);
}

// A failed count is not treated alike for all sources: for a person it ends the gathering with an
// error, for a rating the bucket is left out and the result is an empty list.
TEST_F(PipelineTest, ACountThatFailsEndsTheGathering) {
  struct Case {
    const char* name;
    const char* route;
    std::function<void(config::Config&)> set;
    std::string error_start;  // empty: the gathering goes on without the bucket
  };
  const std::string alice = immich.PersonId("alice");
  for (const auto& c : std::vector<Case>{
           {"person", "getPersonStatistics", [&](config::Config& x) { x.People = {alice}; },
            "getting person image count: "},
           {"a user's person", "getPersonStatistics", [&](config::Config& x) { x.People = {alice + "@anna"}; },
            "user '<strong>anna</strong>' has no Person '" + alice + "'. error='"},
           {"rating", "searchAssets", [](config::Config& x) { x.Rating = 5; }, ""},
       }) {
    SCOPED_TRACE(c.name);
    config::Config req = cfg;
    c.set(req);
    device = immich::testing::FreshDevice();
    // The fault is tied to one route by name, so other requests are still answered normally.
    immich.Inject(c.route, doubles::Fault::Status(500));
    immich::Asset handle = immich::New(ctx, req);
    log::Capture logs;
    auto got = gatherAssetBuckets(handle, "req", device, req);
    // Lifted before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it.
    immich.ClearFaults();
    if (c.error_start.empty()) {
      ASSERT_TRUE(got);
      // With the rating as the one source, leaving it out gives an empty list, which still counts
      // as success.
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, since the cause reported by the failed request follows it.
      EXPECT_EQ(got.error().message.rfind(c.error_start, 0), 0u) << got.error().message;
    }
    // Holds after a failure too: the case with anna's person breaks off while her entry is being
    // counted, and the main key must be back all the same.
    EXPECT_EQ(handle.SelectedUser(), "");
  }
}

// Covers two ways to run out of tries: the search itself fails, or assets are found but cannot be
// shown yet. Both end in the same closing words, with the last cause in front where there is one
// to check.
TEST_F(PipelineTest, TenFruitlessTriesGiveTheFinalError) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> set;
    const char* route;  // a failing route, or "" for none
    const char* cause;
  };
  for (const auto& c : std::vector<Case>{
           {"every search fails", [](config::Config&) {}, "searchRandom", ""},
           {"videos that are never ready",
            [&](config::Config& x) {
              x.ShowVideos = true;
              x.Albums = {Album({"video-5000", "video-1000"})};
            },
            "", "video not ready"},
       }) {
    SCOPED_TRACE(c.name);
    config::Config req = cfg;
    c.set(req);
    device = immich::testing::FreshDevice();
    // An empty route name starts with the terminating zero, so no fault is injected for that case.
    if (*c.route) immich.Inject(c.route, doubles::Fault::Status(500));
    immich::Asset handle = immich::New(ctx, req);
    auto got = processAsset(handle, "req", device, "/asset/new", false, req);
    immich.ClearFaults();
    ASSERT_FALSE(got);
    const std::string& msg = got.error().message;
    const std::string tail = ": max retries exceeded";
    // The message must be longer than the tail, so something has to stand before it. The size test
    // comes first because the subtraction is unsigned and would wrap on a shorter message.
    EXPECT_TRUE(msg.size() > tail.size() && msg.substr(msg.size() - tail.size()) == tail) << msg;
    // An empty cause is found in any string, so this checks nothing for the first case.
    EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
  }
}

TEST_F(PipelineTest, AVideoIsDownloadedOnceAndItsTrySpent) {
  // False makes the fake report its videos as not ready, however often it is asked.
  auto videos = std::make_shared<FakeVideos>(false);
  SetVideoService(videos);
  cfg.ShowVideos = true;
  const std::string video = Clone("video-5000");
  // The album holds this one video, so each try picks it again, finds it unready and is used up;
  // the call therefore ends in an error.
  cfg.Albums = {Album({video})};
  immich::Asset handle = immich::New(ctx, cfg);
  auto got = processAsset(handle, "req", device, "/asset/new", false, cfg);
  ASSERT_FALSE(got);
  EXPECT_EQ(videos->Started(), std::set<std::string>{video}) << "ten tries, one download";
}

// The result comes back in two places: the picked asset's details are written into the handle, the
// picture is in the return value. For a video that picture is its poster, so it must have a width.
TEST_F(PipelineTest, AReadyVideoGivesItsPosterAndServedType) {
  SetVideoService(std::make_shared<FakeVideos>(true));
  cfg.ShowVideos = true;
  cfg.Albums = {Album({"video-5000"})};
  immich::Asset handle = immich::New(ctx, cfg);
  auto got = processAsset(handle, "req", device, "/asset/new", false, cfg);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(handle.Type, "VIDEO");
  EXPECT_EQ(handle.ServedMimeType, "video/mp4");
  EXPECT_GT(got->image.Width(), 0);
}

// Unlike a plain video, a clip that is not ready does not cost the try: the still is shown and the
// download goes on beside it.
TEST_F(PipelineTest, ALivePhotosMotionClipIsFetchedBesideTheStill) {
  auto videos = std::make_shared<FakeVideos>(false);
  SetVideoService(videos);
  cfg.LivePhotos = true;
  cfg.Albums = {Album({"live-photo"})};
  immich::Asset handle = immich::New(ctx, cfg);
  auto got = processAsset(handle, "req", device, "/asset/new", false, cfg);
  ASSERT_TRUE(got) << got.error().message;
  // The download is started for the motion clip's own id, not for the id of the photo in the
  // album.
  EXPECT_EQ(videos->Started(), std::set<std::string>{immich.AssetId("live-motion")});

  // Without a video manager the live photo is a still and nothing is fetched for it.
  SetVideoService(nullptr);
  // The first half has just asked for the clip, so its requests must be gone before the search
  // below.
  immich.ClearRecord();
  device = immich::testing::FreshDevice();
  immich::Asset again = immich::New(ctx, cfg);
  ASSERT_TRUE(processAsset(again, "req", device, "/asset/new", false, cfg));
  // Looks for the clip's id in the paths: asking for its details would be the first sign that the
  // clip is being handled without a manager to download it.
  for (const auto& r : immich.Requests("getAssetInfo")) {
    EXPECT_EQ(r.path.find(immich.AssetId("live-motion")), std::string::npos) << r.path;
  }
}

}  // namespace
}  // namespace tavlo::routes
