// Albums as sources: an album's whole asset list, album counts, the random
// album of the keywords all, owned and shared, the album selector, and the
// liked album that the like action fills.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "immich/asset.hpp"
#include "immich/selection.hpp"
#include "immich/selection_frame.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/weighting.hpp"

namespace tavlo::immich {
namespace {

// album_order by exact text; anything else leaves the order to Immich.
AssetOrder albumOrderDirection(std::string_view order) {
  // The match is case-sensitive, so "oldest" gives "asc" while "Oldest" gives no direction.
  // "random" also falls through to the empty direction, because the selectors below shuffle the
  // assets themselves.
  if (order == "asc" || order == "ascending" || order == "oldest") return "asc";
  if (order == "desc" || order == "descending" || order == "newest") return "desc";
  return "";
}

// The listing of one kind, as albums() asks for it, for error texts.
std::string albumsListingURL(const Asset& a, bool owned, bool shared) {
  auto base = a.baseURL();
  std::string query;
  if (owned && !shared) query = "isOwned=true";
  if (shared && !owned) query = "isShared=true";
  // When immich_url does not parse there is no base to build on, and the error text shows the
  // configured value as it stands.
  return base ? apiURL(*base, "api/albums", query) : a.RequestConfig().ImmichURL;
}

// A keyword with the two flags that albums() takes for it; the name serves the error texts.
struct AlbumKind {
  const char* name;
  bool owned;
  bool shared;
};

// No value means that the id is not a keyword for a kind, and the caller goes on to read it as
// something else. The text must match exactly: "All" would be taken for an album id.
std::optional<AlbumKind> albumKeyword(std::string_view id) {
  if (id == "all") return AlbumKind{"all", true, true};
  if (id == "owned") return AlbumKind{"owned", true, false};
  if (id == "shared") return AlbumKind{"shared", false, true};
  return std::nullopt;
}

// The search of an album's assets in the configured order.
SearchRandomBody albumBody(const config::Config& cfg, std::string_view albumID, bool favouritesOnly) {
  SearchFilter filter = standardFilter(cfg);
  // Cleared before the favourites condition is applied, so that favouritesOnly decides it here and
  // not something standardFilter may have put in the field.
  filter.IsFavorite = BoolFilter{};
  filter.WithFilterFavorites(favouritesOnly);
  filter.WithAlbumsAny({std::string(albumID)});
  SearchRandomBody body = candidateBody(std::move(filter), cfg);
  // Set after candidateBody has built the body, so that the album order has the last word on the
  // direction.
  body.OrderBy.Direction = albumOrderDirection(cfg.AlbumOrder);
  return body;
}

// The same one-id body serves both adding to an album and removing from it; modifyAssetInAlbum
// tells the two apart by the HTTP method.
Result<std::string> encodeIDs(const std::string& id) {
  AddAssetsToAlbumBody body;
  body.IDs = List<std::string>{std::vector<std::string>{id}};
  return encodeRequestBody(body);
}

}  // namespace

// Removes in place by exact id and keeps the order of the rest. The list may end up empty, which
// selectRandomAlbum checks for afterwards.
void Albums::RemoveExcludedAlbums(const std::vector<std::string>& excluded) {
  if (excluded.empty()) return;
  std::erase_if(*this, [&](const Album& album) {
    return std::find(excluded.begin(), excluded.end(), album.ID) != excluded.end();
  });
}

// Turns each remaining album into a bucket that carries its asset count and returns the id of the
// bucket drawn. The albums come by value, so the exclusions change this function's own list.
// Albums a (10 assets) and b (30) with b excluded leave a single bucket, a; excluding both is an
// error, reported before a draw from nothing could happen.
Result<std::string> selectRandomAlbum(Albums albums, const std::vector<std::string>& excluded, bool weighting,
                                      utils::Rng& rng) {
  albums.RemoveExcludedAlbums(excluded);
  if (albums.empty()) return Fail("no albums available after applying exclusions");
  std::vector<utils::AssetWithWeighting> buckets;
  buckets.reserve(albums.size());
  for (const auto& album : albums) {
    buckets.push_back({{std::string(SourceAlbum), album.ID, ""}, album.AssetCount, 0});
  }
  return utils::PickRandomImageType(weighting, buckets, rng).ID;
}

// Lists the whole album at the time of the call. Of the returned album just ID and Assets are
// filled in, so its name and asset count must not be read from it.
Result<AlbumAssets> Asset::albumAssets(std::string_view albumID, std::string_view requestID,
                                       std::string_view deviceID, bool favouritesOnly) const {
  const config::Config& cfg = RequestConfig();
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", cfg.ImmichURL));
  SearchRandomBody body = albumBody(cfg, albumID, favouritesOnly);
  AlbumAssets out;
  out.album.ID = std::string(albumID);
  // The URL reported to the caller is made from a copy of the body marked as complete, which gives
  // the full listing a name of its own. The fetch below still gets the unmarked body.
  SearchRandomBody named = body;
  named.PaginationComplete = true;
  out.url = apiURL(*base, "api/search/metadata", queryForm(named));
  auto listing = fetchPaginatedMetadata(*base, requestID, deviceID, body);
  if (!listing) return tl::unexpected(listing.error());
  out.album.Assets = std::move(listing->Assets);
  return out;
}

Result<SharedListing> Asset::albumListing(std::string_view albumID, std::string_view requestID,
                                          std::string_view deviceID, bool favouritesOnly) const {
  const config::Config& cfg = RequestConfig();
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", cfg.ImmichURL));
  // Uses the same albumBody as albumAssets, so that filters and order agree whether the cache is
  // on or off.
  return fetchPaginatedMetadataWithCache(*base, requestID, deviceID, albumBody(cfg, albumID, favouritesOnly));
}

// Resolves the id in a fixed order: the kinds all, owned and shared, then the favourites, then a
// plain album id. The kinds are counted from the album records and the plain album from its
// filtered listing, so the two need not agree for the same assets.
Result<int64_t> Asset::AlbumImageCount(std::string_view albumID, std::string_view requestID,
                                       std::string_view deviceID) const {
  if (auto kind = albumKeyword(albumID)) {
    auto listing = albums(requestID, deviceID, kind->owned, kind->shared, "", false);
    if (!listing) {
      // The status is handed on beside the new text, so that callers can still tell what kind of
      // failure it was.
      return Fail(fmt::format("get {} albums ({}) err={}", kind->name, albumsListingURL(*this, kind->owned, kind->shared),
                              listing.error().message),
                  listing.error().status);
    }
    // Adds up the counts the albums report, without the request's filters. An asset in two albums
    // counts twice: albums of 10 and 30 give 40 even when they overlap.
    int64_t sum = 0;
    for (const auto& album : listing->albums) sum += album.AssetCount;
    return sum;
  }
  if (albumID == "favorites" || albumID == "favourites") {
    auto count = favouriteAssetsCount(requestID, deviceID);
    if (!count) return Wrap("get favorite assets", count.error());
    return count;
  }
  if (RequestConfig().Tavlo.Cache) {
    auto shared = albumListing(albumID, requestID, deviceID, RequestConfig().FilterFavorites);
    if (!shared) return Wrap(fmt::format("get album assets for album {}", albumID), shared.error());
    // The size is that of the listing as it stands now; while a background fill-in is still
    // running, it covers the pages already added.
    return static_cast<int64_t>(shared->listing->Size());
  }
  auto listing = albumAssets(albumID, requestID, deviceID, RequestConfig().FilterFavorites);
  if (!listing) return Wrap(fmt::format("get album assets for album {}", albumID), listing.error());
  return static_cast<int64_t>(listing->album.Assets.size());
}

namespace {

// Lists the kind through the response cache and leaves exclusions and the draw to
// selectRandomAlbum. Whether album sizes count in the draw comes from the request's AssetWeighting
// setting.
Result<std::string> randomAlbumOfKind(const Asset& a, std::string_view requestID, std::string_view deviceID,
                                      bool owned, bool shared, const std::vector<std::string>& excluded) {
  auto listing = a.albums(requestID, deviceID, owned, shared, "", false);
  if (!listing) return tl::unexpected(listing.error());
  return selectRandomAlbum(std::move(listing->albums), excluded, a.RequestConfig().Tavlo.AssetWeighting);
}

}  // namespace

Result<std::string> Asset::RandomAlbumFromAllAlbums(std::string_view requestID, std::string_view deviceID,
                                                    const std::vector<std::string>& excluded) const {
  return randomAlbumOfKind(*this, requestID, deviceID, true, true, excluded);
}

Result<std::string> Asset::RandomAlbumFromOwnedAlbums(std::string_view requestID, std::string_view deviceID,
                                                      const std::vector<std::string>& excluded) const {
  return randomAlbumOfKind(*this, requestID, deviceID, true, false, excluded);
}

Result<std::string> Asset::RandomAlbumFromSharedAlbums(std::string_view requestID, std::string_view deviceID,
                                                       const std::vector<std::string>& excluded) const {
  return randomAlbumOfKind(*this, requestID, deviceID, false, true, excluded);
}

namespace {

// The listing positions a device is offered, in the order they are tried: the
// ones it has not been shown among the first `window`, shuffled for the
// random album order.
std::vector<size_t> unshown(const ListingSeen& seen, size_t window, bool shuffled) {
  // Stops at the shorter of the window and the marks, so a window larger than the listing is
  // harmless. With marks {shown, not, not, shown} and a window of 3 the result is positions 1 and
  // 2.
  std::vector<size_t> out;
  for (size_t i = 0; i < window && i < seen.shown.size(); ++i) {
    if (!seen.shown[i]) out.push_back(i);
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), utils::ThreadRng());
  return out;
}

}  // namespace

