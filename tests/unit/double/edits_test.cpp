// The edits Tavlo makes: favourite, archive and rating of an asset, the liked
// album and its members, tags on assets. Each result is per id, as Immich gives it.
#include <gtest/gtest.h>

#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using testing::Http;

// Changes assets, albums and tags over HTTP and checks both the direct answer and what later reads
// show. Requests that carry a list of ids get one result per id, in the order sent, so one bad id
// does not fail the others. A target the caller may not edit, such as a partner's asset, a shared
// album or another user's tag, fails the whole request with 400 instead. Steps within a test build
// on the state left by the steps before them, so their order matters.
class Edits : public testing::DoubleTest {};

TEST_F(Edits, AnUpdateChangesWhatItNamesAndNothingElse) {
  Http http(immich);
  const std::string path = "/api/assets/" + immich.AssetId("portrait");
  // One update and the single member of the answer that shows its effect.
  struct Case {
    const char* what;
    json body;
    const char* member;  // a JSON pointer into the answer
    json expected;
  };
  // The rows edit the same asset one after another, so each starts from what the last one left.
  // isArchived is expected to be false in the fourth row because the third row moved the asset
  // back to the timeline.
  const std::vector<Case> cases = {
      {"favourite", {{"isFavorite", true}}, "/isFavorite", true},
      {"archive", {{"visibility", "archive"}}, "/isArchived", true},
      {"back to the timeline", {{"visibility", "timeline"}}, "/visibility", "timeline"},
      {"isArchived is not a member of the update", {{"isArchived", true}, {"isFavorite", false}}, "/isArchived", false},
      {"three stars", {{"rating", 3}}, "/exifInfo/rating", 3},
      {"rejected is kept but reported as unrated", {{"rating", -1}}, "/exifInfo/rating", nullptr},
      {"unrated", {{"rating", nullptr}}, "/exifInfo/rating", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = http.Put(path, c.body);
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.Json()[json::json_pointer(c.member)], c.expected) << c.what;
    // A second request shows that the change was stored and not merely echoed in the answer to the
    // update.
    EXPECT_EQ(http.Get(path).Json()[json::json_pointer(c.member)], c.expected) << c.what << ", read back";
  }

  // The last row left the asset unrated, so the rejection is set again before the search for it.
  http.Put(path, {{"rating", -1}});
  // Answers report a rating of -1 as null, so the search filter is what shows that the value
  // itself was kept.
  json rejected = http.Post("/api/search/metadata", {{"filter", {{"rating", {{"eq", -1}}}}}}).Json();
  ASSERT_EQ(rejected["assets"]["items"].size(), 1u);
  EXPECT_EQ(rejected["assets"]["items"][0]["id"], immich.AssetId("portrait"));

  EXPECT_EQ(http.Put("/api/assets/" + immich.AssetId("bob-3"), {{"isFavorite", true}}).status, 400)
      << "a partner's asset is seen, not edited";
}

