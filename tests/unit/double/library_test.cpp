// The sample library as the API shows it: ids, dates relative to today,
// people pages, album listings, faces, tags, memories and statistics.
#include <gtest/gtest.h>

#include <ctime>

#include "double/checks.hpp"
#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using Set = std::set<std::string>;
using testing::Http;

class Seed : public testing::DoubleTest {
 protected:
  Set AlbumNames(const json& albums) {
    Set out;
    // The handle is copied into the set within the same statement as the lookup, so no pointer
    // into the snapshot outlives it. The album must exist, because the result of the lookup is
    // dereferenced directly.
    for (const auto& a : albums) out.insert(immich.Snapshot().FindAlbum(a["id"])->handle);
    return out;
  }
};

TEST_F(Seed, EveryIdIsAUniqueVersion4Uuid) {
  Library lib = immich.Snapshot();
  std::vector<std::string> ids;
  // Each user contributes two ids, its own and that of its cluster group.
  for (const auto& u : lib.users) ids.insert(ids.end(), {u.id, u.cluster_group_id});
  for (const auto& a : lib.assets) ids.push_back(a.id);
  for (const auto& f : lib.faces) ids.push_back(f.id);
  for (const auto& p : lib.people) ids.push_back(p.id);
  for (const auto& a : lib.albums) ids.push_back(a.id);
  for (const auto& t : lib.tags) ids.push_back(t.id);
  for (const auto& m : lib.memories) ids.push_back(m.id);
  for (const auto& id : ids) EXPECT_TRUE(IsUuidV4(id)) << id;
  // A set drops duplicates, so equal sizes prove that no id occurs twice, not even between
  // different kinds such as a face and a tag.
  EXPECT_EQ(Set(ids.begin(), ids.end()).size(), ids.size());

  // Neither double is started: asset ids can be asked for before that. Two doubles with default
  // options agree on them, while another seed gives different ones, so tests may rely on ids
  // staying the same between runs.
  ImmichDouble same, other(Options{.seed = 7});
  EXPECT_EQ(same.AssetId("portrait"), immich.AssetId("portrait"));
  EXPECT_NE(other.AssetId("portrait"), immich.AssetId("portrait"));
}

TEST(SeedDates, FollowTheInjectedToday) {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 5 is June. The -1 lets mktime work out daylight
  // saving itself; a fixed value could shift the hour. The result is 09:00 local time on
  // 2025-06-15.
  tm.tm_year = 2025 - 1900, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 9, tm.tm_isdst = -1;
  Options o;
  o.now = std::chrono::system_clock::from_time_t(mktime(&tm));
  ImmichDouble immich(o);
  ASSERT_TRUE(immich.Start());
  Http http(immich);
  struct Case {
    const char* asset;
    const char* day;
  };
  // The expected days are counted back from the injected today: landscape-o6 lies 7 days before
  // it, landscape-o8 9 days, and png, gif-static and gif-animated fall on the same day 1, 2 and 5
  // years earlier. The portrait keeps a date that matches no anniversary.
  for (const auto& c : std::vector<Case>{{"landscape", "2025-06-15"},
                                         {"landscape-o6", "2025-06-08"},
                                         {"landscape-o8", "2025-06-06"},
                                         {"png", "2024-06-15"},
                                         {"gif-static", "2023-06-15"},
                                         {"gif-animated", "2020-06-15"},
                                         {"webp", "2023-06-16"},
                                         {"portrait", "2024-03-05"}}) {
    // The first ten characters of the timestamp are its date, YYYY-MM-DD, which leaves the time of
    // day out of the comparison.
    std::string local = http.Get("/api/assets/" + immich.AssetId(c.asset)).Json()["localDateTime"];
    EXPECT_EQ(local.substr(0, 10), c.day) << c.asset;
  }
  struct Day {
    const char* day;
    Set memories;
  };
  // Each memory is expected on one day of the four, and the day after today has none, so a filter
  // that ignored its date would fail on each row.
  for (const auto& d : std::vector<Day>{{"2025-06-15", {"today", "today-5y", "today-birthday", "today-unusable"}},
                                        {"2025-06-14", {"yesterday"}},
                                        {"2025-06-13", {"two-days-back"}},
                                        {"2025-06-16", {}}}) {
    Set found;
    for (const auto& m : http.Get(std::string("/api/memories?for=") + d.day).Json())
      found.insert(immich.Snapshot().FindMemory(m["id"])->handle);
    EXPECT_EQ(found, d.memories) << d.day;
  }
}

