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
  return base ? apiURL(*base, "api/albums", query) : a.RequestConfig().ImmichURL;
}

struct AlbumKind {
  const char* name;
  bool owned;
  bool shared;
};

std::optional<AlbumKind> albumKeyword(std::string_view id) {
  if (id == "all") return AlbumKind{"all", true, true};
  if (id == "owned") return AlbumKind{"owned", true, false};
  if (id == "shared") return AlbumKind{"shared", false, true};
  return std::nullopt;
}

Result<std::string> encodeIDs(const std::string& id) {
  AddAssetsToAlbumBody body;
  body.IDs = List<std::string>{std::vector<std::string>{id}};
  return encodeRequestBody(body);
}

}  // namespace

void Albums::RemoveExcludedAlbums(const std::vector<std::string>& excluded) {
  if (excluded.empty()) return;
  std::erase_if(*this, [&](const Album& album) {
    return std::find(excluded.begin(), excluded.end(), album.ID) != excluded.end();
  });
}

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

Result<AlbumAssets> Asset::albumAssets(std::string_view albumID, std::string_view requestID,
                                       std::string_view deviceID, bool favouritesOnly) const {
  const config::Config& cfg = RequestConfig();
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", cfg.ImmichURL));

  SearchFilter filter = standardFilter(cfg);
  filter.IsFavorite = BoolFilter{};
  filter.WithFilterFavorites(favouritesOnly);
  filter.WithAlbumsAny({std::string(albumID)});
  SearchRandomBody body = candidateBody(std::move(filter), cfg);
  body.OrderBy.Direction = albumOrderDirection(cfg.AlbumOrder);

  AlbumAssets out;
  out.album.ID = std::string(albumID);
  if (cfg.Tavlo.Cache) {
    auto listing = fetchPaginatedMetadataWithCache(*base, requestID, deviceID, body);
    if (!listing) return tl::unexpected(listing.error());
    out.album.Assets = std::move(listing->Assets);
    out.url = std::move(listing->URL);
  } else {
    SearchRandomBody named = body;
    named.PaginationComplete = true;
    out.url = apiURL(*base, "api/search/metadata", queryForm(named));
    auto listing = fetchPaginatedMetadata(*base, requestID, deviceID, body);
    if (!listing) return tl::unexpected(listing.error());
    out.album.Assets = std::move(listing->Assets);
  }
  return out;
}

Result<int64_t> Asset::AlbumImageCount(std::string_view albumID, std::string_view requestID,
                                       std::string_view deviceID) const {
  if (auto kind = albumKeyword(albumID)) {
    auto listing = albums(requestID, deviceID, kind->owned, kind->shared, "", false);
    if (!listing) {
      return Fail(fmt::format("get {} albums ({}) err={}", kind->name, albumsListingURL(*this, kind->owned, kind->shared),
                              listing.error().message),
                  listing.error().status);
    }
    int64_t sum = 0;
    for (const auto& album : listing->albums) sum += album.AssetCount;
    return sum;
  }
  if (albumID == "favorites" || albumID == "favourites") {
    auto count = favouriteAssetsCount(requestID, deviceID);
    if (!count) return Wrap("get favorite assets", count.error());
    return count;
  }
  auto listing = albumAssets(albumID, requestID, deviceID, RequestConfig().FilterFavorites);
  if (!listing) return Wrap(fmt::format("get album assets for album {}", albumID), listing.error());
  return static_cast<int64_t>(listing->album.Assets.size());
}

