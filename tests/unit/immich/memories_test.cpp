#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "selection_fixture.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

TEST(YearsAgo, CountsWholeYearsInEachTimesOwnZone) {
  const Time now = *Time::Parse("2026-06-15T12:00:00+02:00");
  struct Case {
    const char* taken;
    int64_t years;
  };
  for (const auto& c : std::vector<Case>{
           {"2025-06-15T08:00:00Z", 1},
           {"2025-06-16T00:30:00Z", 0},
           {"2024-06-16T10:00:00Z", 1},  // tomorrow's calendar day two years ago
           {"2024-06-15T23:00:00Z", 2},
           {"2025-06-15T23:30:00-05:00", 1},
           {"2026-06-15T00:00:00Z", 0},
           {"2027-01-01T00:00:00Z", -1},
       }) {
    EXPECT_EQ(yearsAgo(*Time::Parse(c.taken), now), c.years) << c.taken;
  }
}

class MemorySelection : public SelectionTest {
 protected:
  std::string Today() { return immich.Snapshot().MemoryNamed("today").show_date; }
};

TEST_F(MemorySelection, TodaysMemoriesComeWithTheirYearTitles) {
  // An empty title: the birthday memory, which is no "on this day". two-people
  // is in both, so it may come with either.
  const std::map<std::string, std::set<std::string>> titles = {
      {"png", {"1 year ago"}},        {"gif-static", {"2 years ago"}}, {"webp", {"1 year ago"}},
      {"two-people", {"1 year ago", ""}}, {"group", {""}},
  };
  // Six slides use up the usable assets (two-people twice); the two memories
  // that cannot be shown cost at most two tries on the way.
  std::set<std::string> drawn;
  for (int slide = 0; slide < 6; ++slide) {
    Asset h = Handle();
    auto st = h.RandomMemoryAsset("req", device);
    ASSERT_TRUE(st) << st.error().message;
    const std::string handle = HandleOf(h.ID);
    auto it = titles.find(handle);
    ASSERT_NE(it, titles.end()) << handle << " is not in a usable memory of today";
    EXPECT_TRUE(it->second.count(h.MemoryTitle)) << handle << ": " << h.MemoryTitle;
    EXPECT_EQ(h.Bucket, "MEMORIES");
    EXPECT_EQ(h.BucketID, "MEMORIES");
    drawn.insert(handle);
  }
  EXPECT_EQ(drawn, (std::set<std::string>{"png", "gif-static", "webp", "two-people", "group"}));
  for (const auto& r : immich.Requests("searchMemories")) EXPECT_EQ(r.Query("for"), Today());
}

TEST_F(MemorySelection, PastMemoryDaysReachBackThatManyDays) {
  struct Case {
    int64_t days;
    size_t daysListed;
  };
  for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {3, 3}}) {
    cfg.PastMemoryDays = c.days;
    device = testing::FreshDevice();
    immich.ClearRecord();
    Asset h = Handle();
    ASSERT_TRUE(h.RandomMemoryAsset("req", device)) << c.days;
    std::set<std::string> listed;
    for (const auto& r : immich.Requests("searchMemories")) listed.insert(r.Query("for"));
    EXPECT_EQ(listed.size(), c.daysListed) << c.days;
    EXPECT_TRUE(listed.count(Today())) << c.days;
  }

  // Over enough slides, three days back shows the memories of the days before.
  std::set<std::string> drawn;
  for (int slide = 0; slide < 20; ++slide) {
    Asset h = Handle();
    ASSERT_TRUE(h.RandomMemoryAsset("req", device));
    drawn.insert(HandleOf(h.ID));
  }
  EXPECT_TRUE(drawn.count("yesterday-1y") || drawn.count("two-days-back-3y"));
}

TEST_F(MemorySelection, PastMemoryDaysAreCappedAtAYear) {
  log::Capture logs;
  Asset h = Handle();
  auto listing = h.memoriesWithPastDays("req", device, false, 400);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(immich.Count("searchMemories"), 365);
  bool warned = false;
  for (const auto& e : logs.Entries()) {
    if (e.message == "past memory days exceeds maximum, capping") {
      warned = true;
      EXPECT_EQ(e.Get("requested"), "400");
      EXPECT_EQ(e.Get("max"), "365");
    }
  }
  EXPECT_TRUE(warned);

  auto negative = h.memoriesWithPastDays("req", device, false, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message, "days must be non-negative, got -1");
}

TEST_F(MemorySelection, TheCountDoesNotShrinkAsAssetsAreShown) {
  Asset h = Handle();
  const int64_t before = h.MemoriesAssetsCount("req", device);
  EXPECT_EQ(before, 9);  // today: four, one, two (the birthday) and two that no check lets through
  for (int slide = 0; slide < 3; ++slide) {
    Asset s = Handle();
    ASSERT_TRUE(s.RandomMemoryAsset("req", device));
  }
  EXPECT_EQ(h.MemoriesAssetsCount("req", device), before);

  // The slide's asset still counts as a memory for the history.
  Asset shown = Handle();
  ASSERT_TRUE(shown.RandomMemoryAsset("req", device));
  MemoryMatch match = shown.IsMemory();
  EXPECT_TRUE(match.found);
  EXPECT_EQ(match.memory.Assets.at(match.position).ID, shown.ID);
}

TEST_F(MemorySelection, MemoriesWithNothingToShowAreDroppedUntilNoneIsLeft) {
  cfg.Blacklist = AllAssetIDs();
  Asset h = Handle();
  auto st = h.RandomMemoryAsset("req", device);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no assets found for memories after 3 retries");

  // Each try dropped the memory it drew: one of today's four is left.
  const std::string url = immich.BaseURL() + "/api/memories?for=" + Today();
  auto stored = cache::Get(cache::APICacheKey(url, device, "")).As<cache::Bytes>();
  ASSERT_TRUE(stored);
  MemoriesResponse left;
  ASSERT_TRUE(Decode(*stored, left));
  EXPECT_EQ(left.size(), 1u);
}

}  // namespace
}  // namespace tavlo::immich
