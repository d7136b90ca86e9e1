/*
 * Eight random_device words seed the engine at a thread's first call, without locking.
 */
#include "utils/random.hpp"

namespace tavlo::utils {

Rng& ThreadRng() {
  thread_local Rng rng = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return Rng(seq);
  }();
  return rng;
}

}  // namespace tavlo::utils
