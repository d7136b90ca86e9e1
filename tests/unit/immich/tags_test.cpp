#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection_fixture.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

Tag tagOf(std::string id, std::string value) {
  Tag t;
  t.ID = std::move(id);
  t.Value = std::move(value);
  t.Name = t.Value.substr(t.Value.rfind('/') + 1);
  return t;
}

TEST(TagLookup, FindsByValueOrIdInListOrder) {
  const Tags tags{List<Tag>{std::vector<Tag>{
      tagOf("t1", "family/kids"), tagOf("t2", "friends+family"), tagOf("ABC", "x"), tagOf("t4", "abc")}}};
  struct Case {
    const char* text;
    const char* id;  // nullptr: an error containing `error`
    const char* error = "";
  };
  for (const auto& c : std::vector<Case>{
           {"Family%2FKids", "t1"},
           {"FAMILY/KIDS", "t1"},
           {"friends+family", "t2"},
           {"abc", "ABC"},  // an id and a later value: the earlier tag wins
           {"t4", "t4"},
           {"50%zz", nullptr, "invalid URL escape \"%zz\""},
           {"100%", nullptr, "invalid URL escape \"%\""},
           {"friends family", nullptr, "tag not found. tag=friends family"},
       }) {
    auto found = tags.Get(c.text);
    if (!c.id) {
      ASSERT_FALSE(found) << c.text;
      EXPECT_EQ(found.error().message, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text << ": " << found.error().message;
    EXPECT_EQ(found->ID, c.id) << c.text;
  }
}

TEST(TagLookup, AnEditPrefersTheTagOfTheExactCase) {
  const Tags tags{List<Tag>{std::vector<Tag>{tagOf("upper", "TAVLO-SKIP"), tagOf("lower", "tavlo-skip"),
                                             tagOf("other", "trips")}}};
  struct Case {
    const char* text;
    const char* first;      // Get
    const char* preferred;  // GetPreferringExact
    std::vector<std::string> all;
  };
  for (const auto& c : std::vector<Case>{
           {"tavlo-skip", "upper", "lower", {"upper", "lower"}},
           {"TAVLO-SKIP", "upper", "upper", {"upper", "lower"}},
           {"Tavlo-Skip", "upper", "upper", {"upper", "lower"}},  // no exact one: the first
           {"trips", "other", "other", {"other"}},
       }) {
    EXPECT_EQ(tags.Get(c.text)->ID, c.first) << c.text;
    EXPECT_EQ(tags.GetPreferringExact(c.text)->ID, c.preferred) << c.text;
    auto all = tags.Matching(c.text);
    ASSERT_TRUE(all) << c.text;
    std::vector<std::string> ids;
    for (const auto& t : *all) ids.push_back(t.ID);
    EXPECT_EQ(ids, c.all) << c.text;
  }
  EXPECT_EQ(tags.GetPreferringExact("nothing").error().message, "tag not found. tag=nothing");
  EXPECT_EQ(tags.Matching("nothing").error().message, "tag not found. tag=nothing");
}

class TagSelection : public SelectionTest {
 protected:
  Asset Editing(const std::string& assetHandle) {
    Asset h = Handle();
    h.ID = immich.AssetId(assetHandle);
    return h;
  }
  std::vector<std::string> TagValuesOf(const std::string& assetHandle) {
    std::vector<std::string> out;
    auto lib = immich.Snapshot();
    for (const auto& id : lib.AssetNamed(assetHandle).tag_ids) out.push_back(lib.FindTag(id)->value);
    return out;
  }
  static Tag Named(const std::string& name) {
    Tag t;
    t.Name = name;
    return t;
  }
};

TEST_F(TagSelection, PatternsExpandToTheTagsBelowThem) {
  struct Case {
    std::vector<std::string> configured;
    std::vector<std::string> expanded;
  };
  for (const auto& c : std::vector<Case>{
           {{"trips/*"}, {"trips/2023", "Trips/2024"}},
           {{"trips/**"}, {"trips/2023", "trips/2023/rome", "Trips/2024"}},
           {{"trips/2023", "trips/*"}, {"trips/2023", "Trips/2024"}},
           {{"family/kids", "x"}, {"family/kids", "x"}},
           {{}, {}},
       }) {
    Asset h = Handle();
    auto got = h.ExpandTagPatterns(c.configured, "req", device);
    std::sort(got.begin(), got.end());
    auto want = c.expanded;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << (c.configured.empty() ? "" : c.configured[0]);
  }

  immich.Inject("getAllTags", doubles::Fault::Status(500));
  log::Capture logs;
  device = testing::FreshDevice();
  Asset h = Handle();
  EXPECT_EQ(h.ExpandTagPatterns({"trips/*", "kids"}, "req", device), (std::vector<std::string>{"trips/*", "kids"}));
  EXPECT_TRUE(logs.Has(log::Level::Error, "error fetching all tags"));
}

TEST_F(TagSelection, CountsTheAssetsOfATagAndItsChildren) {
  std::string trips2023;
  for (const auto& t : immich.Snapshot().tags) {
    if (t.value == "trips/2023") trips2023 = t.id;
  }
  Asset h = Handle();
  auto count = h.AssetsWithTagCount(trips2023, "req", device);
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 2);  // big-04 and trip-rome, tagged trips/2023/rome
  const auto body = immich.Requests("searchAssets").at(0).Json();
  EXPECT_FALSE(body.contains("withExif"));
  EXPECT_EQ(body["filter"]["tagIds"]["all"], nlohmann::json::array({trips2023}));
}

TEST_F(TagSelection, HidingTagsTheAssetAndTheChecksThenKeepItOff) {
  Asset details = Editing("landscape");
  ASSERT_TRUE(details.AssetInfo("req", device));  // now cached for the device

  Asset h = Editing("landscape");
  ASSERT_TRUE(h.AddTag(Named("tavlo-skip")));
  EXPECT_EQ(immich.Count("upsertTags"), 0);
  // The library has "TAVLO-SKIP" too, listed first: the tag of the exact name is used.
  EXPECT_EQ(TagValuesOf("landscape"), (std::vector<std::string>{"tavlo-skip"}));

  Asset candidate = Found("landscape");
  EXPECT_FALSE(candidate.isValidAsset("req", device, {"IMAGE"}, ""));  // the edit dropped the cached details

  ASSERT_TRUE(h.RemoveTag(Named("tavlo-skip")));
  EXPECT_TRUE(TagValuesOf("landscape").empty());
  Asset shown = Found("landscape");
  EXPECT_TRUE(shown.isValidAsset("req", device, {"IMAGE"}, ""));
}

TEST_F(TagSelection, UnhidingRemovesTheSkipTagsTheAssetCarriesInAnyCase) {
  struct Case {
    const char* name;
    std::vector<std::string> carried;  // tag handles of the seed
    bool details;                      // the handle has read the asset's details
    int removals;
  };
  for (const auto& c : std::vector<Case>{
           {"the upper-case tag", {"tavlo-skip-upper"}, true, 1},
           {"the exact tag", {"tavlo-skip"}, true, 1},
           {"both", {"tavlo-skip-upper", "tavlo-skip"}, true, 2},
           {"the exact tag, without details", {"tavlo-skip"}, false, 1},
       }) {
    SCOPED_TRACE(c.name);
    immich.Mutate([&](doubles::Library& lib) {
      auto& tags = lib.FindAsset(lib.AssetNamed("square").id)->tag_ids;
      tags.clear();
      for (const auto& handle : c.carried) tags.push_back(lib.TagNamed(handle).id);
    });
    immich.ClearRecord();
    device = testing::FreshDevice();
    Asset h = Editing("square");
    if (c.details) {
      ASSERT_TRUE(h.AssetInfo("req", device));
    }
    auto st = h.RemoveTag(Named("tavlo-skip"));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(TagValuesOf("square").empty());
    EXPECT_EQ(immich.Count("untagAssets"), c.removals);
  }

  // A hide and an unhide on handles of their own agree on the tag.
  Asset hide = Editing("square");
  ASSERT_TRUE(hide.AddTag(Named("tavlo-skip")));
  Asset unhide = Editing("square");
  ASSERT_TRUE(unhide.AssetInfo("req", testing::FreshDevice()));
  ASSERT_TRUE(unhide.RemoveTag(Named("tavlo-skip")));
  EXPECT_TRUE(TagValuesOf("square").empty());

  // A refused removal fails the unhide with Immich's reason; the other tag still comes off.
  immich.Mutate([&](doubles::Library& lib) {
    lib.FindAsset(lib.AssetNamed("square").id)->tag_ids = {lib.TagNamed("tavlo-skip-upper").id,
                                                           lib.TagNamed("tavlo-skip").id};
  });
  Asset refused = Editing("square");
  ASSERT_TRUE(refused.AssetInfo("req", testing::FreshDevice()));
  immich.ClearRecord();
  immich.Inject("untagAssets", doubles::Fault::Status(500, "database is restarting").Times(1));
  auto failed = refused.RemoveTag(Named("tavlo-skip"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("database is restarting"), std::string::npos) << failed.error().message;
  EXPECT_EQ(immich.Count("untagAssets"), 2);
  EXPECT_EQ(TagValuesOf("square").size(), 1u);
  immich.ClearFaults();
}

TEST_F(TagSelection, AMissingTagIsCreatedFirst) {
  Asset h = Editing("portrait");
  ASSERT_TRUE(h.AddTag(Named("brand-new")));
  EXPECT_EQ(immich.Count("upsertTags"), 1);
  EXPECT_EQ(immich.Requests("upsertTags")[0].Json(), nlohmann::json::parse(R"({"tags":["brand-new"]})"));
  EXPECT_EQ(TagValuesOf("portrait"), (std::vector<std::string>{"brand-new"}));

  // The tag listing is cached for the day, so the new tag is asked for again,
  // and Immich answers the tag it has: the second add is refused as a duplicate.
  auto twice = h.AddTag(Named("brand-new"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "add tag from asset: duplicate");

  Asset other = Editing("square");
  auto removed = other.RemoveTag(Named("never-made"));
  EXPECT_EQ(immich.Count("upsertTags"), 3);
  EXPECT_EQ(immich.Count("untagAssets"), 1);
  ASSERT_FALSE(removed);  // square never had it
  EXPECT_EQ(removed.error().message, "remove tag from asset: not_found");
}

TEST_F(TagSelection, ATagWithoutAssetsFailsAfterOneRefresh) {
  const std::string empty = utils::GenerateUUID();
  immich.Mutate([&](doubles::Library& lib) {
    doubles::Tag t;
    t.id = empty;
    t.owner_id = lib.UserNamed("default").id;
    t.name = t.value = "nothing-here";
    lib.tags.push_back(t);
  });
  Asset h = Handle();
  auto st = h.RandomAssetWithTag(empty, "req", device, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no assets found with tag " + empty + " after refresh");
  EXPECT_EQ(immich.Count("searchRandom"), 2);
}

}  // namespace
}  // namespace tavlo::immich
