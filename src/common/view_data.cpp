#include "common/view_data.hpp"

namespace tavlo::common {
namespace {

// The strings and lists of a configuration and of an asset record live on the
// heap; counting each would cost more than the estimate is worth.
constexpr size_t kConfigHeap = 8 << 10;
constexpr size_t kAssetHeap = 2 << 10;

}  // namespace

size_t CacheBytes(const ViewData& view) {
  size_t n = kConfigHeap + view.CustomCSS.capacity();
  for (const auto& h : view.History) n += sizeof(h) + h.capacity();
  for (const auto& a : view.Assets) {
    n += sizeof(a) + kAssetHeap + a.ImageData.capacity() + a.ImageBlurData.capacity() + a.ImageDate.capacity();
  }
  return n;
}

}  // namespace tavlo::common
