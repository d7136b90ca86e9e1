// Album listings: all, owned, shared, and the albums that hold one asset.
#include "immich/asset.hpp"

namespace tavlo::immich {

// owned and shared act as one choice: the query names a kind only when they differ, so both true
// and both false ask for an unfiltered listing. With assetID "a1", owned true and shared false the
// query becomes "assetId=a1&isOwned=true".
Result<AlbumListing> Asset::albums(std::string_view requestID, std::string_view deviceID, bool owned, bool shared,
                                   std::string_view assetID, bool skipCache) const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  std::string query;
  if (!assetID.empty()) query = "assetId=" + utils::QueryEscape(assetID);
  if (owned != shared) {
    if (!query.empty()) query += "&";
    query += owned ? "isOwned=true" : "isShared=true";
  }
  AlbumListing out;
  out.url = apiURL(*base, "api/albums", query);
  APICall call = skipCache ? callFunc() : cachedCall<Albums>(requestID, deviceID);
  APIResult answer = call(Ctx(), "GET", out.url, std::nullopt, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, out.url));
  // An answer that arrives but does not decode is reported like a failed call, with its body and
  // URL.
  if (auto st = Decode(answer->body, out.albums); !st) return Fail(immichAPIFail(st.error(), answer->body, out.url));
  return out;
}

Result<Albums> Asset::AllAlbums(std::string_view requestID, std::string_view deviceID) const {
  auto listing = albums(requestID, deviceID, true, true, "", false);
  if (!listing) return tl::unexpected(listing.error());
  return std::move(listing->albums);
}

void Asset::AlbumsThatContainAsset(std::string_view requestID, std::string_view deviceID) {
  // ID has to be set by now: with an empty one the query carries no assetId, and AppearsIn would
  // receive the unfiltered listing.
  auto listing = albums(requestID, deviceID, true, true, ID, true);
  if (!listing) {
    log::Error("Failed to get albums containing asset", {{"err", listing.error().message}});
    return;
  }
  AppearsIn = std::move(listing->albums);
}

}  // namespace tavlo::immich
