// The two searches: the filter as Immich evaluates it, the parts of the
// answer that the flags ask for, paging by cursor and repeatable randomness.
#include <gtest/gtest.h>

#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using Set = std::set<std::string>;
using testing::Http;

// Each test talks to the double over HTTP and compares handles, the short names of the double's
// assets, rather than ids, so a failed comparison can be read directly.
class Search : public testing::DoubleTest {
 protected:
  // Sends one metadata search and returns the handles as a set, so order and repeats play no part.
  // It follows no cursor: the result is complete only while the matches fit in one page of 1000,
  // and other tests here take its size as that of the whole library.
  Set Metadata(const json& filter, const std::string& key = "double-default-key") {
    json answer = Http(immich, key).Post("/api/search/metadata", {{"filter", filter}, {"size", 1000}}).Json();
    return Handles(answer["assets"]["items"]);
  }
};

TEST_F(Search, TheFilterFindsWhatImmichWould) {
  // The bounds carry an offset and nine fraction digits. In UTC they run from 2024-02-29T23:00:00
  // to 2024-03-10T22:59:59.999999999, so dropping the offset would move both ends by an hour.
  const std::string from = "2024-03-01T00:00:00+01:00", to = "2024-03-10T23:59:59.999999999+01:00";
  struct Case {
    const char* what;
    json filter;
    Set expected;
  };
  // Every expected set is the complete answer, so an asset added to the double's library must also
  // be added to each row it matches. Members side by side in one filter must all hold: the last
  // row asks for a Canon and for no city, and finds nothing.
  const std::vector<Case> cases = {
      {"videos", {{"type", {{"in", {"VIDEO"}}}}}, {"video-999", "video-1000", "video-5000", "video-5001"}},
      {"hidden and locked only when asked",
       {{"visibility", {{"in", {"hidden", "locked"}}}}},
       {"hidden", "locked", "live-motion", "memory-hidden", "memory-locked"}},
      {"the trash only when asked", {{"trashedAt", {{"ne", nullptr}}}}, {"trashed"}},
      {"favourites", {{"isFavorite", {{"eq", true}}}},
       {"landscape", "two-people", "group", "archived", "video-5000", "big-03", "big-07"}},
      {"five stars", {{"rating", {{"eq", 5}}}}, {"landscape", "square"}},
      {"unrated in an album",
       {{"rating", {{"eq", nullptr}}}, {"albumIds", {{"any", {immich.AlbumId("holidays")}}}}},
       {"two-people", "trip-rome"}},
      {"an album", {{"albumIds", {{"any", {immich.AlbumId("holidays")}}}}},
       {"landscape", "portrait", "square", "two-people", "trip-rome"}},
      {"an album another user shares", {{"albumIds", {{"any", {immich.AlbumId("shared-by-bob")}}}}}, {"bob-1", "bob-2"}},
      {"in both albums", {{"albumIds", {{"all", {immich.AlbumId("holidays"), immich.AlbumId("excluded")}}}}}, {"portrait"}},
      {"two people together", {{"personIds", {{"all", {immich.PersonId("alice"), immich.PersonId("ben")}}}}},
       {"two-people", "big-10"}},
      {"one person", {{"personIds", {{"any", {immich.PersonId("emma")}}}}}, {"group", "portrait"}},
      {"a tag finds its descendants", {{"tagIds", {{"all", {immich.TagId("trips")}}}}}, {"trip-rome", "big-04"}},
      {"either skip tag",
       {{"tagIds", {{"any", {immich.TagId("tavlo-skip"), immich.TagId("tavlo-skip-upper")}}}}},
       {"skip-tag", "skip-tag-upper"}},
      {"a fixed range with offsets and nanoseconds", {{"takenAt", {{"gte", from}, {"lte", to}}}}, {"portrait"}},
      {"either branch of or",
       {{"or", {{{"city", {{"eq", "Lisbon"}}}}, {{"make", {{"eq", "Apple"}}}}}}},
       {"landscape", "landscape-o6", "landscape-o8", "heic"}},
      {"a file name pattern without regard to case", {{"originalFileName", {{"like", "%-O6.JPG"}}}}, {"landscape-o6"}},
      {"live photos", {{"isMotion", {{"eq", true}}}}, {"live-photo"}},
      {"without people in an album",
       {{"hasPeople", {{"eq", false}}}, {"albumIds", {{"any", {immich.AlbumId("holidays")}}}}},
       {"landscape", "square", "trip-rome"}},
      {"one id", {{"id", {{"eq", immich.AssetId("kids")}}}}, {"kids"}},
      {"a null field meets only null", {{"make", {{"eq", "Canon"}}}, {"city", {{"eq", nullptr}}}}, {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and c.what names the
  // row that failed.
  for (const auto& c : cases) EXPECT_EQ(Metadata(c.filter), c.expected) << c.what;
}

// An empty filter is not the whole store: hidden, locked and trashed assets and the motion part of
// a live photo stay out, while archived ones are in. The default user also sees bob-3, but nothing
// of anna or carl.
TEST_F(Search, EachUserSearchesTheirOwnLibraryAndTheirPartners) {
  EXPECT_EQ(Metadata(json::object(), immich.Key("anna")), (Set{"anna-1", "anna-2", "anna-3"}));
  Set mine = Metadata(json::object());
  for (const char* seen : {"landscape", "archived", "bob-3", "big-25"}) EXPECT_TRUE(mine.count(seen)) << seen;
  for (const char* unseen : {"anna-1", "carl-1", "hidden", "locked", "trashed", "live-motion"})
    EXPECT_FALSE(mine.count(unseen)) << unseen;
}

TEST_F(Search, AnswersCarryExifAndPeopleOnlyWhenAsked) {
  Http http(immich);
  json filter{{"id", {{"eq", immich.AssetId("two-people")}}}};
  // Both flags are switched together, so one round expects neither part and the other expects
  // both.
  for (bool flags : {false, true}) {
    json body{{"filter", filter}, {"withExif", flags}, {"withPeople", flags}};
    for (const char* route : {"/api/search/random", "/api/search/metadata"}) {
      json answer = http.Post(route, body).Json();
      // The random search answers with a bare array, the metadata search wraps its items in
      // "assets". This line reduces both to the first asset so that the same checks serve both
      // routes.
      json asset = answer.is_array() ? answer[0] : answer["assets"]["items"][0];
      EXPECT_EQ(asset.contains("exifInfo"), flags) << route;
      EXPECT_EQ(asset.contains("people"), flags) << route;
      EXPECT_FALSE(asset.contains("tags")) << route << ": searches never carry tags";
      if (flags) {
        EXPECT_EQ(asset["people"].size(), 2u);
      }
    }
  }
}

// Walks the whole library in pages of seven, once in each direction, and then checks that the
// pages together hold every asset once and in order.
TEST_F(Search, MetadataPagesFollowTheCursorToTheEnd) {
  Http http(immich);
  Set everything = Metadata(json::object());
  for (const char* direction : {"desc", "asc"}) {
    json body{{"size", 7}, {"orderBy", {{"direction", direction}}}};
    std::vector<std::string> ids;
    std::vector<std::string> times;
    int pages = 0;
    for (;; ++pages) {
      // Ends the loop if the cursor never becomes null. Fifty pages of seven leave room for 350
      // assets.
      ASSERT_LT(pages, 50);
      json assets = http.Post("/api/search/metadata", body).Json()["assets"];
      // The total is the number of matches over all pages, whereas the count below it covers this
      // page alone.
      EXPECT_EQ(assets["total"], everything.size());
      EXPECT_EQ(assets["count"], assets["items"].size());
      for (const auto& a : assets["items"]) {
        ids.push_back(a["id"]);
        times.push_back(a["fileCreatedAt"]);
      }
      // The check for a full page comes after this break because only the last page may be short.
      if (assets["nextCursor"].is_null()) break;
      EXPECT_EQ(assets["items"].size(), 7u);
      // Only the cursor changes between requests. Size and order stay in the body, since a cursor
      // is tied to the search that gave it.
      body["cursor"] = assets["nextCursor"];
    }
    // The break skips the last ++pages, hence the + 1. The division rounds up: 15 assets need (15
    // + 6) / 7 = 3 pages, and 14 need 2, so a full last page must not be followed by an empty one.
    EXPECT_EQ(pages + 1, static_cast<int>((everything.size() + 6) / 7)) << direction;
    EXPECT_EQ(Set(ids.begin(), ids.end()).size(), ids.size()) << "no asset twice";
    EXPECT_EQ(ids.size(), everything.size());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end(),
                               [&](const std::string& a, const std::string& b) {
                                 // The comparison is strict, so assets with equal times may come
                                 // in either order. Comparing as text gives the order in time as
                                 // long as all the times are written in the same form.
                                 return std::string(direction) == "asc" ? a < b : a > b;
                               }))
        << direction;
  }
}

// A cursor is refused with 400 when the filter differs from that of its search, and so is one that
// the server did not issue.
TEST_F(Search, ACursorBelongsToItsSearch) {
  Http http(immich);
  json first = http.Post("/api/search/metadata", {{"size", 2}}).Json();
  std::string cursor = first["assets"]["nextCursor"];
  auto other = http.Post("/api/search/metadata",
                         {{"size", 2}, {"cursor", cursor}, {"filter", {{"isFavorite", {{"eq", true}}}}}});
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(http.Post("/api/search/metadata", {{"size", 2}, {"cursor", "made-up"}}).status, 400);
  // The unchanged search still accepts the same cursor, which shows that the refusal above was due
  // to the filter and not to the cursor being used up.
  EXPECT_EQ(http.Post("/api/search/metadata", {{"size", 2}, {"cursor", cursor}}).status, 200);
}

TEST_F(Search, RandomSearchesHonourTheSizeAndRepeatWithTheSeed) {
  // Makes three searches of five and joins the ids in the order they came, 15 in all, so that two
  // doubles can be compared draw by draw.
  auto draw = [](ImmichDouble& d) {
    Http http(d);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
      for (const auto& a : http.Post("/api/search/random", {{"size", 5}}).Json()) ids.push_back(a["id"]);
    return ids;
  };
  auto first = draw(immich);
  ASSERT_EQ(first.size(), 15u);
  EXPECT_NE(std::vector<std::string>(first.begin(), first.begin() + 5),
            std::vector<std::string>(first.begin() + 5, first.begin() + 10))
      << "each search draws anew";
  // A second double starts its random sequence from the beginning. The results match only because
  // both doubles run the same searches in the same order, with no other random search before them.
  ImmichDouble again;
  ASSERT_TRUE(again.Start());
  EXPECT_EQ(draw(again), first) << "the same seed gives the same draws";

  Http http(immich);
  // Without a size the answer must still hold everything. This stops being true once the library
  // grows past 250 visible assets.
  EXPECT_EQ(http.Post("/api/search/random", json::object()).Json().size(), Metadata(json::object()).size())
      << "the default size (250) holds the whole library";
}

TEST_F(Search, DeprecatedFlatMembersAreRefusedRatherThanIgnored) {
  auto answer = Http(immich).Post("/api/search/random", {{"isFavorite", true}});
  EXPECT_EQ(answer.status, 400);
  // The refusal has to name the member, so that the caller can tell which one to move into the
  // filter.
  EXPECT_NE(answer.body.find("isFavorite"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::doubles