TEST_F(Seed, PeopleComeInPagesWithTheHiddenLeftOut) {
  Http http(immich);
  std::vector<std::string> names;
  std::vector<bool> more;
  // Page numbers start at 1. The loop asks for exactly the pages that exist, and the flags
  // collected in it must read true, true, false.
  for (int page = 1; page <= 3; ++page) {
    json answer = http.Get("/api/people?page=" + std::to_string(page)).Json();
    // The total includes the hidden person: 11 in total less 1 hidden leaves the 10 names that the
    // three pages list together.
    EXPECT_EQ(answer["total"], 11);
    EXPECT_EQ(answer["hidden"], 1);
    more.push_back(answer["hasNextPage"]);
    for (const auto& p : answer["people"]) names.push_back(p["name"]);
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  // This has to be fatal, since front and back on an empty vector would be undefined.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "Chloe") << "favourites first";
  EXPECT_EQ(names.back(), "") << "the unnamed person last";
  EXPECT_EQ(std::count(names.begin(), names.end(), "Hidden Harry"), 0);
  // A page size of 100 fits everyone on one page, and with the hidden person let in the count
  // rises from 10 to 11.
  EXPECT_EQ(http.Get("/api/people?withHidden=true&size=100").Json()["people"].size(), 11u);
  // The same question asked with anna's key counts her people and not those of the default user.
  EXPECT_EQ(Http(immich, immich.Key("anna")).Get("/api/people").Json()["total"], 1);

  EXPECT_EQ(http.Get("/api/people/" + immich.PersonId("alice") + "/statistics").Json()["assets"], 3);
  EXPECT_EQ(http.Get("/api/people/" + immich.PersonId("nora") + "/statistics").status, 400) << "anna's person";
}

TEST_F(Seed, AlbumListingsFollowTheirSwitches) {
  Http http(immich);
  // The albums that the default user owns. The one shared by bob is missing here and is added
  // where a listing includes it.
  const Set mine = {"holidays", "big", "empty", "excluded", "tavlo-favorites-lower", "default-shared"};
  struct Case {
    std::string query;
    Set albums;
  };
  // Without a switch the listing joins owned albums and those shared with the user. isShared=false
  // gives the six owned albums less default-shared. Once assetId is given, isOwned no longer
  // counts: the portrait's albums are both owned by the user, yet they still come back with
  // isOwned=false.
  const std::vector<Case> cases = {
      {"", {"holidays", "big", "empty", "excluded", "tavlo-favorites-lower", "default-shared", "shared-by-bob"}},
      {"?isOwned=true", mine},
      {"?isOwned=false", {"shared-by-bob"}},
      {"?isShared=true", {"default-shared", "shared-by-bob"}},
      {"?isShared=false", {"holidays", "big", "empty", "excluded", "tavlo-favorites-lower"}},
      {"?assetId=" + immich.AssetId("portrait"), {"holidays", "excluded"}},
      {"?assetId=" + immich.AssetId("portrait") + "&isOwned=false", {"holidays", "excluded"}},
      {"?assetId=" + immich.AssetId("bob-1"), {"shared-by-bob"}},
      {"?name=Empty%20album", {"empty"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AlbumNames(http.Get("/api/albums" + c.query).Json()), c.albums) << c.query;

  // The isOwned=false case above expects a single album, so the first element is the one shared by
  // bob. Its user list has to start with the owner, followed by the user it is shared with.
  json shared = http.Get("/api/albums?isOwned=false").Json()[0];
  EXPECT_EQ(shared["albumUsers"][0]["role"], "owner");
  EXPECT_EQ(shared["albumUsers"][0]["user"]["id"], immich.UserId("bob"));
  EXPECT_EQ(shared["albumUsers"][1]["user"]["id"], immich.UserId("default"));
  // The unfiltered case at the top of the table already expects both albums in this listing, so
  // here they are just picked out by id, whatever their position.
  for (const auto& a : http.Get("/api/albums").Json()) {
    if (a["id"] == immich.AlbumId("big")) {
      EXPECT_EQ(a["assetCount"], 26);
    }
    if (a["id"] == immich.AlbumId("empty")) {
      EXPECT_EQ(a["assetCount"], 0);
      // An empty album has a null thumbnail but no start date key at all. The two are checked
      // differently because a client has to handle both forms of absence.
      EXPECT_TRUE(a["albumThumbnailAssetId"].is_null());
      EXPECT_FALSE(a.contains("startDate"));
    }
  }
}

TEST_F(Seed, FacesCarryTheirBoxesAndPeople) {
  Http http(immich);
  json two = http.Get("/api/faces?id=" + immich.AssetId("two-people")).Json();
  // The elements are read by index below, so a wrong count must end the test here. The order of
  // the faces matters too: Alice's comes first.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["person"]["name"], "Alice");
  // The box is compared as left, top, right and bottom, followed by the size of the picture it was
  // measured in. Here the corners (10,20) and (30,40) lie in a picture of 100 by 200, so a client
  // can scale the box to another size.
  EXPECT_EQ((std::vector<int>{two[0]["boundingBoxX1"], two[0]["boundingBoxY1"], two[0]["boundingBoxX2"],
                              two[0]["boundingBoxY2"], two[0]["imageWidth"], two[0]["imageHeight"]}),
            (std::vector<int>{10, 20, 30, 40, 100, 200}));
  EXPECT_EQ((std::vector<int>{two[1]["boundingBoxX1"], two[1]["boundingBoxY1"], two[1]["boundingBoxX2"],
                              two[1]["boundingBoxY2"]}),
            (std::vector<int>{50, 60, 70, 80}));
  json unassigned = http.Get("/api/faces?id=" + immich.AssetId("unassigned-faces")).Json();
  ASSERT_EQ(unassigned.size(), 2u);
  // A face without a person is still listed, with a null person, but it adds nobody to the people
  // in the asset's details.
  EXPECT_TRUE(unassigned[0]["person"].is_null());
  EXPECT_TRUE(http.Get("/api/assets/" + immich.AssetId("unassigned-faces")).Json()["people"].empty());
  // A box of zero size is passed on as it is, which lets clients be tried with a face that has no
  // area.
  EXPECT_EQ(http.Get("/api/faces?id=" + immich.AssetId("zero-face-box")).Json()[0]["boundingBoxX2"], 0);
  // An asset without faces gives an empty list, whereas a foreign asset is refused with 400.
  EXPECT_TRUE(http.Get("/api/faces?id=" + immich.AssetId("landscape")).Json().empty());
  EXPECT_EQ(http.Get("/api/faces?id=" + immich.AssetId("anna-1")).status, 400) << "anna's asset";
}

TEST_F(Seed, DetailsCarryTagsOwnerAndTheLivePhotosClip) {
  Http http(immich);
  json kids = http.Get("/api/assets/" + immich.AssetId("kids")).Json();
  Set values;
  // Values are gathered in a set because the order of tags is not part of the expectation. They
  // are full values: "family/kids" keeps its parent's part.
  for (const auto& t : kids["tags"]) values.insert(t["value"]);
  EXPECT_EQ(values, (Set{"family/kids", "friends+family"}));
  EXPECT_EQ(kids["owner"]["id"], immich.UserId("default"));

  json live = http.Get("/api/assets/" + immich.AssetId("live-photo")).Json();
  // The clip is reached through the id that the photo names, so this checks the link as well as
  // the clip. A hidden visibility does not prevent fetching it by its id.
  json clip = http.Get("/api/assets/" + live["livePhotoVideoId"].get<std::string>()).Json();
  EXPECT_EQ(clip["type"], "VIDEO");
  EXPECT_EQ(clip["visibility"], "hidden");

  json archived = http.Get("/api/assets/" + immich.AssetId("archived")).Json();
  EXPECT_EQ(archived["isArchived"], true);
  EXPECT_EQ(archived["visibility"], "archive");
  EXPECT_EQ(http.Get("/api/assets/" + immich.AssetId("trashed")).Json()["isTrashed"], true);
  // Unknown dimensions are null in the answer, not zero.
  EXPECT_TRUE(http.Get("/api/assets/" + immich.AssetId("no-dimensions")).Json()["exifInfo"]["exifImageWidth"].is_null());
  EXPECT_EQ(http.Get("/api/assets/" + immich.AssetId("bob-3")).status, 200) << "a partner's asset";
  EXPECT_EQ(http.Get("/api/assets/" + immich.AssetId("anna-3")).status, 400) << "someone else's asset";
}

TEST_F(Seed, TagsFormHierarchies) {
  // Keys are compared by case, so tavlo-skip and TAVLO-SKIP stay two entries. Should two tags
  // share a value, the later one would replace the earlier.
  std::map<std::string, json> by_value;
  for (const auto& t : Http(immich).Get("/api/tags").Json()) by_value[t["value"]] = t;
  for (const char* value : {"tavlo-skip", "TAVLO-SKIP", "x/tavlo-skip", "trips", "trips/2023", "trips/2023/rome",
                            "Trips/2024", "family/kids", "friends+family"})
    EXPECT_TRUE(by_value.count(value)) << value;
  EXPECT_EQ(by_value["trips/2023/rome"]["name"], "rome");
  // The loop above has checked that both values are present. That matters because looking up a
  // missing key with [] adds a null entry instead of failing.
  EXPECT_EQ(by_value["trips/2023/rome"]["parentId"], by_value["trips/2023"]["id"]);
  EXPECT_FALSE(by_value["trips"].contains("parentId"));
  EXPECT_TRUE(by_value.count(by_value["trips"]["id"].get<std::string>())) << "a tag whose value is another's id";
  EXPECT_FALSE(by_value.count("anna-tag"));
}

TEST_F(Seed, StatisticsDifferPerUser) {
  // A set of totals reaches size 4 only when no two users have the same number of assets, so a
  // client that used the wrong key can be told by the total alone.
  std::set<int> totals;
  for (const char* user : {"default", "anna", "bob", "carl"}) {
    json all = Http(immich, immich.Key(user)).Get("/api/assets/statistics").Json();
    totals.insert(all["total"].get<int>());
    EXPECT_EQ(all["total"], all["images"].get<int>() + all["videos"].get<int>());
  }
  EXPECT_EQ(totals.size(), 4u);
  Http http(immich);
  // The default user's full count exceeds the timeline count by one, and the trashed asset is
  // counted separately under its own switch.
  int all = http.Get("/api/assets/statistics").Json()["total"];
  int timeline = http.Get("/api/assets/statistics?visibility=timeline").Json()["total"];
  EXPECT_EQ(all - timeline, 1) << "the archived asset";
  EXPECT_EQ(http.Get("/api/assets/statistics?isTrashed=true").Json()["total"], 1);
}

}  // namespace
}  // namespace tavlo::doubles
