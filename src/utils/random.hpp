#pragma once
// The non-cryptographic random source of draws (buckets, effects, k-means
// seeds). Each thread has its own engine, seeded unpredictably; tests pass a
// seeded engine of their own instead.
#include <cstdint>
#include <random>
#include <vector>

namespace tavlo::utils {

using Rng = std::mt19937_64;

// This thread's engine.
Rng& ThreadRng();

// A real in [0, 1) from 53 random bits.
inline double UniformReal(Rng& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// A uniformly chosen element, or the element kind's empty value for an empty list.
template <class T>
T RandomItem(const std::vector<T>& items, Rng& rng = ThreadRng()) {
  if (items.empty()) return T{};
  std::uniform_int_distribution<size_t> pick(0, items.size() - 1);
  return items[pick(rng)];
}

}  // namespace tavlo::utils
