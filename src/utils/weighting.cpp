/*
 * Draws one bucket by laying the weights from assetWeight end to end and finding where a random
 * point falls; without weighting the draw goes to RandomItem over the bare assets.
 */
#include "utils/weighting.hpp"

#include <algorithm>
#include <cmath>

namespace tavlo::utils {

double assetWeight(const AssetWithWeighting& a) {
  double count = a.Weight > 0 ? static_cast<double>(a.Weight) : 0.0;
  double factor = a.Penalty > 0 ? a.Penalty : 1.0;
  return std::max(factor * std::log(count + 1.0), 0.0001);
}

WeightedAsset WeightedRandomItem(const std::vector<AssetWithWeighting>& buckets, Rng& rng) {
  if (buckets.empty()) return {};
  if (buckets.size() == 1) return buckets.front().Asset;
  std::vector<double> weights;
  weights.reserve(buckets.size());
  double total = 0;
  for (const auto& b : buckets) {
    weights.push_back(assetWeight(b));
    total += weights.back();
  }
  // Counts 1 and 3 weigh about 0.69 and 1.39, total 2.08: r = 1.0 passes the first, leaving 0.31,
  // and picks the second.
  double r = total * UniformReal(rng);
  for (size_t i = 0; i < buckets.size(); ++i) {
    if (r < weights[i]) return buckets[i].Asset;
    r -= weights[i];
  }
  // Rounding in the subtractions can carry r past the last weight.
  return buckets.front().Asset;
}

WeightedAsset PickRandomImageType(bool use_weighting, const std::vector<AssetWithWeighting>& buckets, Rng& rng) {
  if (use_weighting) return WeightedRandomItem(buckets, rng);
  std::vector<WeightedAsset> plain;
  plain.reserve(buckets.size());
  for (const auto& b : buckets) plain.push_back(b.Asset);
  return RandomItem(plain, rng);
}

}  // namespace tavlo::utils