// Each attempt fetches the shared listing, works out which positions this device may still see,
// and tries them until one passes isValidAsset. That asset is marked as shown and moved into the
// receiver. When none passes, the marks are cleared for another attempt, up to kSelectionTries in
// all.
Status Asset::assetFromSharedListing(std::string_view albumID, std::string_view requestID, std::string_view deviceID) {
  const config::Config& cfg = RequestConfig();
  // cfg is a reference into the shared configuration. Holding the pointer keeps it valid even if
  // the receiver's configuration is replaced during the selection.
  const auto cfgHold = SharedRequestConfig();
  const std::string user = SelectedUser();
  const std::string wanted = RatioWanted;
  const std::vector<AssetType> allowed = allowedTypes(cfg);
  // Compared in lower case, so "Random" shuffles too, unlike the exact match for the other orders.
  const bool shuffled = utils::ToLower(cfg.AlbumOrder) == "random";

  for (int attempt = 0; attempt < kSelectionTries; ++attempt) {
    auto shared = albumListing(albumID, requestID, deviceID, cfg.FilterFavorites);
    if (!shared) return tl::unexpected(shared.error());
    // An empty listing is dropped and fetched once more within the same attempt, since the album
    // may have been filled in the meantime. If it is still empty, or the second fetch fails, the
    // selection ends here without further attempts.
    if (shared->listing->Empty()) {
      log::Debug(withRequestID(requestID, "No assets left in cache. Refreshing and trying again for album"),
                 {{"album", albumID}});
      dropListing(*shared, user);
      shared = albumListing(albumID, requestID, deviceID, cfg.FilterFavorites);
      if (!shared || shared->listing->Empty()) return Fail(fmt::format("no assets found for album {} after refresh", albumID));
    }
    // Refers into the object that shared holds, so shared must not be reassigned while listing is
    // in use.
    const Listing& listing = *shared->listing;
    // The newest N are the first N of the listing, and stay the same for the
    // listing's life: the marks move through them, never past them.
    const size_t window = cfg.FilterNewest > 0 ? std::min(static_cast<size_t>(cfg.FilterNewest), listing.Size())
                                               : listing.Size();
    ListingSeen seen = seenOf(*shared, deviceID, user);
    std::vector<size_t> order = unshown(seen, window, shuffled);
    if (order.empty()) {
      // The device has been shown all it may be shown: it starts again. A
      // whole album is listed anew first, so that what changed in it shows.
      forgetShown(*shared, deviceID, user);
      // With filter_newest 50 and 200 assets the window is 50, and the listing is kept. With
      // filter_newest 0, or 200 and above, the window is the whole listing, which is dropped so
      // that the next attempt fetches it; this uses up one attempt.
      if (window == listing.Size()) {
        log::Debug(withRequestID(requestID, "No assets left in cache. Refreshing and trying again for album"),
                   {{"album", albumID}});
        dropListing(*shared, user);
        continue;
      }
      // The marks in seen were read before they were cleared, so they are read again; otherwise
      // the order would come out empty once more. The fresh count also decides below whether
      // another attempt makes sense.
      seen = seenOf(*shared, deviceID, user);
      order = unshown(seen, window, shuffled);
    }

    for (size_t i : order) {
      auto found = listing.At(i);
      // A position that cannot be read is logged and passed over, so one bad record does not end
      // the selection.
      if (!found) {
        log::Error("reading an album listing", {{"err", found.error().message}});
        continue;
      }
      // The checks load faces, albums and details into the object they run on. They therefore work
      // on a separate candidate, and the receiver is replaced once one has passed.
      Asset candidate = makeCandidate(*found, *this, std::string(SourceAlbum));
      if (!candidate.isValidAsset(requestID, deviceID, allowed, wanted)) continue;
      // Marked after the checks, so a refused asset stays unshown and is tried again later, when
      // its details may have changed.
      markShown(*shared, i, deviceID, cfg);
      // The form "id@user" lets ApplyUserFromAssetID select the same user's key again: album "a1"
      // chosen for user "bob" gives "a1@bob", and without a user plain "a1".
      candidate.BucketID = user.empty() ? std::string(albumID) : fmt::format("{}@{}", albumID, user);
      takeCandidate(*this, std::move(candidate));
      return Ok();
    }

    log::Debug(withRequestID(requestID, "No viable assets left in cache. Refreshing and trying again"),
               {{"cacheKey", cache::APICacheKey(shared->url, deviceID, user)}});
    // What was shown may be shown again. A device that had been shown nothing
    // has tried the whole listing: listing it again would only ask the photo
    // server for the same assets.
    if (seen.count == 0) break;
    // Reached when the device had marks and none of the remaining positions passed. With 5
    // positions, 3 of them shown and the other 2 refused, the next attempt tries all 5 from the
    // same listing.
    forgetShown(*shared, deviceID, user);
  }
  return Fail(fmt::format("no assets found for '{}'. Max retries reached", albumID));
}

