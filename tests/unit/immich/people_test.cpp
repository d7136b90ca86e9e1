/*
 * Tests how people are listed, counted and drawn at random, using a seed of ten people of whom
 * nine have names. A handle is built from the fixture's configuration as it stands, so each change
 * to that comes before the handle that should see it. Listed pages are cached per device, which is
 * why some tests switch to a fresh device to reach the double again. Request counts then show what
 * came from the cache and what was really asked for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "selection_fixture.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using testing::SelectionTest;

class People : public SelectionTest {
 protected:
  // Adds n named people of the main user, each shown on one picture of the seed.
  std::vector<std::string> AddPeople(int n) {
    // Call this before the device's first listing: pages already cached would not show the added
    // people.
    std::vector<std::string> ids;
    immich.Mutate([&](doubles::Library& lib) {
      const std::string me = lib.UserNamed("default").id;
      const std::string picture = lib.AssetNamed("landscape").id;
      for (int i = 0; i < n; ++i) {
        doubles::Person p;
        p.id = utils::GenerateUUID();
        p.owner_id = me;
        // The name matters, since people without one are left out of the named list that the
        // counts run over.
        p.name = fmt::format("Extra {:02}", i);
        lib.people.push_back(p);
        // The face is what ties a person to a picture; the library has no direct link between the
        // two here.
        doubles::Face f;
        f.id = utils::GenerateUUID();
        f.asset_id = picture;
        f.person_id = p.id;
        f.x2 = f.y2 = 10;
        f.image_width = f.image_height = 100;
        lib.faces.push_back(f);
        ids.push_back(p.id);
      }
    });
    return ids;
  }
};

TEST_F(People, AreListedPageByPageAndNamedOnesOffered) {
  Asset h = Handle();
  auto everyone = h.people("req", device, false);
  ASSERT_TRUE(everyone) << everyone.error().message;
  EXPECT_EQ(immich.Count("getAllPeople"), 3);  // ten people, four to a page
  auto named = h.AllNamedPeople("req", device);
  ASSERT_TRUE(named);
  // One of the ten people has no name, so nine are offered.
  EXPECT_EQ(named->size() + 1, everyone->size());
  for (const auto& p : *named) EXPECT_FALSE(p.Name.empty());
  EXPECT_EQ(immich.Count("getAllPeople"), 3);  // the pages came from the API cache

  // The first page passes and the second fails. The whole listing must then fail, not return the
  // four people already read.
  immich.Inject("getAllPeople", doubles::Fault::Status(500).After(1));
  // With the old device the cached pages would answer and the fault would never be met.
  device = testing::FreshDevice();
  auto failed = h.people("req", device, false);
  ASSERT_FALSE(failed);
}

TEST_F(People, AListingThatNeverEndsStopsAfterAHundredPages) {
  immich.Inject("getAllPeople", doubles::Fault::EndlessPaging());
  log::Capture logs;
  Asset h = Handle();
  auto listed = h.people("req", device, false);
  // As with asset listings, the limit ends the listing without an error and leaves only a warning.
  ASSERT_TRUE(listed);
  EXPECT_EQ(immich.Count("getAllPeople"), 100);
  EXPECT_TRUE(logs.Has(log::Level::Warn, "req Reached maximum page count when fetching people"));
}

TEST_F(People, AllPeopleAreCountedAtMostTwentyAtOnce) {
  // With the seed's nine this makes 59 counts, enough to fill the limit of 20 more than once.
  AddPeople(50);
  Asset h = Handle();
  auto named = h.AllNamedPeople("req", device);
  ASSERT_TRUE(named);
  int64_t expected = 0;
  // Each count uses a new device, so none of these answers can be served to the sum below from the
  // cache.
  for (const auto& p : *named) expected += *h.PersonAssetCount(p.ID, "req", testing::FreshDevice());

  // Slow answers, so that the counts overlap as far as they may.
  immich.Inject("getPersonStatistics", doubles::Fault::Delay(std::chrono::milliseconds(60)));
  // Forgets the requests made for the expected value, so that only those of the sum are counted.
  immich.ClearRecord();

  auto sum = h.PersonAssetCount("all", "req", device);
  ASSERT_TRUE(sum) << sum.error().message;
  EXPECT_EQ(*sum, expected);
  EXPECT_EQ(immich.Count("getPersonStatistics"), static_cast<int>(named->size()));
  EXPECT_LE(immich.MaxInFlight("getPersonStatistics"), 20);
  // Without this lower bound, counting one person after another would also pass the limit above.
  EXPECT_GT(immich.MaxInFlight("getPersonStatistics"), 1);
}

TEST_F(People, OneFailedCountFailsTheSumAfterEveryCountRan) {
  auto extra = AddPeople(41);  // fifty named people with the seed's nine
  immich.Inject("getPersonStatistics", doubles::Fault::Status(500, "person gone").ForId(extra[7]));
  log::Capture logs;
  Asset h = Handle();
  auto sum = h.allPeopleAssetCount("req", device);
  ASSERT_FALSE(sum);
  EXPECT_NE(sum.error().message.find("person gone"), std::string::npos) << sum.error().message;
  // The eighth added person fails, yet all fifty are asked: one failure does not stop the others,
  // but no partial sum is returned.
  EXPECT_EQ(immich.Count("getPersonStatistics"), 50);
  EXPECT_TRUE(logs.Has(log::Level::Error, "req Failed to count assets for person"));
}

TEST_F(People, APersonIDStaysInsideItsPathSegment) {
  Asset h = Handle();
  // Left as it is, this id would climb out of the people path, and its question mark would turn
  // "/statistics" into a query.
  auto count = h.PersonAssetCount("../../api/server/about?", "req", device);
  ASSERT_FALSE(count);
  EXPECT_EQ(immich.Count("getAboutInfo"), 0);
  // Exactly one request went out, which also makes the index below valid.
  ASSERT_EQ(immich.TotalCount(), 1);
  EXPECT_EQ(immich.Requests()[0].path, "/api/people/%2E%2E%2F%2E%2E%2Fapi%2Fserver%2Fabout%3F/statistics");
}

TEST_F(People, TheRandomPersonIsANamedOneNotExcluded) {
  Asset h = Handle();
  auto named = h.AllNamedPeople("req", device);
  ASSERT_TRUE(named);
  std::vector<std::string> all;
  for (const auto& p : *named) all.push_back(p.ID);

  // Everyone but the first is excluded, so the random draw has one possible result and can be
  // compared exactly.
  cfg.ExcludedPeople = std::vector<std::string>(all.begin() + 1, all.end());
  Asset one = Handle();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*one.RandomPersonFromAllPeople("req", device, true), all[0]);

  cfg.ExcludedPeople = all;
  Asset nobody = Handle();
  auto none = nobody.RandomPersonFromAllPeople("req", device, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no valid people found after exclusions");
  EXPECT_GT(*nobody.PersonAssetCount("all", "req", device), 0);  // exclusions are not subtracted

  cfg.ExcludedPeople.clear();
  cfg.ImmichAPIKey = immich.Key("carl");  // a user without people
  // The main key also stands under "default", so both places have to change for the handle to act
  // as the other user.
  cfg.ImmichUsersAPIKeys["default"] = cfg.ImmichAPIKey;
  device = testing::FreshDevice();
  Asset carl = Handle();
  auto nameless = carl.RandomPersonFromAllPeople("req", device, true);
  ASSERT_FALSE(nameless);
  // This text differs from the one for exclusions, so a caller can tell a library without names
  // from one where everybody was ruled out.
  EXPECT_EQ(nameless.error().message, "no valid people found with names");
}

}  // namespace
}  // namespace tavlo::immich
