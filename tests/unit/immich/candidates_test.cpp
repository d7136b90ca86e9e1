/*
 * Runs candidate photos and videos through the checks that decide whether a slide may show them.
 * Tag matching and orientation are tested on plain values; the rest goes through isValidAsset with
 * a fixture's settings and device. A rejection reaches the caller only as false, so the fixture
 * captures the log and reads the reason from it, which lets a test tell the intended rule from
 * some other one. The later tests cover what a passing candidate carries afterwards, and what
 * happens when the details call fails or the date filter cannot be parsed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "selection_fixture.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

// The allowed types decide whether a video is judged at all: with this list it is rejected for its
// type, so the video length rules need the list below.
const std::vector<AssetType> kImages = {"IMAGE"};
const std::vector<AssetType> kImagesAndVideos = {"IMAGE", "VIDEO"};

TEST(TagPattern, MatchesChildrenDescendantsOrItself) {
  struct Case {
    const char* tag;
    const char* pattern;
    bool matches;
  };
  for (const auto& c : std::vector<Case>{
           {"Trips/2024", "trips/*", true},
           {"Trips/2024", "/trips/**/", true},
           {"Trips/2024", "TRIPS/2024", true},
           {"Trips/2024", "trips", false},
           {"Trips/2024", "trips/2024/*", false},
           {"a/b", "a/*", true},
           {"a/b/c", "a/*", false},
           {"a", "a/*", false},
           {"a/b/c", "a/**", true},
           {"a", "a/**", false},
           {"ab/c", "a/**", false},
           {"/a/", "a", true},
       }) {
    EXPECT_EQ(matchesTagPattern(c.tag, c.pattern), c.matches) << c.tag << " ~ " << c.pattern;
  }
}

// Orientations 6 and 8 swap the sides before they are compared: 4000x3000 with 6 counts as
// 3000x4000, a portrait. The row with 10 shows that other values leave the sides alone. Equal
// sides, including the 0x0 of an asset without dimensions, count as landscape.
TEST(Orientation, QuarterTurnsSwapWidthAndHeight) {
  struct Case {
    const char* orientation;
    int64_t width, height;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {"6", 4000, 3000, "PORTRAIT"},
           {"8", 3000, 4000, "LANDSCAPE"},
           {"1", 4000, 3000, "LANDSCAPE"},
           {"", 3000, 4000, "PORTRAIT"},
           {"10", 4000, 3000, "LANDSCAPE"},
           {"1", 2000, 2000, "LANDSCAPE"},
           {"6", 0, 0, "LANDSCAPE"},
       }) {
    Asset a;
    a.ExifInfo.Orientation = c.orientation;
    a.ExifInfo.ExifImageWidth = c.width;
    a.ExifInfo.ExifImageHeight = c.height;
    const bool portrait = std::string(c.want) == "PORTRAIT";
    // ratioCheck does more than compare: it also fills in ImageOrientation and the two flags, so
    // it has to run before the expectations that read them.
    EXPECT_EQ(a.ratioCheck(c.want), true) << c.orientation << " " << c.width << "x" << c.height;
    EXPECT_EQ(a.ExifInfo.ImageOrientation, c.want);
    EXPECT_EQ(a.IsPortrait, portrait);
    EXPECT_EQ(a.IsLandscape, !portrait);
    EXPECT_FALSE(a.ratioCheck(portrait ? "LANDSCAPE" : "PORTRAIT"));
    // An empty wanted orientation accepts either shape.
    EXPECT_TRUE(a.ratioCheck(""));
  }
}

// Adds to the selection fixture a way to ask both whether a candidate passed and which rule
// stopped it.
class CandidateChecks : public SelectionTest {
 protected:
  // The reason a rejected candidate was logged with; empty when it passed.
  std::string Check(Asset& a, const std::vector<AssetType>& allowed, std::string_view wanted, bool& passed) {
    // The capture has to exist before the check runs, or the rejection line would be missed.
    log::Capture logs;
    passed = a.isValidAsset("req", device, allowed, wanted);
    for (const auto& e : logs.Entries()) {
      // The id is compared as well, so that a line about another asset is not taken for this one's
      // reason.
      if (e.message.find("Asset not shown") != std::string::npos && e.Get("id") == a.ID) return e.Get("reason");
    }
    // An empty reason alone does not prove a pass, since a rejection might log nothing; that is
    // why the verdict travels separately in passed.
    return "";
  }
};