// With the cache on, the shared listing takes over. Otherwise the album is listed anew on each
// attempt and no marks are kept, so the first asset that passes is taken, and a later call may
// choose it again.
Status Asset::AssetFromAlbum(std::string_view albumID, std::string_view requestID, std::string_view deviceID) {
  const config::Config& cfg = RequestConfig();
  if (cfg.Tavlo.Cache) return assetFromSharedListing(albumID, requestID, deviceID);
  const auto cfgHold = SharedRequestConfig();
  const std::string wanted = RatioWanted;
  const std::vector<AssetType> allowed = allowedTypes(cfg);

  for (int attempt = 0; attempt < kSelectionTries; ++attempt) {
    auto listing = albumAssets(albumID, requestID, deviceID, cfg.FilterFavorites);
    if (!listing) return tl::unexpected(listing.error());
    List<Asset>& assets = listing->album.Assets;
    // An empty album fails at once; the attempts are for albums whose assets were all refused.
    if (assets.empty()) return Fail(fmt::format("no assets found for album {} after refresh", albumID));
    // Cut before the shuffle, because the newest assets are taken from the front of the listing;
    // shuffling first would keep an arbitrary set. The test for a positive value also guards the
    // cast, as a negative number would turn into a huge size.
    if (cfg.FilterNewest > 0 && static_cast<size_t>(cfg.FilterNewest) < assets.size()) {
      assets.resize(static_cast<size_t>(cfg.FilterNewest));
    }
    if (utils::ToLower(cfg.AlbumOrder) == "random") std::shuffle(assets.begin(), assets.end(), utils::ThreadRng());

    for (auto& found : assets) {
      Asset candidate = makeCandidate(found, *this, std::string(SourceAlbum));
      if (!candidate.isValidAsset(requestID, deviceID, allowed, wanted)) continue;
      const std::string user = SelectedUser();
      candidate.BucketID = user.empty() ? std::string(albumID) : fmt::format("{}@{}", albumID, user);
      takeCandidate(*this, std::move(candidate));
      return Ok();
    }
    log::Debug(withRequestID(requestID, "No viable assets left in cache. Refreshing and trying again"),
               {{"cacheKey", listing->url}});
  }
  return Fail(fmt::format("no assets found for '{}'. Max retries reached", albumID));
}

