#pragma once
// Choosing the asset a slide shows: the candidate checks every source shares,
// and the listings, counts and selectors of each source kind. The selectors
// and counts are methods of Asset (asset.hpp); this header holds the records
// they answer with and the helpers that need no handle.
//
//   auto asset = immich::New(ctx, requestConfig);
//   asset.RatioWanted = "PORTRAIT";
//   if (auto st = asset.RandomAssetWithTag(tagID, requestID, deviceID, false); !st) ...
//   // asset now holds the chosen asset, its Bucket and BucketID
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "immich/json.hpp"
#include "immich/records.hpp"
#include "utils/error.hpp"
#include "utils/random.hpp"

namespace tavlo::immich {

struct SearchFilter;

// The name of the album that likes go to, and the tag that hides an asset.
inline constexpr std::string_view LikedAlbumName = "Tavlo Favorites";
inline constexpr std::string_view LikedAlbumDescription = "Album for liked assets from Tavlo";
inline constexpr std::string_view SkipTag = "tavlo-skip";

// At most this many person counts are asked for at the same time.
inline constexpr size_t MaxPeopleCountsInFlight = 20;

// --- Candidate checks -------------------------------------------------------------

// Whether an excluded-tag pattern matches a tag value. Both are compared in
// lower case without leading and trailing "/"; "a/*" matches the direct
// children of a, "a/**" everything below it, any other pattern only itself.
bool matchesTagPattern(std::string_view tag, std::string_view pattern);

// --- Raw filters ----------------------------------------------------------------

// Reads a raw filter's JSON text on top of the defaults (timeline images). A
// syntax error is logged as "RawFilter" with its byte offset and the text
// around it. Fills the configuration's raw-filter validator slot.
Result<SearchFilter> validateRawFilter(std::string_view text);
Status ValidateRawFilter(std::string_view text);

// --- Albums ---------------------------------------------------------------------

// One album with its whole asset list (only ID and Assets set) and the URL
// under whose API-cache key that list is kept.
struct AlbumAssets {
  Album album;
  std::string url;
};

// One album id drawn from the albums left after the exclusions, weighted by
// their asset counts when weighting is on.
Result<std::string> selectRandomAlbum(Albums albums, const std::vector<std::string>& excluded, bool weighting,
                                      utils::Rng& rng = utils::ThreadRng());

// --- Tags -----------------------------------------------------------------------

struct TagListing {
  immich::Tags tags;
  std::string url;
};

// --- Memories -------------------------------------------------------------------

struct MemoryListing {
  MemoriesResponse memories;
  std::string url;
};

struct MemoryMatch {
  bool found = false;
  Memory memory;
  size_t position = 0;  // the asset's position in the memory
};

// Most days back a memories listing covers.
inline constexpr int64_t MaxPastMemoryDays = 365;

// Whole years from the time to now (each read in its own zone).
int64_t yearsAgo(const Time& t);
int64_t yearsAgo(const Time& t, const Time& now);
// "1 year ago", "3 years ago" in the system language; empty for 0 or less.
std::string YearsAgoTitle(int64_t years);

// Stores the listing without the asset at assetIndex of the memory at
// memoryIndex (and without that memory once it is empty), for the slide's
// duration.
Status updateMemoryCache(const MemoriesResponse& memories, size_t memoryIndex, size_t assetIndex,
                         const std::string& key, int64_t duration);

}  // namespace tavlo::immich
