/*
 * Checks how buckets of assets are weighted by their count and penalty, and that random picks
 * follow those weights. The draws use generators with fixed seeds, so a result repeats from run to
 * run, and the shares are compared within a tolerance.
 */
#include "utils/weighting.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tavlo::utils;

AssetWithWeighting bucket(const char* id, int64_t count, double penalty = 0) {
  return {{std::string(tavlo::SourceAlbum), id, ""}, count, penalty};
}

TEST(Weight, GrowsWithTheLogarithmOfTheCount) {
  struct Case { int64_t count; double penalty; double weight; };
  // The weight is ln(count + 1): ln 2 = 0.693 for 1 and ln 1001 = 6.909 for 1000. A positive
  // penalty multiplies it, 2 giving 13.818, and a negative one is ignored. Counts of zero or less
  // give the floor of 0.0001 whatever the penalty.
  for (const auto& c : std::vector<Case>{
         {0, 0, 0.0001}, {1, 0, 0.693147}, {1000, 0, 6.908755}, {1000, 2, 13.81751}, {-5, 0, 0.0001},
         {1000, -1, 6.908755}, {0, 3, 0.0001}}) {
    EXPECT_NEAR(assetWeight(bucket("x", c.count, c.penalty)), c.weight, 1e-5) << c.count << " " << c.penalty;
  }
}

std::map<std::string, int> draw(bool weighting, const std::vector<AssetWithWeighting>& buckets, int n) {
  Rng rng(42);
  std::map<std::string, int> counts;
  for (int i = 0; i < n; ++i) counts[PickRandomImageType(weighting, buckets, rng).ID]++;
  return counts;
}

TEST(Pick, WeightedDrawFollowsTheLogarithm) {
  auto counts = draw(true, {bucket("small", 1), bucket("huge", 1000000)}, 10000);
  // 0.693 against 13.8: the huge bucket about 95 times in 100.
  EXPECT_NEAR(counts["huge"] / 10000.0, 13.8155 / (13.8155 + 0.6931), 0.015);
}

TEST(Pick, UnweightedDrawIsUniform) {
  auto counts = draw(false, {bucket("small", 1), bucket("huge", 1000000)}, 10000);
  EXPECT_NEAR(counts["small"] / 10000.0, 0.5, 0.03);
}

TEST(Pick, MemoriesPenaltyScalesItsShare) {
  auto counts = draw(true, {bucket("a", 100), bucket("m", 100, 3.0)}, 10000);
  // Both have the weight ln 101, one of them three times: 3 / (3 + 1) = 0.75.
  EXPECT_NEAR(counts["m"] / 10000.0, 0.75, 0.02);
}

TEST(Pick, EmptyAndSingleLists) {
  Rng rng(1);
  for (bool weighting : {true, false}) {
    EXPECT_EQ(PickRandomImageType(weighting, {}, rng), WeightedAsset{});
    // A count of 0 does not rule a bucket out when it is the sole choice.
    EXPECT_EQ(PickRandomImageType(weighting, {bucket("only", 0)}, rng).ID, "only");
  }
  // An empty list yields a default value instead of failing.
  EXPECT_EQ(RandomItem(std::vector<std::string>{}, rng), "");
  EXPECT_EQ(RandomItem(std::vector<std::string>{"one"}, rng), "one");
}

TEST(Pick, SameSeedSameDraws) {
  std::vector<AssetWithWeighting> b{bucket("a", 3), bucket("b", 30), bucket("c", 300)};
  Rng r1(7), r2(7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(WeightedRandomItem(b, r1), WeightedRandomItem(b, r2));
}

}  // namespace