// Most rules appear in pairs: one candidate that the rule must reject and a close neighbour that
// it must let through. A rule that became too wide fails the second row, one that stopped working
// fails the first.
TEST_F(CandidateChecks, EachRuleRejectsItsCaseAndLetsTheNeighbourThrough) {
  using Set = std::function<void(config::Config&)>;
  // Each row's setter is called without a test for emptiness, and calling an empty std::function
  // throws, so rows that keep the settings use this one.
  const Set none = [](config::Config&) {};
  struct Case {
    const char* name;
    const char* asset;
    Set set;
    std::vector<AssetType> allowed;
    const char* wanted;
    const char* reason;  // nullptr: the candidate passes
    const char* bucket = "";
  };
  // These IDs are looked up before the table because the setters capture them by reference and run
  // later, in the loop.
  const std::string bob = immich.UserId("bob");
  const std::string excludedAlbum = immich.AlbumId("excluded");
  const std::string alice = immich.PersonId("alice");
  const std::string landscapeID = immich.AssetId("landscape");
  // Video limits are in seconds and lengths in milliseconds: with a limit of 5, 5000 ms passes and
  // 5001 ms does not. The largest int64_t limit would overflow if it were multiplied by 1000, and
  // must still let a 5001 ms video through. For last-7, the seventh day is inside and the ninth
  // outside, but an asset from the DATE_RANGE_ALBUM bucket is not held to that filter. Faces
  // without a person count as faces too.
  const std::vector<Case> cases = {
      {"hidden", "hidden", none, kImages, "", "visibility hidden"},
      {"locked", "locked", none, kImages, "", "visibility locked"},
      {"on the timeline", "landscape", none, kImages, "", nullptr},
      {"video when only images are asked", "video-1000", none, kImages, "", "type VIDEO"},
      {"video when videos are asked", "video-1000", none, kImagesAndVideos, "", nullptr},
      {"animated gif", "gif-animated", none, kImages, "", "animated gif"},
      {"static gif", "gif-static", none, kImages, "", nullptr},
      {"animated gif shown", "gif-animated", [](config::Config& c) { c.ShowAnimatedGifs = true; }, kImages, "",
       nullptr},
      {"video of 999 ms", "video-999", none, kImagesAndVideos, "", "shorter than one second"},
      {"video of exactly the limit", "video-5000", [](config::Config& c) { c.ExcludeVideosOver = 5; },
       kImagesAndVideos, "", nullptr},
      {"video a millisecond over the limit", "video-5001", [](config::Config& c) { c.ExcludeVideosOver = 5; },
       kImagesAndVideos, "", "longer than exclude_videos_over"},
      {"long video without a limit", "video-5001", none, kImagesAndVideos, "", nullptr},
      {"long video under the largest limit", "video-5001",
       [](config::Config& c) { c.ExcludeVideosOver = std::numeric_limits<int64_t>::max(); }, kImagesAndVideos, "",
       nullptr},
      {"trashed", "trashed", none, kImages, "", "in the trash"},
      {"archived", "archived", none, kImages, "", "archived"},
      {"archived shown", "archived", [](config::Config& c) { c.ShowArchived = true; }, kImages, "", nullptr},
      {"landscape when portrait is wanted", "landscape", none, kImages, "PORTRAIT", "orientation LANDSCAPE"},
      {"portrait when portrait is wanted", "portrait", none, kImages, "PORTRAIT", nullptr},
      {"turned a quarter", "landscape-o6", none, kImages, "PORTRAIT", nullptr},
      {"blacklisted", "landscape", [&](config::Config& c) { c.Blacklist = {landscapeID}; }, kImages, "",
       "blacklisted"},
      {"not blacklisted", "landscape-o6", [&](config::Config& c) { c.Blacklist = {landscapeID}; }, kImages, "",
       nullptr},
      {"nine days ago, last 7 days", "landscape-o8", [](config::Config& c) { c.FilterDate = "last-7"; }, kImages, "",
       "outside filter_date"},
      {"seven days ago, last 7 days", "landscape-o6", [](config::Config& c) { c.FilterDate = "last-7"; }, kImages, "",
       nullptr},
      {"nine days ago from a date range", "landscape-o8", [](config::Config& c) { c.FilterDate = "last-7"; },
       kImages, "", nullptr, "DATE_RANGE_ALBUM"},
      {"excluded partner", "bob-1", [&](config::Config& c) { c.ExcludedPartners = {bob}; }, kImages, "",
       "excluded partner"},
      {"own asset with a partner excluded", "landscape", [&](config::Config& c) { c.ExcludedPartners = {bob}; },
       kImages, "", nullptr},
      {"people when faces are excluded", "two-people", [](config::Config& c) { c.FilterExcludeFaces = true; },
       kImages, "", "has faces"},
      {"unassigned faces when faces are excluded", "unassigned-faces",
       [](config::Config& c) { c.FilterExcludeFaces = true; }, kImages, "", "has faces"},
      {"no faces when faces are excluded", "landscape", [](config::Config& c) { c.FilterExcludeFaces = true; },
       kImages, "", nullptr},
      {"in an excluded album", "portrait", [&](config::Config& c) { c.ExcludedAlbums = {excludedAlbum}; }, kImages,
       "", "in excluded album"},
      {"outside the excluded album", "landscape-o8", [&](config::Config& c) { c.ExcludedAlbums = {excludedAlbum}; },
       kImages, "", nullptr},
      {"shows an excluded person", "two-people", [&](config::Config& c) { c.ExcludedPeople = {alice}; }, kImages,
       "", "excluded person"},
      {"shows someone else", "landscape-o6", [&](config::Config& c) { c.ExcludedPeople = {alice}; }, kImages, "",
       nullptr},
      {"skip tag", "skip-tag", none, kImages, "", "tagged tavlo-skip"},
      {"skip tag in capitals", "skip-tag-upper", none, kImages, "", "tagged TAVLO-SKIP"},
      {"skip tag as a child tag", "skip-tag-child", none, kImages, "", nullptr},
      {"excluded children", "trip-2024", [](config::Config& c) { c.ExcludedTags = {"trips/*"}; }, kImages, "",
       "matches excluded trips/*"},
      {"excluded descendants", "trip-2024", [](config::Config& c) { c.ExcludedTags = {"/trips/**/"}; }, kImages, "",
       "matches excluded"},
      {"excluded tag itself", "trip-2024", [](config::Config& c) { c.ExcludedTags = {"TRIPS/2024"}; }, kImages, "",
       "matches excluded"},
      {"excluded parent only", "trip-2024", [](config::Config& c) { c.ExcludedTags = {"trips"}; }, kImages, "",
       nullptr},
      {"excluded grandchildren", "trip-2024", [](config::Config& c) { c.ExcludedTags = {"trips/2024/*"}; }, kImages,
       "", nullptr},
  };
  // The setters change the fixture's own settings, so each round starts from this copy; otherwise
  // an exclusion from one row would reject candidates in the next.
  const config::Config base = cfg;
  for (const auto& c : cases) {
    cfg = base;
    c.set(cfg);
    // The check writes into the asset, so every row takes a new one.
    Asset a = Found(c.asset);
    a.Bucket = c.bucket;
    bool passed = false;
    std::string reason = Check(a, c.allowed, c.wanted, passed);
    // The null test comes first because std::string::find must not be given a null pointer.
    if (c.reason == nullptr) {
      EXPECT_TRUE(passed) << c.name << ": rejected for " << reason;
    } else {
      EXPECT_FALSE(passed) << c.name;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": reason " << reason;
    }
  }
}