namespace {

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

Status Asset::AssetFromAlbum(std::string_view albumID, std::string_view requestID, std::string_view deviceID) {
  const config::Config& cfg = RequestConfig();
  const auto cfgHold = SharedRequestConfig();
  const std::string wanted = RatioWanted;
  const std::vector<AssetType> allowed = allowedTypes(cfg);
  std::string key;

  for (int attempt = 0; attempt < kSelectionTries; ++attempt) {
    auto listing = albumAssets(albumID, requestID, deviceID, cfg.FilterFavorites);
    if (!listing) return tl::unexpected(listing.error());
    if (key.empty()) key = cache::APICacheKey(listing->url, deviceID, SelectedUser());

    if (listing->album.Assets.empty()) {
      log::Debug(withRequestID(requestID, "No assets left in cache. Refreshing and trying again for album"),
                 {{"album", albumID}});
      cache::Delete(key);
      listing = albumAssets(albumID, requestID, deviceID, cfg.FilterFavorites);
      if (!listing || listing->album.Assets.empty()) {
        return Fail(fmt::format("no assets found for album {} after refresh", albumID));
      }
    }

    List<Asset>& assets = listing->album.Assets;
    if (cfg.FilterNewest > 0 && static_cast<size_t>(cfg.FilterNewest) < assets.size()) {
      assets.resize(static_cast<size_t>(cfg.FilterNewest));
    }
    if (utils::ToLower(cfg.AlbumOrder) == "random") std::shuffle(assets.begin(), assets.end(), utils::ThreadRng());

    for (size_t i = 0; i < assets.size(); ++i) {
      Asset candidate = makeCandidate(assets[i], *this, std::string(SourceAlbum));
      if (!candidate.isValidAsset(requestID, deviceID, allowed, wanted)) continue;

      if (cfg.Tavlo.Cache) {
        if (auto st = removeAssetFromPaginatedCache(key, candidate.ID, cfg.Duration, cfg.CacheDuration); !st) {
          log::Debug("removing asset from paginated cache", {{"error", st.error().message}});
          // The entry is missing or unreadable, so nothing is there to
          // append to: the list in hand becomes the entry, written under the
          // paginated-cache lock.
          PaginatedMetadataResponse rest;
          rest.URL = listing->url;
          rest.Assets.MarkFilled();
          rest.Assets.insert(rest.Assets.end(), assets.begin(), assets.begin() + static_cast<std::ptrdiff_t>(i));
          rest.Assets.insert(rest.Assets.end(), assets.begin() + static_cast<std::ptrdiff_t>(i) + 1, assets.end());
          cachePaginatedMetadata(listing->url, deviceID, rest);
        }
      }
      const std::string user = SelectedUser();
      candidate.BucketID = user.empty() ? std::string(albumID) : fmt::format("{}@{}", albumID, user);
      takeCandidate(*this, std::move(candidate));
      return Ok();
    }

    log::Debug(withRequestID(requestID, "No viable assets left in cache. Refreshing and trying again"),
               {{"cacheKey", key}});
    cache::Delete(key);
  }
  return Fail(fmt::format("no assets found for '{}'. Max retries reached", albumID));
}

// --- The liked album --------------------------------------------------------------

namespace {

// The liked album among the owned albums: an error only when the listing
// itself failed; no album of that name is an empty answer.
Result<std::optional<Album>> findLikedAlbum(const Asset& a, std::string_view requestID, std::string_view deviceID,
                                            bool& noAlbums) {
  auto listing = a.albums(requestID, deviceID, true, false, "", true);
  if (!listing) return Wrap("fetch albums", listing.error());
  noAlbums = listing->albums.empty();
  for (const auto& album : listing->albums) {
    if (album.AlbumName == LikedAlbumName) return std::optional<Album>(album);
  }
  return std::optional<Album>();
}

}  // namespace

Result<Album> Asset::tavloLikedAlbum(std::string_view requestID, std::string_view deviceID) const {
  bool noAlbums = false;
  auto found = findLikedAlbum(*this, requestID, deviceID, noAlbums);
  if (!found) return tl::unexpected(found.error());
  if (noAlbums) return Fail("no albums found");
  if (!*found) return Fail("tavlo liked album not found");
  return **found;
}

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
  if (!HasEditLock()) return Fail("liking needs a handle made by New");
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
  auto album = tavloLikedAlbum(requestID, deviceID);
  if (!album) return Wrap("get tavlo liked album", album.error());
  if (album->ID.empty()) return Ok();
  return modifyAssetInAlbum(album->ID, "DELETE");
}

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
  auto it = std::find_if(results.begin(), results.end(), [&](const BulkIDResponse& r) { return r.ID == ID; });
  if (it == results.end() && !results.empty()) it = results.begin();
  if (it == results.end()) return Fail(fmt::format("{}: no result for the asset", doing));
  if (it->Success) return Ok();
  if (adding && it->Error == "duplicate") return Ok();  // already liked
  std::string reason = it->Error.empty() ? "unknown" : it->Error;
  if (!it->ErrorMessage.empty()) reason += " (" + it->ErrorMessage + ")";
  return Fail(fmt::format("{}: {}", doing, reason));
}

}  // namespace tavlo::immich