TEST_F(Edits, TheLikedAlbumIsCreatedAndFilledPerId) {
  Http http(immich);
  auto created = http.Post("/api/albums", {{"albumName", "Tavlo Favorites"}, {"description", "Album for liked assets from Tavlo"}});
  ASSERT_EQ(created.status, 201);
  std::string id = created.Json()["id"];
  EXPECT_EQ(created.Json()["assetCount"], 0);
  json owned = http.Get("/api/albums?isOwned=true").Json();
  // The user may own other albums as well, so the new one is looked for by id and not by position.
  EXPECT_TRUE(std::any_of(owned.begin(), owned.end(), [&](const json& a) { return a["id"] == id; }));

  const std::string mine = immich.AssetId("landscape"), annas = immich.AssetId("anna-1");
  const std::string unknown = "0d4c6b2e-8a5f-4c3b-9e1d-2f7a6b5c4d3e";
  // Four ids give four results: the first is added, its repeat is a duplicate of the one just
  // added, and both Anna's asset and the unknown id give no_permission. The answer thus does not
  // tell a foreign asset from one that does not exist.
  json added = http.Put("/api/albums/" + id + "/assets", {{"ids", {mine, mine, annas, unknown}}}).Json();
  ASSERT_EQ(added.size(), 4u);
  // The whole object is compared, so a success entry may carry no error member. The extra
  // parentheses keep the commas of the braces from splitting the macro's arguments.
  EXPECT_EQ(added[0], (json{{"id", mine}, {"success", true}}));
  EXPECT_EQ(added[1]["error"], "duplicate");
  EXPECT_EQ(added[2]["error"], "no_permission");
  EXPECT_EQ(added[3]["error"], "no_permission");

  // Ids are handled in turn here too: the first mention removes the asset, so the second no longer
  // finds it.
  json removed = http.Delete("/api/albums/" + id + "/assets", {{"ids", {mine, mine}}}).Json();
  EXPECT_EQ(removed[0]["success"], true);
  EXPECT_EQ(removed[1]["error"], "not_found");

  EXPECT_EQ(http.Put("/api/albums/" + immich.AlbumId("shared-by-bob") + "/assets", {{"ids", {mine}}}).status, 400)
      << "a viewer of a shared album may not add to it";
  // The text itself is a valid album, so the content type is the only reason left for the 400.
  EXPECT_EQ(http.Send("POST", "/api/albums", R"({"albumName":"x"})", {}, "text/plain").status, 400)
      << "a body that is not sent as JSON is not read";
}

TEST_F(Edits, TagsAreUpsertedAndPutOnAssetsPerId) {
  Http http(immich);
  json again = http.Put("/api/tags", {{"tags", {"tavlo-skip"}}}).Json();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["id"], immich.TagId("tavlo-skip")) << "an upsert of an existing tag answers that tag";

  // A slash in the tag makes a hierarchy: new/child answers with the last part as its name and the
  // full path as its value.
  json child = http.Put("/api/tags", {{"tags", {"new/child"}}}).Json()[0];
  EXPECT_EQ(child["name"], "child");
  EXPECT_EQ(child["value"], "new/child");
  EXPECT_EQ(http.Put("/api/tags", {{"tags", {"new/child"}}}).Json()[0]["id"], child["id"]);
  json all = http.Get("/api/tags").Json();
  // The upsert also created the parent, a tag of its own with the value new, which the child
  // points to by parentId.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const json& t) { return t["id"] == child["parentId"] && t["value"] == "new"; }));

  const std::string asset = immich.AssetId("landscape"), tag = immich.TagId("tavlo-skip");
  const std::string path = "/api/tags/" + tag + "/assets";
  // Put twice and delete twice: the first call of each pair changes the tag's members, and the
  // second reports duplicate or not_found for the id.
  EXPECT_EQ(http.Put(path, {{"ids", {asset}}}).Json()[0]["success"], true);
  EXPECT_EQ(http.Put(path, {{"ids", {asset}}}).Json()[0]["error"], "duplicate");
  json details = http.Get("/api/assets/" + asset).Json();
  EXPECT_TRUE(std::any_of(details["tags"].begin(), details["tags"].end(), [&](const json& t) { return t["id"] == tag; }));
  EXPECT_EQ(http.Delete(path, {{"ids", {asset}}}).Json()[0]["success"], true);
  EXPECT_EQ(http.Delete(path, {{"ids", {asset}}}).Json()[0]["error"], "not_found");
  // Another user's asset is refused in its own result entry, whereas another user's tag, in the
  // next check, refuses the request as a whole.
  EXPECT_EQ(http.Put(path, {{"ids", {immich.AssetId("anna-1")}}}).Json()[0]["error"], "no_permission");
  EXPECT_EQ(http.Put("/api/tags/" + immich.TagId("anna-tag") + "/assets", {{"ids", {asset}}}).status, 400)
      << "another user's tag";
}

}  // namespace
}  // namespace tavlo::doubles
