#pragma once
// What the selectors of src/immich share (not used by other packages): the
// search filter every source starts from, the making and taking of
// candidates, and the selection frame over candidate batches.
//
// The frame: up to three tries; each fetches a batch (a search through the API
// cache, or the rest of the last batch stored under the same key), walks it in
// order through the candidate checks and takes the first candidate that
// passes. The rest of the batch, failed candidates included, is stored back for
// the next slide; a batch that is empty or has nothing usable is dropped so
// that the next try searches anew.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "immich/asset.hpp"
#include "immich/search.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/error.hpp"

namespace tavlo::immich {

inline constexpr int kSelectionTries = 3;

// A request body as JSON; "marshaling request body: ..." when it cannot be written.
template <class Body>
Result<std::string> encodeRequestBody(const Body& body) {
  try {
    return Encode(body);
  } catch (const std::exception& e) {
    return Fail(std::string("marshaling request body: ") + e.what());
  }
}

// ["IMAGE"], with "VIDEO" when the request shows videos.
std::vector<AssetType> allowedTypes(const config::Config& cfg);

// Timeline (and archive) images (and videos) without the excluded people and
// albums, within filter_date (unless left out), favourites only when asked.
SearchFilter standardFilter(const config::Config& cfg, bool withFilterDate = true);

// A candidate batch's body: the filter, EXIF and people, fetched_assets_size assets.
SearchRandomBody candidateBody(SearchFilter filter, const config::Config& cfg);
// A counting listing's body: the filter and the page size, nothing more.
SearchRandomBody countBody(SearchFilter filter, const config::Config& cfg);

// A copy of a batch asset that talks to Immich through the receiver's
// configuration and context.
Asset makeCandidate(const Asset& found, const Asset& receiver, const Source& kind);

// The receiver becomes the chosen candidate. It keeps its device and wanted
// orientation: a request may select again on the same handle when the chosen
// asset cannot be shown (a video still downloading), and that selection must
// still honour the layout's orientation.
void takeCandidate(Asset& receiver, Asset candidate);

// The first debug line of a selection: "<request id> <message>", or for a
// prefetch the request id with PREFETCH = device and the given pair.
void logSelectionStart(std::string_view requestID, std::string_view deviceID, bool prefetch,
                       std::string_view message, std::string_view prefetchKey, std::string_view value);

struct SelectionFrame {
  std::string_view requestID;
  std::string_view deviceID;
  Source kind;
  // Set before the checks (the whole library and timelines), or after them.
  std::optional<std::string> bucketIDBeforeCheck;
  std::string bucketID;
  std::vector<AssetType> allowed;
  std::function<Result<FetchedAssets>()> fetch;
  // When set, an empty batch is searched again within the same try, and a
  // second empty batch ends the selection with this error.
  std::optional<std::string> refreshError;
  std::string finalError;
};

Status runSelectionFrame(Asset& receiver, const SelectionFrame& frame);

}  // namespace tavlo::immich