// --- The liked album --------------------------------------------------------------

namespace {

// The liked album among the owned albums: an error only when the listing
// itself failed; no album of that name is an empty answer.
Result<std::optional<Album>> findLikedAlbum(const Asset& a, std::string_view requestID, std::string_view deviceID,
                                            bool& noAlbums) {
  // Asks for owned albums, so an album of the same name that somebody else shared is not taken,
  // and skips the cache, so an album created a moment ago is found. The first album with the name
  // wins. noAlbums is written once the listing has succeeded, so callers look at the error first.
  auto listing = a.albums(requestID, deviceID, true, false, "", true);
  if (!listing) return Wrap("fetch albums", listing.error());
  noAlbums = listing->albums.empty();
  for (const auto& album : listing->albums) {
    if (album.AlbumName == LikedAlbumName) return std::optional<Album>(album);
  }
  return std::optional<Album>();
}

}  // namespace

// Turns a missing album into an error, which suits removal. AddToTavloLikedAlbum calls
// findLikedAlbum itself, because here a failed listing and a missing album both come back as
// errors.
Result<Album> Asset::tavloLikedAlbum(std::string_view requestID, std::string_view deviceID) const {
  bool noAlbums = false;
  auto found = findLikedAlbum(*this, requestID, deviceID, noAlbums);
  if (!found) return tl::unexpected(found.error());
  if (noAlbums) return Fail("no albums found");
  if (!*found) return Fail("tavlo liked album not found");
  return **found;
}

