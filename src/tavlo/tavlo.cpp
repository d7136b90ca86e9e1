/*
 * Checks source kinds by linear, case-sensitive search, so "album" is not found, and styles the
 * log badge.
 */
#include "tavlo/tavlo.hpp"

#include <algorithm>

#include "utils/badge.hpp"

namespace tavlo {

bool IsSource(std::string_view text) {
  return std::find(AllSources.begin(), AllSources.end(), text) != AllSources.end();
}

std::string ServerBadge() { return utils::StyleBadge("TAVLO", {0x00, 0x00, 0x00}, {0x1e, 0xd2, 0xbb}); }

}  // namespace tavlo
