/*
 * Runs album counts, random album choice, picking an asset from an album and the liked album
 * against the Immich double. A test sets cfg, makes an Asset with Handle, calls it and then looks
 * at the chosen ID, the double's library or the requests it recorded. Album listings are cached
 * and outlive the Asset that fetched them, while what has been shown is kept per device. Tests
 * therefore flush the cache to force a new listing and take a fresh device to start without a
 * history.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "selection_fixture.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

class AlbumSelection : public SelectionTest {
 protected:
  // Returns an Asset that already carries the id of the given asset. Liking and unliking work on
  // that ID, so no selection has to run first.
  Asset Liking(const std::string& assetHandle) {
    Asset h = Handle();
    h.ID = immich.AssetId(assetHandle);
    return h;
  }
  // Takes a new snapshot and returns pointers into it. The next call replaces the snapshot, so
  // pointers from an earlier call must not be used after it. The name has to match exactly,
  // including letter case.
  std::vector<const doubles::Album*> LikedAlbums() {
    std::vector<const doubles::Album*> out;
    library = immich.Snapshot();
    for (const auto& a : library.albums) {
      if (a.name == "Tavlo Favorites") out.push_back(&a);
    }
    return out;
  }
};

// The expected numbers are worked out from the double's library instead of being written down, so
// they follow changes to its shared albums.
TEST_F(AlbumSelection, CountsEachKindOfAlbumBucket) {
  library = immich.Snapshot();
  const std::string me = immich.UserId("default");
  int64_t owned = 0, all = 0, shared = 0;
  for (const auto& a : library.albums) {
    const bool mine = a.owner_id == me;
    const bool sharedWithMe = std::any_of(a.shared_with.begin(), a.shared_with.end(),
                                          [&](const doubles::AlbumUser& u) { return u.user_id == me; });
    const auto n = static_cast<int64_t>(a.asset_ids.size());
    if (mine) owned += n;
    if (mine || sharedWithMe) all += n;
    // An own album counts as shared once it has another user. With 5 assets it then adds 5 to all
    // three sums, while a partner's album of 2 shared with this user adds 2 to all and shared but
    // not to owned. An asset in two albums counts twice.
    if ((mine && !a.shared_with.empty()) || sharedWithMe) shared += n;
  }
  struct Case {
    std::string id;
    int64_t count;
    bool favouritesOnly = false;
  };
  for (const auto& c : std::vector<Case>{
           {"all", all},
           {"owned", owned},
           {"shared", shared},
           {"favourites", 0},  // checked against the favourites count below
           {immich.AlbumId("holidays"), 5},
           {immich.AlbumId("big"), 2, true},
           {immich.AlbumId("empty"), 0},
       }) {
    // Set before Handle is called, and set on every round so that the favourites row does not
    // affect those after it.
    cfg.FilterFavorites = c.favouritesOnly;
    Asset h = Handle();
    auto count = h.AlbumImageCount(c.id, "req", device);
    ASSERT_TRUE(count) << c.id << ": " << count.error().message;
    if (c.id == "favourites") {
      // The favourites bucket is no real album, so its count must agree with the separate
      // favourites count. Both spellings of the name are accepted.
      EXPECT_EQ(*count, *h.favouriteAssetsCount("req", device));
      EXPECT_EQ(*h.AlbumImageCount("favorites", "req", device), *count);
      // Keeps the two comparisons above from passing merely because every count is zero.
      EXPECT_GT(*count, 0);
    } else {
      EXPECT_EQ(*count, c.count) << c.id;
    }
  }
}

// Excludes every own album but one, which leaves the random choice a single possible answer.
TEST_F(AlbumSelection, ARandomAlbumIsNeverAnExcludedOne) {
  library = immich.Snapshot();
  std::vector<std::string> excluded;
  std::string kept;
  for (const auto& a : library.albums) {
    // Albums of other users are passed over, because the owned bucket would not offer them anyway.
    if (a.owner_id != immich.UserId("default")) continue;
    if (a.handle == "holidays") {
      kept = a.id;
    } else {
      excluded.push_back(a.id);
    }
  }
  Asset h = Handle();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*h.RandomAlbumFromOwnedAlbums("req", device, excluded), kept);

  // With the last album excluded too, the call must fail with its own message and not return an
  // excluded album.
  excluded.push_back(kept);
  auto none = h.RandomAlbumFromOwnedAlbums("req", device, excluded);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no albums available after applying exclusions");
  EXPECT_GT(*h.AlbumImageCount("owned", "req", device), 0);  // the count subtracts no exclusion

  std::set<std::string> drawn;
  for (int i = 0; i < 30; ++i) drawn.insert(*h.RandomAlbumFromAllAlbums("req", device, {}));
  // Even with just two equally likely albums, thirty equal draws would have a chance of 2 in 2^30,
  // about one in 537 million.
  EXPECT_GT(drawn.size(), 1u);
}

TEST_F(AlbumSelection, AlbumOrderDecidesTheListingAndTheShuffle) {
  struct Case {
    const char* order;
    const char* direction;  // nullptr: none sent
  };
  const std::string big = immich.AlbumId("big");
  // The direction words are matched by letter case, so "ASC" sends no order at all, while "random"
  // is recognised in any case.
  for (const auto& c : std::vector<Case>{
           {"newest", "desc"}, {"descending", "desc"}, {"oldest", "asc"}, {"asc", "asc"}, {"ASC", nullptr},
           {"Random", nullptr}, {"random", nullptr},
       }) {
    cfg.AlbumOrder = c.order;
    immich.ClearRecord();
    cache::Flush();  // orders that send the same search share its listing
    std::vector<std::string> firstPicks;
    for (int display = 0; display < 4; ++display) {
      // A display without a history has nothing to skip, so an order that does not shuffle must
      // give all four displays the same first asset.
      device = testing::FreshDevice();
      Asset h = Handle();
      ASSERT_TRUE(h.AssetFromAlbum(big, "req", device)) << c.order;
      firstPicks.push_back(h.ID);
    }
    // The first request after the record was cleared shows what this order sends. Later displays
    // may be served from the cached listing.
    const nlohmann::json body = immich.Requests("searchAssets").at(0).Json();
    if (c.direction) {
      EXPECT_EQ(body["orderBy"]["direction"], c.direction) << c.order;
    } else {
      EXPECT_FALSE(body.contains("orderBy")) << c.order;
    }
    // Only "random" in any letter case shuffles; every other order takes the
    // listing's first usable asset.
    const bool shuffled = utils::ToLower(c.order) == "random";
    // Compares each pick with the first one. Equal picks mean the listing's order was kept,
    // different ones that it was shuffled.
    const bool allSame = std::all_of(firstPicks.begin(), firstPicks.end(),
                                     [&](const std::string& id) { return id == firstPicks[0]; });
    EXPECT_EQ(allSame, !shuffled) << c.order;
  }
}

TEST_F(AlbumSelection, NewestTakesCandidatesFromTheHeadOfTheListing) {
  cfg.AlbumOrder = "newest";
  cfg.FilterNewest = 5;
  // Newest first, the album begins with video-5000 (no videos here) and big-25 to big-22.
  const std::set<std::string> head = {"big-25", "big-24", "big-23", "big-22"};
  // Every round uses a new device, so assets shown in earlier rounds cannot push the choice
  // further down the listing.
  for (int display = 0; display < 6; ++display) {
    device = testing::FreshDevice();
    Asset h = Handle();
    ASSERT_TRUE(h.AssetFromAlbum(immich.AlbumId("big"), "req", device));
    EXPECT_TRUE(head.count(HandleOf(h.ID))) << HandleOf(h.ID);
  }
}

// The album has exactly five usable assets, and one device asks five times. insert reports false
// for an id that is already there, which would be a repeat.
TEST_F(AlbumSelection, EachUsableAssetIsShownOnceBeforeTheAlbumIsListedAgain) {
  const std::string holidays = immich.AlbumId("holidays");
  std::set<std::string> shown;
  for (int slide = 0; slide < 5; ++slide) {
    Asset h = Handle();
    ASSERT_TRUE(h.AssetFromAlbum(holidays, "req", device));
    EXPECT_TRUE(shown.insert(h.ID).second) << HandleOf(h.ID) << " came twice";
  }
  // The sixth request finds every asset used up. It must start over with one of the five instead
  // of failing.
  Asset again = Handle();
  ASSERT_TRUE(again.AssetFromAlbum(holidays, "req", device));
  EXPECT_TRUE(shown.count(again.ID));
}

// The newest N of an album stay the newest N while the listing lives: shown
// assets do not make room for older ones.
TEST_F(AlbumSelection, NewestStaysWithTheNewestSlideAfterSlide) {
  cfg.AlbumOrder = "newest";
  // Three means three assets that can be shown. The newer video-5000 does not take one of the
  // places, since big-23 must appear as well.
  cfg.FilterNewest = 3;
  const std::set<std::string> newest = {"big-25", "big-24", "big-23"};
  std::set<std::string> shown;
  // Eight slides over three assets go past the end twice, so the limit must also hold when the
  // assets start to repeat.
  for (int slide = 0; slide < 8; ++slide) {
    Asset h = Handle();
    ASSERT_TRUE(h.AssetFromAlbum(immich.AlbumId("big"), "req", device)) << slide;
    EXPECT_TRUE(newest.count(HandleOf(h.ID))) << "slide " << slide << ": " << HandleOf(h.ID);
    shown.insert(HandleOf(h.ID));
  }
  EXPECT_EQ(shown, newest) << "each of the newest is shown";
}

// Displays showing one album share its listing, listed once, and each sees
// every asset once before any comes again.
TEST_F(AlbumSelection, DisplaysShareTheListingAndEachSeesEveryAssetOnce) {
  const std::string holidays = immich.AlbumId("holidays");
  const std::vector<std::string> displays = {testing::FreshDevice(), testing::FreshDevice(), testing::FreshDevice()};
  std::map<std::string, std::set<std::string>> shown;
  for (int slide = 0; slide < 5; ++slide) {
    // The displays take turns on every slide, so the shared listing is in use by all three at
    // once. What one display has seen must not be taken away from the others.
    for (const auto& d : displays) {
      Asset h = Handle();
      ASSERT_TRUE(h.AssetFromAlbum(holidays, "req", d));
      EXPECT_TRUE(shown[d].insert(h.ID).second) << HandleOf(h.ID) << " came twice to " << d;
    }
  }
  // All 15 picks, five slides on three displays, come from a single search.
  EXPECT_EQ(immich.Count("searchAssets"), 1);
}

TEST_F(AlbumSelection, ASelectedUserNamesTheBucket) {
  Asset h = Handle();
  // Splits "id@anna" into the bare id and the user, and makes the Asset act for anna from here on.
  // The album is then asked for by its bare id.
  auto [id, user] = h.ApplyUserFromAssetID(immich.AlbumId("anna-album") + "@anna");
  ASSERT_EQ(user, "anna");
  ASSERT_TRUE(h.AssetFromAlbum(id, "req", device));
  // The bucket gets the user added again, so that a later request for the same bucket can find the
  // right user.
  EXPECT_EQ(h.BucketID, id + "@anna");
  EXPECT_EQ(HandleOf(h.ID), "anna-1");  // anna-2 is a video
}

// Follows the liked album through its life: the first like creates it, the second finds it by
// name, and unliking takes out one asset and leaves the album in place.
TEST_F(AlbumSelection, TheLikedAlbumIsCreatedOnceAndThenReused) {
  ASSERT_TRUE(LikedAlbums().empty());  // "tavlo favorites" in small letters is another album
  Asset first = Liking("landscape");
  ASSERT_TRUE(first.AddToTavloLikedAlbum("req", device));
  Asset second = Liking("portrait");
  ASSERT_TRUE(second.AddToTavloLikedAlbum("req", device));

  EXPECT_EQ(immich.Count("createAlbum"), 1);
  EXPECT_EQ(immich.Requests("createAlbum")[0].Json()["description"], "Album for liked assets from Tavlo");
  auto liked = LikedAlbums();
  // Must be an ASSERT, since the next check reads the first element.
  ASSERT_EQ(liked.size(), 1u);
  EXPECT_EQ(liked[0]->asset_ids,
            (std::vector<std::string>{immich.AssetId("landscape"), immich.AssetId("portrait")}));

  // Liking again is no failure: the asset is in the album already.
  Asset twice = Liking("landscape");
  EXPECT_TRUE(twice.AddToTavloLikedAlbum("req", device));

  ASSERT_TRUE(first.RemoveFromTavloLikedAlbum("req", device));
  // A new snapshot is needed here, because the one behind liked was taken before the removal.
  EXPECT_EQ(LikedAlbums()[0]->asset_ids, (std::vector<std::string>{immich.AssetId("portrait")}));
}

// A listing that failed says nothing about whether the album exists. Taking it for an empty one
// would create a second liked album.
TEST_F(AlbumSelection, AFailedListingCreatesNoAlbum) {
  struct Case {
    const char* name;
    doubles::Fault fault;
  };
  for (const auto& c : std::vector<Case>{
           {"server error", doubles::Fault::Status(500, "database is restarting")},
           {"unreadable answer", doubles::Fault::Raw(200, "<html>proxy error</html>", "text/html")},
       }) {
    // Faults and recorded requests would otherwise carry over from the previous case and spoil the
    // counts of zero.
    immich.ClearFaults();
    immich.ClearRecord();
    immich.Inject("getAllAlbums", c.fault);
    Asset h = Liking("landscape");
    auto st = h.AddToTavloLikedAlbum("req", device);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message.find("fetch albums"), std::string::npos) << st.error().message;
    EXPECT_EQ(immich.Count("createAlbum"), 0) << c.name;
    EXPECT_EQ(immich.Count("addAssetsToAlbum"), 0) << c.name;
  }
  EXPECT_TRUE(LikedAlbums().empty());
}

// Immich's answer when it refuses the asset: still 200, the reason per asset.
doubles::Fault refused(const std::string& assetID) {
  return doubles::Fault::Raw(
      200, nlohmann::json::array({{{"id", assetID}, {"success", false}, {"error", "no_permission"}}}).dump());
}

TEST_F(AlbumSelection, ARefusedAssetFailsTheLikeWithImmichsReason) {
  Asset h = Liking("landscape");
  // The fault replaces only the adding of the asset. Listing and creating the album still work, so
  // the first like leaves an empty liked album behind.
  immich.Inject("addAssetsToAlbum", refused(h.ID));
  auto st = h.AddToTavloLikedAlbum("req", device);
  // The answer has status 200, so the failure can be found only by reading the result for each
  // asset.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "adding asset to album: no_permission");

  immich.ClearFaults();
  Asset other = Liking("portrait");
  ASSERT_TRUE(other.AddToTavloLikedAlbum("req", device));  // the liked album exists now
  // This asset was never liked. Removing it counts as done, because the wanted state is already
  // there.
  Asset never = Liking("square");
  auto removed = never.RemoveFromTavloLikedAlbum("req", device);
  EXPECT_TRUE(removed) << "an asset that is not in the album is unliked already: " << removed.error().message;
  // The request is sent all the same, with just this asset's id. The server decides whether the
  // asset was in the album.
  EXPECT_EQ(immich.Requests("removeAssetFromAlbum").back().Json()["ids"], nlohmann::json::array({never.ID}));

  immich.Inject("removeAssetFromAlbum", refused(other.ID));
  auto kept = other.RemoveFromTavloLikedAlbum("req", device);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "removing asset from album: no_permission");
  // The refused removal has changed nothing. Only portrait is in the album, as the like of
  // landscape was refused earlier.
  EXPECT_EQ(LikedAlbums()[0]->asset_ids, (std::vector<std::string>{other.ID}));
}

// Unliking looks for the album but must not create it. The two errors tell a user who has albums
// but no liked one from a user who has none.
TEST_F(AlbumSelection, UnlikingWithoutALikedAlbumCreatesNone) {
  Asset h = Liking("landscape");
  auto st = h.RemoveFromTavloLikedAlbum("req", device);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "get tavlo liked album: tavlo liked album not found");

  cfg.ImmichAPIKey = immich.Key("carl");  // a user without albums
  // The key is held in two places for the default user, and both are changed so that carl's
  // library is the one asked.
  cfg.ImmichUsersAPIKeys["default"] = cfg.ImmichAPIKey;
  Asset carl = Liking("carl-1");
  auto none = carl.RemoveFromTavloLikedAlbum("req", device);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "get tavlo liked album: no albums found");
  // Covers both attempts, since the record is not cleared between them.
  EXPECT_EQ(immich.Count("createAlbum"), 0);
}

}  // namespace
}  // namespace tavlo::immich
