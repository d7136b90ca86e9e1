#pragma once
// Drawing one source bucket, by a weight that grows with the logarithm of its
// asset count or uniformly.
#include <string>
#include <vector>

#include "tavlo/tavlo.hpp"
#include "utils/random.hpp"

namespace tavlo::utils {

struct WeightedAsset {
  Source Type;
  std::string ID;
  std::string Name;
  bool operator==(const WeightedAsset&) const = default;
};

struct AssetWithWeighting {
  WeightedAsset Asset;
  int64_t Weight = 0;    // the bucket's asset count
  double Penalty = 0.0;  // a multiplier of the weight; 0 or less counts as 1
};

// factor × ln(count + 1), at least 0.0001 so that an empty bucket keeps a tiny chance.
double assetWeight(const AssetWithWeighting& a);

WeightedAsset WeightedRandomItem(const std::vector<AssetWithWeighting>& buckets, Rng& rng = ThreadRng());

// With weighting the weighted draw, without it each bucket has the same chance.
WeightedAsset PickRandomImageType(bool use_weighting, const std::vector<AssetWithWeighting>& buckets,
                                  Rng& rng = ThreadRng());

}  // namespace tavlo::utils