// Creates the album without looking for an existing one, so the caller must have made sure that
// there is none.
Result<std::string> Asset::createTavloLikedAlbum() const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  const std::string url = apiURL(*base, "api/albums");
  auto body = encodeRequestBody(AlbumCreateBody{std::string(LikedAlbumName), std::string(LikedAlbumDescription)});
  if (!body) return tl::unexpected(body.error());
  APIResult answer = immichAPICall(Ctx(), "POST", url, *body);
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  Album album;
  if (auto st = Decode(answer->body, album); !st) return tl::unexpected(st.error());
  // Without an id there is no album to add to; going on would report a like
  // that was never stored.
  if (album.ID.empty()) return Fail("the created album has no id");
  return album.ID;
}

Status Asset::AddToTavloLikedAlbum(std::string_view requestID, std::string_view deviceID) {
  // This test has to precede the lock: a handle not made by New has a null mutex pointer, which
  // the next line would dereference.
  if (!HasEditLock()) return Fail("liking needs a handle made by New");
  // Held from the search to the end of the adding. Without it, two likes through copies of one
  // handle could both find no album and create one each. Handles from separate calls of New have
  // separate locks.
  std::lock_guard lock(*mu_);
  bool noAlbums = false;
  // Only a listing that answered and holds no liked album may lead to a new
  // one: a failed or timed-out listing says nothing about whether it exists.
  auto found = findLikedAlbum(*this, requestID, deviceID, noAlbums);
  if (!found) return Wrap("get tavlo liked album", found.error());
  std::string albumID;
  if (*found) {
    albumID = (*found)->ID;
  } else {
    auto created = createTavloLikedAlbum();
    if (!created) return Wrap("create tavlo liked album", created.error());
    albumID = *created;
    log::Debug(withRequestID(requestID, "Created"), {{"albumName", LikedAlbumName}, {"albumID", albumID}});
  }
  return modifyAssetInAlbum(albumID, "PUT");
}

Status Asset::RemoveFromTavloLikedAlbum(std::string_view requestID, std::string_view deviceID) {
  if (!HasEditLock()) return Fail("unliking needs a handle made by New");
  std::lock_guard lock(*mu_);
  // Unliking does not create the album: when it is missing or the listing fails, the error goes to
  // the caller.
  auto album = tavloLikedAlbum(requestID, deviceID);
  if (!album) return Wrap("get tavlo liked album", album.error());
  if (album->ID.empty()) return Ok();
  return modifyAssetInAlbum(album->ID, "DELETE");
}

// Adds the receiver's own asset with PUT or removes it with DELETE. Success needs three things: a
// call that went through, an answer that decodes, and a result for the asset that is either a
// success or says that nothing had to change.
Status Asset::modifyAssetInAlbum(std::string_view albumID, std::string_view method) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  const std::string url = apiURL(*base, fmt::format("api/albums/{}/assets", utils::PathSegmentEscape(albumID)));
  auto body = encodeIDs(ID);
  if (!body) return tl::unexpected(body.error());
  APIResult answer = immichAPICall(Ctx(), method, url, *body);
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  AlbumCreateResponse results;
  if (auto st = Decode(answer->body, results); !st) return Fail(immichAPIFail(st.error(), answer->body, url));

  // Immich answers each asset on its own: a refused asset still gets 200.
  const bool adding = method == "PUT";
  const std::string_view doing = adding ? "adding asset to album" : "removing asset from album";
  // One id was sent, so when no entry carries it the first entry is read instead. An empty answer
  // confirms nothing and is an error.
  auto it = std::find_if(results.begin(), results.end(), [&](const BulkIDResponse& r) { return r.ID == ID; });
  if (it == results.end() && !results.empty()) it = results.begin();
  if (it == results.end()) return Fail(fmt::format("{}: no result for the asset", doing));
  if (it->Success) return Ok();
  // What was asked is already so: the asset was in the album (a like), or
  // not in it (an unlike of a photo liked only by its favourite flag).
  if (adding && it->Error == "duplicate") return Ok();
  if (!adding && it->Error == "not_found") return Ok();
  // An adding refused with the error "no_permission" and the message "denied" reads "adding asset
  // to album: no_permission (denied)".
  std::string reason = it->Error.empty() ? "unknown" : it->Error;
  if (!it->ErrorMessage.empty()) reason += " (" + it->ErrorMessage + ")";
  return Fail(fmt::format("{}: {}", doing, reason));
}

}  // namespace tavlo::immich