// The check also fetches details, and a candidate that passes keeps them. The slide can then use
// its orientation, albums and owner, even though no album or partner exclusion is set here.
TEST_F(CandidateChecks, LeaveTheCandidateAsTheSlideShowsIt) {
  Asset a = Found("landscape-o6");
  ASSERT_TRUE(a.Tags.empty());  // a search answer has no tags
  bool passed = false;
  Check(a, kImages, "", passed);
  ASSERT_TRUE(passed);
  EXPECT_EQ(a.ExifInfo.ImageOrientation, "PORTRAIT");
  EXPECT_TRUE(a.IsPortrait);
  EXPECT_FALSE(a.IsLandscape);  // the details' merge cleared it, and it stays clear
  ASSERT_EQ(a.AppearsIn.size(), 1u);
  EXPECT_EQ(a.AppearsIn[0].ID, immich.AlbumId("default-shared"));
  EXPECT_FALSE(a.OwnerID.empty());
}

// A failed details call does not reject a candidate by itself. The rules still run on the fields
// it already has, so an untagged asset passes and one that carries the skip tag is refused.
TEST_F(CandidateChecks, UnreachableDetailsJudgeByWhatTheSearchGave) {
  immich.Inject("getAssetInfo", doubles::Fault::Status(500, "down"));
  log::Capture logs;

  Asset clean = Found("landscape");
  EXPECT_TRUE(clean.isValidAsset("req", device, kImages, ""));

  Asset tagged = Found("landscape");
  Tag skip;
  skip.Value = "TAVLO-SKIP";
  // The tag is set by hand because the details call that would normally bring it is failing.
  tagged.Tags = immich::Tags{List<Tag>{std::vector<Tag>{skip}}};
  EXPECT_FALSE(tagged.isValidAsset("req", device, kImages, ""));
  EXPECT_TRUE(logs.Has(log::Level::Error, "Failed to get additional asset data"));
}

// This is the nine-day-old asset that last-7 rejects in the table above, so its passing shows that
// no date window was applied; the bad value is only logged.
TEST_F(CandidateChecks, AMalformedFilterDateFiltersNothing) {
  cfg.FilterDate = "yesterday";
  log::Capture logs;
  Asset a = Found("landscape-o8");
  EXPECT_TRUE(a.isValidAsset("req", device, kImages, ""));
  EXPECT_TRUE(logs.Has(log::Level::Error, "malformed filter"));
}

}  // namespace
}  // namespace tavlo::immich
