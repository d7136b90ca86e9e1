#pragma once
// The sample library: small, but with an entry for every selector and every
// candidate check of Tavlo. Built from a seeded generator, so that two
// doubles with the same seed and the same "now" hold the same library.
#include <chrono>
#include <random>
#include <string>

#include "library.hpp"

namespace tavlo::doubles {

struct Options;

Library BuildSeedLibrary(const Options& options, std::chrono::system_clock::time_point now);

// A version-4 UUID, in lower case, drawn from the generator.
std::string RandomUuid(std::mt19937_64& rng);
// Standard base64 of n random bytes.
std::string RandomBase64(std::mt19937_64& rng, size_t n);

}  // namespace tavlo::doubles
