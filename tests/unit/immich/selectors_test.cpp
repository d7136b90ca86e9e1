/*
 * Runs asset selection against the Immich double and checks both what is chosen and which requests
 * it took. Most tests are tables: each row holds a function that picks from one source, and the
 * loop gives it a new handle and then looks at the handle, the error or the recorded calls.
 * Batches of candidates outlive a handle through the cache and belong to a device, so the tests
 * change the device or clear the request record where an earlier pick would disturb the result.
 * The last tests need no double and check how raw filter text is validated and completed with
 * defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "selection_fixture.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

// Adds questions about the seed library that serve as an independent answer to what a source may
// draw. These helpers read the library member directly and do not load it, so a test has to fill
// it with a snapshot first; with an empty library the loops find nothing.
class Selectors : public SelectionTest {
 protected:
  // Faces refer to people by id, so the handle is translated first. One matching face is enough,
  // however many others the asset has.
  bool HasFace(const std::string& assetID, const std::string& personHandle) {
    const std::string person = immich.PersonId(personHandle);
    for (const auto& f : library.faces) {
      if (f.asset_id == assetID && f.person_id == person) return true;
    }
    return false;
  }
  bool InAlbum(const std::string& assetID, const std::string& albumHandle) {
    const auto& ids = library.AlbumNamed(albumHandle).asset_ids;
    return std::find(ids.begin(), ids.end(), assetID) != ids.end();
  }
  bool InAnyAlbum(const std::string& assetID) {
    for (const auto& album : library.albums) {
      if (std::find(album.asset_ids.begin(), album.asset_ids.end(), assetID) != album.asset_ids.end()) return true;
    }
    return false;
  }
  // The slash is part of the prefix so that only real descendants match: trips/2023/rome counts as
  // below trips/2023, while a tag such as trips/2023b would not.
  bool TaggedBelow(const doubles::Asset& a, const std::string& value) {
    for (const auto& id : a.tag_ids) {
      const auto* t = library.FindTag(id);
      if (t && (t->value == value || t->value.starts_with(value + "/"))) return true;
    }
    return false;
  }
  // The date is taken from the seed memory named today instead of the clock, so seed and check
  // agree on the day. Several memories may share that date; those of other users are passed over.
  bool InTodaysMemories(const std::string& assetID) {
    const std::string today = library.MemoryNamed("today").show_date;
    for (const auto& m : library.memories) {
      if (m.show_date == today && m.owner_id == immich.UserId("default") &&
          std::find(m.asset_ids.begin(), m.asset_ids.end(), assetID) != m.asset_ids.end()) {
        return true;
      }
    }
    return false;
  }
};

// Every source draws, over many seeded draws, only assets that the source and
// the request's filters allow, and names itself on the chosen asset.
TEST_F(Selectors, EachSourceDrawsOnlyWhatItAllows) {
  // Loaded before the cases run because the predicates below read the library through the helpers.
  // Seed() finds it filled and keeps using this same snapshot.
  library = immich.Snapshot();
  const std::string me = immich.UserId("default");
  const std::string bob = immich.UserId("bob");
  const std::string anna = immich.UserId("anna");
  const std::string alice = immich.PersonId("alice");
  const std::string holidays = immich.AlbumId("holidays");
  const std::string trips2023 = immich.TagId("trips/2023/rome");
  // Rome is tagged one level deeper, and picking by its parent shows that a tag search also
  // reaches the tags below. The parent's id is looked up by its full value in the snapshot.
  std::string trips2023Parent;
  for (const auto& t : library.tags) {
    if (t.value == "trips/2023") trips2023Parent = t.id;
  }

  using Pick = std::function<Status(Asset&)>;
  using Allowed = std::function<bool(const doubles::Asset&)>;
  // One row per source: set changes the configuration, pick makes the selection, and allowed
  // judges the seed asset that came out. A non-empty wanted is both the orientation requested from
  // the handle and the one expected on the result.
  struct Case {
    const char* name;
    std::function<void(config::Config&)> set;
    Pick pick;
    Allowed allowed;
    std::string bucket;
    std::string bucketID;
    const char* wanted = "";
  };
  // The baseline shared by most rows: visible in the timeline, not in the trash and an image. Rows
  // that widen or narrow this write their own condition.
  auto timelineImage = [](const doubles::Asset& a) {
    return a.visibility == "timeline" && !a.IsTrashed() && a.type == "IMAGE";
  };
  auto none = [](config::Config&) {};
  const std::vector<Case> cases = {
      {"whole library", none, [](Asset& h) { return h.RandomAsset("req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && (a.owner_id == me || a.owner_id == bob); }, "",
       "RANDOM"},
      {"whole library, portrait, videos too", [](config::Config& c) { c.ShowVideos = true; },
       [](Asset& h) { return h.RandomAsset("req", h.DeviceID, true); },
       [](const doubles::Asset& a) {
         // The type is not tested because this row switches videos on. An asset without stored
         // dimensions compares 0 with 0 and is refused.
         return a.visibility == "timeline" && a.height.value_or(0) > a.width.value_or(0);
       },
       "", "RANDOM", "PORTRAIT"},
      {"timeline of anna", none,
       [](Asset& h) {
         // The user has to be applied before the pick, since it decides whose library is searched.
         // It also becomes the bucket id, which is why this row expects anna where the plain
         // library expects RANDOM.
         h.ApplyUser("anna");
         h.Bucket = std::string(SourceTimeline);
         return h.RandomAsset("req", h.DeviceID, false);
       },
       [&](const doubles::Asset& a) { return timelineImage(a) && a.owner_id == anna; }, "TIMELINE", "anna"},
      {"raw filter of favourites",
       [](config::Config& c) { c.RawFilters = {{"rf-fav", "favourites", "", false, R"({"isFavorite":{"eq":true}})"}}; },
       [](Asset& h) { return h.RandomAssetFromRawFilter("req", h.DeviceID, "rf-fav"); },
       [&](const doubles::Asset& a) { return timelineImage(a) && a.is_favorite; }, "RAW_FILTER", "rf-fav"},
      // A false yes-no condition is sent as written, not dropped as a default.
      {"raw filter of all but favourites",
       [](config::Config& c) { c.RawFilters = {{"rf-nofav", "others", "", false, R"({"isFavorite":{"eq":false}})"}}; },
       [](Asset& h) { return h.RandomAssetFromRawFilter("req", h.DeviceID, "rf-nofav"); },
       [&](const doubles::Asset& a) { return timelineImage(a) && !a.is_favorite; }, "RAW_FILTER", "rf-nofav"},
      {"raw filter of assets in no album",
       [](config::Config& c) { c.RawFilters = {{"rf-loose", "loose", "", false, R"({"HASALBUMS":{"EQ":false}})"}}; },
       [](Asset& h) { return h.RandomAssetFromRawFilter("req", h.DeviceID, "rf-loose"); },
       [&](const doubles::Asset& a) { return timelineImage(a) && !InAnyAlbum(a.id); }, "RAW_FILTER", "rf-loose"},
      {"raw filter of videos, videos off",
       [](config::Config& c) { c.RawFilters = {{"rf-vid", "videos", "", false, R"({"type":{"in":["VIDEO"]}})"}}; },
       [](Asset& h) { return h.RandomAssetFromRawFilter("req", h.DeviceID, "rf-vid"); },
       [](const doubles::Asset& a) { return a.type == "VIDEO" && a.duration_ms.value_or(0) >= 1000; }, "RAW_FILTER",
       "rf-vid"},
      {"date range", [](config::Config& c) { c.FilterNewest = 3; },
       [](Asset& h) { return h.RandomAssetInDateRange("2024-03-01_to_2024-03-10", "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && a.handle == "portrait"; }, "DATE_RANGE_ALBUM",
       "2024-03-01_to_2024-03-10"},
      {"favourites", none, [](Asset& h) { return h.RandomAssetFromFavourites("req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && a.is_favorite; }, "ALBUM", "favourites"},
      {"five stars", none, [](Asset& h) { return h.RandomAssetWithRating("rating-5.00", "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && a.exif.rating == 5; }, "RATING", "rating-5.00"},
      {"no stars", none, [](Asset& h) { return h.RandomAssetWithRating("rating-0.00", "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && !a.exif.rating; }, "RATING", "rating-0.00"},
      {"person", none, [&](Asset& h) { return h.RandomAssetOfPerson(alice, "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && HasFace(a.id, "alice"); }, "PERSON", alice},
      {"person with everyone required",
       [&](config::Config& c) {
         // Both people must be on the picture although the pick names just alice. Ben's entry
         // carries a user suffix, so the row also covers that such an entry still counts as ben.
         c.RequireAllPeople = true;
         c.People = {alice, immich.PersonId("ben") + "@default"};
       },
       [&](Asset& h) { return h.RandomAssetOfPerson(alice, "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return HasFace(a.id, "alice") && HasFace(a.id, "ben"); }, "PERSON", alice},
      {"person through a selected user", none,
       [&](Asset& h) {
         // The user is read from the suffix of the id, while the pick gets the bare person id. The
         // bucket id is expected with the suffix, so the chosen user is not lost from it.
         h.ApplyUserFromAssetID(alice + "@default");
         return h.RandomAssetOfPerson(alice, "req", h.DeviceID, false);
       },
       [&](const doubles::Asset& a) { return HasFace(a.id, "alice"); }, "PERSON", alice + "@default"},
      {"tag", none, [&](Asset& h) { return h.RandomAssetWithTag(trips2023Parent, "req", h.DeviceID, false); },
       [&](const doubles::Asset& a) { return timelineImage(a) && TaggedBelow(a, "trips/2023"); }, "TAG",
       trips2023Parent},
      {"album", none, [&](Asset& h) { return h.AssetFromAlbum(holidays, "req", h.DeviceID); },
       [&](const doubles::Asset& a) { return timelineImage(a) && InAlbum(a.id, "holidays"); }, "ALBUM", holidays},
      {"album without alice", [&](config::Config& c) { c.ExcludedPeople = {alice}; },
       [&](Asset& h) { return h.AssetFromAlbum(holidays, "req", h.DeviceID); },
       [&](const doubles::Asset& a) { return InAlbum(a.id, "holidays") && !HasFace(a.id, "alice"); }, "ALBUM",
       holidays},
      {"album favourites only", [](config::Config& c) { c.FilterFavorites = true; },
       [&](Asset& h) { return h.AssetFromAlbum(immich.AlbumId("big"), "req", h.DeviceID); },
       [&](const doubles::Asset& a) { return InAlbum(a.id, "big") && a.is_favorite && a.type == "IMAGE"; }, "ALBUM",
       immich.AlbumId("big")},
      {"memories", none, [](Asset& h) { return h.RandomMemoryAsset("req", h.DeviceID); },
       [&](const doubles::Asset& a) { return timelineImage(a) && InTodaysMemories(a.id); }, "MEMORIES", "MEMORIES"},
  };

  // Each case starts from this copy, so a setting such as RequireAllPeople or ExcludedPeople
  // cannot leak into the next row.
  const config::Config base = cfg;
  for (const auto& c : cases) {
    cfg = base;
    c.set(cfg);
    // Handle() reads cfg and device at the moment it is called, so both must be in place before
    // the first draw. A new device also keeps leftover candidates of the previous case out of this
    // one.
    device = testing::FreshDevice();
    std::set<std::string> seen;
    // One draw could hit an allowed asset by luck, so twelve are made. Within a case they share
    // the device, which means later draws may come from a batch that is already stored.
    for (int draw = 0; draw < 12; ++draw) {
      Asset h = Handle();
      // Set before the pick because the selection reads it to reject candidates of the wrong
      // shape.
      h.RatioWanted = c.wanted;
      auto st = c.pick(h);
      ASSERT_TRUE(st) << c.name << ", draw " << draw << ": " << st.error().message;
      const doubles::Asset& found = Seed(h.ID);
      EXPECT_TRUE(c.allowed(found)) << c.name << " drew " << found.handle;
      EXPECT_EQ(h.Bucket, c.bucket) << c.name;
      EXPECT_EQ(h.BucketID, c.bucketID) << c.name;
      if (*c.wanted) {
        EXPECT_EQ(h.ExifInfo.ImageOrientation, c.wanted) << c.name << " drew " << found.handle;
      }
      seen.insert(found.handle);
    }
    EXPECT_GT(seen.size(), 0u) << c.name;
  }
}

// Zero stars must reach Immich as a null rating in the counting search as well as in the random
// one. A literal 0 would ask for something else, since unrated seed assets have no rating at all.
TEST_F(Selectors, NoStarsAskImmichForUnratedAssets) {
  Asset h = Handle();
  ASSERT_TRUE(h.AssetsWithRatingCount("req", device, 0));
  ASSERT_TRUE(h.RandomAssetWithRating("rating-0.00", "req", device, false));
  // The record must hold exactly one request per route before its first element is read. The count
  // is asked for again further down, after these checks, so that call cannot upset them.
  ASSERT_EQ(immich.Count("searchAssets"), 1);
  ASSERT_EQ(immich.Count("searchRandom"), 1);
  for (const auto& r : {immich.Requests("searchAssets")[0], immich.Requests("searchRandom")[0]}) {
    EXPECT_EQ(r.Json()["filter"]["rating"], nlohmann::json::parse(R"({"eq":null})")) << r.path;
  }
  // The user's own unrated timeline pictures and those of the partner who shares them.
  int64_t unrated = 0;
  for (const auto& a : immich.Snapshot().assets) {
    const bool mine = a.owner_id == immich.UserId("default") || a.owner_id == immich.UserId("bob");
    // The whole condition is one bool, added as 0 or 1. It repeats the default timeline rules on
    // the seed, giving a number that does not come from the search being tested.
    unrated += mine && a.visibility == "timeline" && !a.IsTrashed() && a.type == "IMAGE" && !a.exif.rating;
  }
  EXPECT_EQ(*h.AssetsWithRatingCount("req", device, 0), unrated);
}

// A batch without a usable candidate is replaced by a new search, and the third failure ends the
// selection with an error naming the source. For ratings, rating-5.00 appears in the message as
// 5.00; people, tags and albums appear by id.
TEST_F(Selectors, ThreeFruitlessBatchesEndAfterThreeSearches) {
  cfg.Blacklist = AllAssetIDs();  // every candidate fails its check
  const std::string alice = immich.PersonId("alice");
  const std::string holidays = immich.AlbumId("holidays");
  const std::string tag = immich.TagId("trips/2023/rome");
  cfg.RawFilters = {{"rf", "all", "", false, "{}"}};
  struct Case {
    const char* name;
    std::function<Status(Asset&)> pick;
    const char* route;
    std::string error;
    int searches = 3;
  };
  for (const auto& c : std::vector<Case>{
           {"whole library", [](Asset& h) { return h.RandomAsset("req", h.DeviceID, false); }, "searchRandom",
            "no assets found for random. Max retries reached"},
           {"raw filter", [](Asset& h) { return h.RandomAssetFromRawFilter("req", h.DeviceID, "rf"); },
            "searchRandom", "no assets found using your raw filter. Max retries reached"},
           {"date range", [](Asset& h) { return h.RandomAssetInDateRange("last-9", "req", h.DeviceID, false); },
            "searchRandom", "no assets found for 'last-9'. Max retries reached"},
           {"favourites", [](Asset& h) { return h.RandomAssetFromFavourites("req", h.DeviceID, false); },
            "searchRandom", "no assets found for favourites. Max retries reached"},
           {"rating", [](Asset& h) { return h.RandomAssetWithRating("rating-5.00", "req", h.DeviceID, false); },
            "searchRandom", "no assets found with rating '5.00'. Max retries reached"},
           {"person", [&](Asset& h) { return h.RandomAssetOfPerson(alice, "req", h.DeviceID, false); },
            "searchRandom", "no assets found for person '" + alice + "'. Max retries reached"},
           {"tag", [&](Asset& h) { return h.RandomAssetWithTag(tag, "req", h.DeviceID, false); }, "searchRandom",
            "no assets found for '" + tag + "'. Max retries reached"},
           // The album is listed anew on every try, but its single page is an
           // answer of the API cache of its own.
           {"album", [&](Asset& h) { return h.AssetFromAlbum(holidays, "req", h.DeviceID); }, "searchAssets",
            "no assets found for '" + holidays + "'. Max retries reached", 1},
       }) {
    // Clearing the record here makes the count below belong to this row alone; several rows use
    // the same route.
    immich.ClearRecord();
    Asset h = Handle();
    auto st = c.pick(h);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.error) << c.name;
    EXPECT_EQ(immich.Count(c.route), c.searches) << c.name;
  }
}

// An error from Immich is not treated like an empty batch. Where fruitless candidates lead to
// three tries, a failed search is passed on after one request, with the server's text still in the
// message.
TEST_F(Selectors, AFailedSearchEndsTheSelectionAtOnce) {
  // The fault has no limit on its number of uses, so it also meets the second row that goes
  // through searchRandom.
  immich.Inject("searchRandom", doubles::Fault::Status(500, "search is down"));
  immich.Inject("searchAssets", doubles::Fault::Status(500, "search is down"));
  struct Case {
    const char* name;
    std::function<Status(Asset&)> pick;
    const char* route;
  };
  for (const auto& c : std::vector<Case>{
           {"whole library", [](Asset& h) { return h.RandomAsset("req", h.DeviceID, false); }, "searchRandom"},
           {"date range", [](Asset& h) { return h.RandomAssetInDateRange("today", "req", h.DeviceID, false); },
            "searchRandom"},
           {"album", [&](Asset& h) { return h.AssetFromAlbum(immich.AlbumId("holidays"), "req", h.DeviceID); },
            "searchAssets"},
       }) {
    immich.ClearRecord();
    Asset h = Handle();
    auto st = c.pick(h);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message.find("search is down"), std::string::npos) << c.name << ": " << st.error().message;
    EXPECT_EQ(immich.Count(c.route), 1) << c.name;
  }
}

TEST_F(Selectors, ABatchRemainderServesTheNextSlidesWithoutANewSearch) {
  // Three pictures fall in March 2024; one search finds them all.
  std::set<std::string> shown;
  // Every slide uses a new handle, so the remaining candidates can only come from what the cache
  // keeps between selections. Three different ids from one search show that a shown candidate is
  // taken out of the stored batch.
  for (int slide = 0; slide < 3; ++slide) {
    Asset h = Handle();
    ASSERT_TRUE(h.RandomAssetInDateRange("2024-03-01_to_2024-03-31", "req", device, false));
    shown.insert(h.ID);
  }
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(immich.Count("searchRandom"), 1);

  // The emptied batch is searched anew within the same selection.
  Asset h = Handle();
  ASSERT_TRUE(h.RandomAssetInDateRange("2024-03-01_to_2024-03-31", "req", device, false));
  EXPECT_EQ(immich.Count("searchRandom"), 2);

  // Without the cache every selection searches.
  cfg.Tavlo.Cache = false;
  immich.ClearRecord();
  for (int slide = 0; slide < 2; ++slide) {
    Asset fresh = Handle();
    ASSERT_TRUE(fresh.RandomAssetInDateRange("2024-03-01_to_2024-03-31", "req", device, false));
  }
  EXPECT_EQ(immich.Count("searchRandom"), 2);
}

// Picks of one device at the same time (the offline downloader makes several
// slides at once) each take a candidate of their own, whether the batch is
// still to be searched or already stored from an earlier slide. Slow details
// keep every pick inside its batch for a while.
TEST_F(Selectors, PicksOfOneDeviceAtOnceTakeDifferentCandidates) {
  constexpr int kPicks = 6;
  // The delay applies to all detail requests of this test. Without it one pick could finish before
  // the next thread starts, and the picks would hardly overlap.
  immich.Inject("getAssetInfo", doubles::Fault::Delay(std::chrono::milliseconds(100)));
  struct Case {
    const char* name;
    std::function<Status(Asset&)> pick;
    bool stored;  // an earlier slide has left the rest of the batch
  };
  for (const auto& c : std::vector<Case>{
           {"whole library, first search", [](Asset& h) { return h.RandomAsset("req", h.DeviceID, false); }, false},
           {"whole library, stored batch", [](Asset& h) { return h.RandomAsset("req", h.DeviceID, false); }, true},
           {"date range, stored batch",
            [](Asset& h) { return h.RandomAssetInDateRange("2020-01-01_to_2030-12-31", "req", h.DeviceID, false); },
            true},
       }) {
    device = testing::FreshDevice();
    std::set<std::string> taken;
    // The earlier slide leaves a stored batch behind, and its own asset goes into the set too.
    // With six threads that makes seven ids that must all differ.
    if (c.stored) {
      Asset first = Handle();
      ASSERT_TRUE(c.pick(first)) << c.name;
      taken.insert(first.ID);
    }
    // Both vectors get their full size before any thread starts. Each thread writes just the
    // element of its own index, so no lock is needed and no element moves while others write.
    std::vector<std::string> ids(kPicks);
    std::vector<std::string> errors(kPicks);
    std::vector<std::thread> picks;
    for (int i = 0; i < kPicks; ++i) {
      // The index is captured by value because the loop changes it while threads run. The rest is
      // captured by reference, which holds because the threads are joined within the same pass of
      // the loop.
      picks.emplace_back([&, i] {
        Asset h = Handle();
        auto st = c.pick(h);
        if (st) ids[i] = h.ID;
        if (!st) errors[i] = st.error().message;
      });
    }
    // Results are read after the last join. The seed lookup in the failure text also belongs here,
    // as it may fill the shared library without a lock.
    for (auto& t : picks) t.join();
    for (int i = 0; i < kPicks; ++i) {
      ASSERT_FALSE(ids[i].empty()) << c.name << ": " << errors[i];
      EXPECT_TRUE(taken.insert(ids[i]).second) << c.name << ": " << HandleOf(ids[i]) << " taken twice";
    }
  }
}

// A pick that waits for another pick of its device to finish with the batch
// waits no longer than its own context allows.
TEST_F(Selectors, APickWaitingForItsDevicesBatchEndsWithItsDeadline) {
  // This pick stores a batch, so the two that follow compete for existing candidates and not for a
  // first search.
  Asset first = Handle();
  ASSERT_TRUE(first.RandomAsset("req", device, false));
  // Counting from here lets the wait below recognise the holder's request, whatever the first pick
  // has already sent.
  const int before = immich.Count("getAssetInfo");
  // The delay is used up by one request, the holder's. The later pick is therefore held back by
  // the batch alone and not by a slow answer of its own.
  immich.Inject("getAssetInfo", doubles::Fault::Delay(std::chrono::seconds(2)).Times(1));
  Status slow;
  std::string slowID;
  std::thread holder([&] {
    Asset h = Handle();
    slow = h.RandomAsset("req", device, false);
    slowID = h.ID;
  });
  // Once the double has seen the detail request, the holder is known to be inside its batch.
  // Starting the second pick earlier would leave the order of the two to chance.
  ASSERT_TRUE(immich.WaitForCount("getAssetInfo", before + 1, std::chrono::seconds(30)));

  // Built with New() and not Handle(), because it needs a context of its own. Its 200 milliseconds
  // run out well within the holder's two seconds, so the deadline is what ends the wait.
  Asset waiting = New(ctx.WithDeadline(utils::Context::Clock::now() + std::chrono::milliseconds(200)), cfg);
  waiting.DeviceID = device;
  auto st = waiting.RandomAsset("req", device, false);
  // Joined before the assertions: a failing one returns from the test, and a thread still joinable
  // at that point would end the process. The join also makes slow and slowID ready to read.
  holder.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "waiting for the candidate batch: context deadline exceeded");
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_NE(slowID, first.ID);
}

// A selection writes the chosen asset into the handle that made the request. The wanted
// orientation and the device must survive this, or the second round would choose by other rules
// than the first.
TEST_F(Selectors, ASecondSelectionOnTheSameHandleKeepsTheWantedOrientation) {
  Asset h = Handle();
  h.RatioWanted = "PORTRAIT";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(h.RandomAsset("req", device, false));
    EXPECT_TRUE(h.IsPortrait) << Seed(h.ID).handle;
    EXPECT_EQ(h.RatioWanted, "PORTRAIT");
    EXPECT_EQ(h.DeviceID, device);
  }
}

// The id is checked before anything is sent, which the final line proves for all rows together.
// rating5 has no dash to cut at, and rating-abc is no number; rating-nan is refused as well,
// although nan is a value that number parsers commonly accept.
TEST_F(Selectors, MalformedBucketIDsFailBeforeAnyCall) {
  struct Case {
    std::function<Status(Asset&)> pick;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {[](Asset& h) { return h.RandomAssetWithRating("rating5", "req", "d", false); },
            "invalid rating format (cut): rating5"},
           {[](Asset& h) { return h.RandomAssetWithRating("rating-abc", "req", "d", false); },
            "invalid rating format (parse): rating-abc"},
           {[](Asset& h) { return h.RandomAssetWithRating("rating-nan", "req", "d", false); },
            "invalid rating format (parse): rating-nan"},
           {[](Asset& h) { return h.RandomAssetInDateRange("yesterday", "req", "d", false); },
            "invalid date filter format: yesterday"},
           {[](Asset& h) { return h.RandomAssetFromRawFilter("req", "d", "missing"); }, "filter not found"},
       }) {
    Asset h = Handle();
    auto st = c.pick(h);
    ASSERT_FALSE(st) << c.error;
    EXPECT_NE(st.error().message.find(c.error), std::string::npos) << st.error().message;
  }
  EXPECT_TRUE(immich.NothingSent());
}

TEST_F(Selectors, RatingBucketsReadHalfStars) {
  Asset h = Handle();
  // The answer is fixed to one known asset, so the test does not depend on the seed holding a
  // picture with four and a half stars. Random search answers with a plain array, hence the
  // brackets.
  immich.Inject("searchRandom", doubles::Fault::Raw(200, "[" + immich.AssetJson(immich.AssetId("landscape")).dump() + "]"));
  ASSERT_TRUE(h.RandomAssetWithRating("rating-4.50", "req", device, false));
  // The bucket id keeps its written form with two decimals, while the request carries the number
  // 4.5.
  EXPECT_EQ(h.BucketID, "rating-4.50");
  EXPECT_EQ(immich.Requests("searchRandom")[0].Json()["filter"]["rating"]["eq"], 4.5);
}

// The filter names anna as its user, though the handle starts without one. The key in the request
// header shows whose library was counted, and the handle keeps that user afterwards.
TEST_F(Selectors, RawFilterCountsRunWithTheFiltersUser) {
  cfg.RawFilters = {{"rf-anna", "anna's", "anna", false, "{}"}};
  Asset h = Handle();
  auto count = h.RawFilterCount("req", device, "rf-anna");
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 2);  // anna's two pictures; her video is not a default type
  EXPECT_EQ(immich.Requests("searchAssets")[0].Header("x-api-key"), immich.Key("anna"));
  EXPECT_EQ(h.SelectedUser(), "anna");

  auto missing = h.RawFilterCount("req", device, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "filter not found");
}

TEST(RawFilter, ReportsWhereTheTextStopsBeingJSON) {
  const std::string text = R"({"isFavorite": {"eq": true}, "city": {"eq": "Lisbon"} "make": {"eq": "Canon"}})";
  log::Capture logs;
  // Both validators are run on the same bad text. The lower-case one hands back the filter or an
  // error, and the other is used as a yes or no.
  auto filter = validateRawFilter(text);
  ASSERT_FALSE(filter);
  EXPECT_FALSE(ValidateRawFilter(text));
  // The entries are copied into a local so that the iterator and its end belong to one container.
  auto entries = logs.Entries();
  auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.message == "RawFilter"; });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->Get("offset"), "60");  // bytes read, up to the quote that should have been a comma
  // The excerpt is 40 bytes long and runs from byte 30 to byte 70, that is 30 before the offset of
  // 60 and 10 after it. It is cut by position, so it can begin inside a quoted name.
  EXPECT_EQ(it->Get("near"), R"(city": {"eq": "Lisbon"} "make": {"eq": ")");

  // This text is shorter than the excerpt may be, so the cut stops at both ends and the whole text
  // is logged.
  const std::string early = R"({"a" 1})";
  log::Capture more;
  EXPECT_FALSE(validateRawFilter(early));
  EXPECT_EQ(more.Entries().front().Get("near"), early);

  // Here the JSON is well formed but a text stands where a yes or no is needed. There is no place
  // in the text to point at, so the offset is empty and the entry carries the error instead.
  log::Capture typed;
  auto wrong = validateRawFilter(R"({"isFavorite": {"eq": "yes"}})");
  ASSERT_FALSE(wrong);
  ASSERT_EQ(typed.Entries().size(), 1u);
  EXPECT_EQ(typed.Entries()[0].message, "RawFilter");
  EXPECT_EQ(typed.Entries()[0].Get("offset"), "");
  EXPECT_NE(typed.Entries()[0].Get("err"), "");

  auto ok = validateRawFilter(R"({"isFavorite": {"eq": true}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Encode(*ok), R"({"isFavorite":{"eq":true},"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]}})");
}

// Values that look like defaults, such as false or a rating of at least 0, are conditions too and
// must be kept. Conditions nested under or are held to the same rule.
TEST(RawFilter, MembersAreSentAsWritten) {
  struct Case {
    const char* text;
    const char* filter;
  };
  // Filters are compared as text, so the order of members is part of the expectation: isFavorite
  // with false follows visibility here, while with true it comes first in the test above.
  for (const auto& c : std::vector<Case>{
           {R"({"isFavorite":{"eq":false}})",
            R"({"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]},"isFavorite":{"eq":false}})"},
           // Names in any letter case become Immich's own.
           {R"({"HasAlbums":{"EQ":false},"rating":{"gte":0}})",
            R"({"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]},"hasAlbums":{"eq":false},"rating":{"gte":0}})"},
           {R"({"or":[{"isMotion":{"eq":false}},{"isFavorite":{"eq":true}}]})",
            R"({"or":[{"isMotion":{"eq":false}},{"isFavorite":{"eq":true}}],"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]}})"},
           // What Immich does not know is not sent; nulls stay the defaults.
           {R"({"colour":"red","isFavorite":null})", R"({"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]}})"},
       }) {
    auto filter = validateRawFilter(c.text);
    ASSERT_TRUE(filter) << c.text << ": " << filter.error().message;
    EXPECT_EQ(Encode(*filter), c.filter) << c.text;
  }
}

// The defaults are merged per operator and not per member. A given in list replaces the default
// one, whereas notIn is added beside it, so excluding VIDEO still leaves IMAGE in place. An empty
// object yields the defaults alone.
TEST(RawFilter, IsReadOnTopOfTimelineImages) {
  struct Case {
    const char* text;
    const char* filter;
  };
  for (const auto& c : std::vector<Case>{
           {"{}", R"({"type":{"in":["IMAGE"]},"visibility":{"in":["timeline"]}})"},
           {R"({"type":{"in":["VIDEO"]}})", R"({"type":{"in":["VIDEO"]},"visibility":{"in":["timeline"]}})"},
           {R"({"type":{"notIn":["VIDEO"]}})",
            R"({"type":{"in":["IMAGE"],"notIn":["VIDEO"]},"visibility":{"in":["timeline"]}})"},
           {R"({"visibility":{"in":["archive","timeline"]}})",
            R"({"type":{"in":["IMAGE"]},"visibility":{"in":["archive","timeline"]}})"},
       }) {
    auto filter = validateRawFilter(c.text);
    ASSERT_TRUE(filter) << c.text << ": " << filter.error().message;
    EXPECT_EQ(Encode(*filter), c.filter) << c.text;
  }
}

}  // namespace
}  // namespace tavlo::immich
