#pragma once
// Asset: the photo server's asset with the selection result Tavlo adds to it,
// and at the same time the handle through which one request talks to Immich
// (the request configuration, the process context, the device, the wanted
// orientation and the lock that serialises the handle's edits). Made by New.
//
// Methods with a small first letter are the client's own (used across the
// files of src/immich, not by other packages).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "immich/call_frame.hpp"
#include "immich/json.hpp"
#include "immich/listing.hpp"
#include "immich/records.hpp"
#include "immich/selection.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"
#include "utils/random.hpp"

namespace tavlo::immich {

struct SearchRandomBody;

// One candidate batch: the assets of one search answer and the URL called,
// from which the batch's API-cache key is made (candidateBatchKey).
struct FetchedAssets {
  List<Asset> assets;
  std::string url;
};

struct MetadataPage {
  List<Asset> assets;
  std::string nextCursor;  // empty on the last page
  bool fromCache = false;
};

struct AlbumListing {
  immich::Albums albums;
  std::string url;
};

struct CenterPoint {
  double x = 0;
  double y = 0;
};

class Asset {
 public:
  // --- The photo server's record -----------------------------------------------
  std::string Checksum;
  int64_t Duration = 0;  // milliseconds
  immich::ExifInfo ExifInfo;
  Time FileCreatedAt;   // not read or written
  Time FileModifiedAt;  // not read or written
  bool HasMetadata = false;  // not read or written
  std::string ID;
  bool IsArchived = false;
  bool IsEdited = false;
  bool IsFavorite = false;
  bool IsOffline = false;  // not read or written
  bool IsTrashed = false;
  std::string LibraryID;  // not read or written
  std::string LivePhotoVideoID;
  Time LocalDateTime;
  std::string OriginalFileName;
  std::string OriginalMimeType;
  std::string OriginalPath;  // not read or written
  immich::Owner Owner;
  std::string OwnerID;
  List<Person> People;
  immich::Tags Tags;
  std::string Thumbhash;  // not read or written
  AssetType Type;
  Time UpdatedAt;  // not read or written
  AssetVisibility Visibility;

  // --- The selection result ----------------------------------------------------
  Albums AppearsIn;      // JSON tavloAppearsIn
  Source Bucket;         // JSON tavloBucket
  std::string BucketID;  // JSON tavloBucketId
  std::string DeviceID;  // handle: the request's device (not written)
  bool IsLandscape = false;
  bool IsPortrait = false;
  std::string MemoryTitle;       // not written
  ImageOrientation RatioWanted;  // handle: the orientation the request wants (not written)
  std::string ServedMimeType;
  List<Face> UnassignedFaces;

  Asset() = default;

  // --- The handle ----------------------------------------------------------------
  // The context of every photo-server call made through this asset; a context
  // that never ends when none was given.
  const utils::Context& Ctx() const;
  void SetCtx(utils::Context ctx) { ctx_ = std::move(ctx); }
  // The request configuration (an empty configuration when none was given).
  const config::Config& RequestConfig() const;
  std::shared_ptr<const config::Config> SharedRequestConfig() const { return requestConfig_; }
  // Replaces the request configuration; copies of the asset keep theirs.
  void SetRequestConfig(config::Config cfg);
  void SetRequestConfig(std::shared_ptr<const config::Config> cfg) { requestConfig_ = std::move(cfg); }
  // Only handles made by New have the edit lock that edits need.
  bool HasEditLock() const { return mu_ != nullptr; }
  // Takes over another asset's handle (context, configuration, lock).
  void ShareHandle(const Asset& other);

  // --- Call frame ------------------------------------------------------------------
  // Authenticates (the selected user's key, the main key, or the demonstration
  // token), sends, retries a failed transport up to three attempts with waits of
  // 1 and 2 seconds (a POST only when it never reached the server), and turns
  // statuses outside 200-299 into errors that keep the body.
  // With a sink the answer's body (of any status) goes there and not into the answer.
  APIResult immichAPICall(const utils::Context& ctx, std::string_view method, const std::string& url,
                          const std::optional<std::string>& body, const std::vector<HeaderMap>& headers = {},
                          const BodySink* sink = nullptr) const;
  // The call frame of this handle as a call function (valid while the handle lives).
  APICall callFunc() const;
  // The call frame through the response-cache wrapper with record T.
  template <class T>
  APICall cachedCall(std::string_view requestID, std::string_view deviceID, std::string group = {}) const {
    return withImmichAPICache<T>(callFunc(), std::string(requestID), std::string(deviceID), RequestConfig(),
                                 std::move(group));
  }
  // immich_url parsed.
  Result<URL> baseURL() const;

  // --- Fetching and paginated listings ---------------------------------------------
  // One candidate batch: the random search, or in newest mode (filter_newest >
  // 0) the newest filter_newest assets in random order. The URL's query is a
  // digest of the body, so every body has its own API-cache entry.
  Result<FetchedAssets> fetchAssets(std::string_view requestID, std::string_view deviceID,
                                    SearchRandomBody body) const;
  // With the cache on, the rest of the batch fetched from url that a selection
  // stored back; nothing when there is none, and the batch is searched.
  std::optional<FetchedAssets> storedBatch(std::string_view requestID, std::string_view deviceID,
                                           const std::string& url) const;
  // Every page of a metadata listing (at most 100), through the response cache.
  Result<PaginatedMetadataResponse> fetchPaginatedMetadata(const URL& base, std::string_view requestID,
                                                           std::string_view deviceID, SearchRandomBody body) const;
  // An album's listing as every display shares it (listing.hpp): from the
  // cache, or its first page now and the rest by a background fill-in. One
  // fetch and one fill-in of each listing run at a time.
  Result<SharedListing> fetchPaginatedMetadataWithCache(const URL& base, std::string_view requestID,
                                                        std::string_view deviceID, SearchRandomBody body) const;
  // One page; without `cached` straight from the photo server, and kept nowhere.
  Result<MetadataPage> fetchMetadataPage(const utils::Context& ctx, const URL& base, std::string_view requestID,
                                         std::string_view deviceID, const SearchRandomBody& body,
                                         bool cached = true) const;
  // Pages 2 onward, added to the listing under key when all have arrived;
  // runs as a background task.
  void backfillPaginatedMetadata(const URL& base, std::string requestID, std::string deviceID,
                                 const std::string& key, const Listing& first, SearchRandomBody body) const;

  // --- Details, previews, faces, video and edits ---------------------------------
  // Reads the details (through the response cache) and merges them in.
  Status AssetInfo(std::string_view requestID, std::string_view deviceID);
  // Merge rules: flags take the fresh value, lists fill only empty lists, every
  // other field fills only a zero value.
  void mergeAssetInfo(const Asset& fresh);
  // The preview (or, with use_original_image, the original for web formats).
  Result<APIAnswer> ImagePreview() const;
  // The video stream, written into the sink as it arrives; gives its content type.
  Result<std::string> Video(const BodySink& sink) const;
  // Replaces People by the asset's faces grouped by person; failures are only logged.
  void AddFaces(std::string_view requestID, std::string_view deviceID);
  CenterPoint FacesCenterPoint() const;    // percent of the image width and height
  CenterPoint FacesCenterPointPX() const;  // pixels
  // PUT api/assets/{id} under the edit lock; the answer is merged in and the
  // cached details removed.
  Status updateAsset(std::string_view deviceID, const UpdateAssetBody& body);
  Status ArchiveStatus(std::string_view deviceID, bool archive);    // sends only "visibility"
  Status FavouriteStatus(std::string_view deviceID, bool favourite);  // sends only "isFavorite"
  // 1 to 5 are sent as they are; 0 and -1 clear the rating, which Immich 3
  // writes as null (its -1 would mark the asset "rejected"). Anything else is refused.
  Status UpdateRating(std::string_view deviceID, int rating);
  // Drops the asset's cached details for every device and user, so that an
  // edit made on one display shows on all of them.
  Status RemoveAssetCache(std::string_view deviceID) const;
  // The API-cache key of this asset's details for the device and the selected user.
  Result<std::string> detailsCacheKey(std::string_view deviceID) const;

  // --- Server, users and statistics -------------------------------------------------
  Result<ServerAboutResponse> AboutInfo() const;
  Result<StatisticsResponse> assetsStatistics() const;
  // The timeline's total; 0 (logged) when it cannot be read.
  int64_t TotalAssetCount() const;
  Result<UserResponse> Me(std::string_view requestID, std::string_view deviceID) const;
  bool UserOwnsAsset(std::string_view requestID, std::string_view deviceID) const;
  // For a bucket id "id@user": selects that user's key and gives (id, user); else
  // a drawn user of the request's `user` values, else the main key.
  std::pair<std::string, std::string> ApplyUserFromAssetID(std::string_view bucketID,
                                                           utils::Rng& rng = utils::ThreadRng());
  std::string ApplyUser(std::string_view user);
  void ApplyDefaultUser();
  std::string SelectedUser() const { return RequestConfig().SelectedUser; }

  // --- Album listings ----------------------------------------------------------------
  Result<AlbumListing> albums(std::string_view requestID, std::string_view deviceID, bool owned, bool shared,
                              std::string_view assetID, bool skipCache) const;
  Result<Albums> AllAlbums(std::string_view requestID, std::string_view deviceID) const;
  // Sets AppearsIn from Immich (never cached); a failure is logged and keeps it.
  void AlbumsThatContainAsset(std::string_view requestID, std::string_view deviceID);

  // --- Selection (candidate checks and the selectors of each source kind) -------
  // Declared by the selection files of src/immich.
  // Candidate checks (candidates.cpp). isValidAsset applies every rule of the
  // request configuration in order, cheap rules first; the later ones load
  // faces, albums and details into the candidate, which is shown as it is left.
  bool isValidAsset(std::string_view requestID, std::string_view deviceID, const std::vector<AssetType>& allowedTypes,
                    std::string_view wantedOrientation);
  bool ratioCheck(std::string_view wantedOrientation);
  void AddRatio();
  // Whole library, timelines, raw filters, date ranges, favourites and ratings
  // (random_selection.cpp). A selector leaves the chosen asset in the receiver.
  Status RandomAsset(std::string_view requestID, std::string_view deviceID, bool prefetch);
  Result<int64_t> RawFilterCount(std::string_view requestID, std::string_view deviceID, std::string_view rawFilterID);
  Status RandomAssetFromRawFilter(std::string_view requestID, std::string_view deviceID, std::string_view rawFilterID);
  Status RandomAssetInDateRange(std::string_view dateRange, std::string_view requestID, std::string_view deviceID,
                                bool prefetch);
  Result<int64_t> favouriteAssetsCount(std::string_view requestID, std::string_view deviceID) const;
  Status RandomAssetFromFavourites(std::string_view requestID, std::string_view deviceID, bool prefetch);
  Result<int64_t> AssetsWithRatingCount(std::string_view requestID, std::string_view deviceID, float rating) const;
  Result<FetchedAssets> AssetsWithRating(std::string_view requestID, std::string_view deviceID, float rating) const;
  Status RandomAssetWithRating(std::string_view bucketID, std::string_view requestID, std::string_view deviceID,
                               bool prefetch);
  // Albums and the liked album (albums_select.cpp).
  // Every asset of the album, listed now (the cache off).
  Result<AlbumAssets> albumAssets(std::string_view albumID, std::string_view requestID, std::string_view deviceID,
                                  bool favouritesOnly) const;
  // The album's shared listing (the cache on).
  Result<SharedListing> albumListing(std::string_view albumID, std::string_view requestID, std::string_view deviceID,
                                     bool favouritesOnly) const;
  Result<int64_t> AlbumImageCount(std::string_view albumID, std::string_view requestID,
                                  std::string_view deviceID) const;
  Result<std::string> RandomAlbumFromAllAlbums(std::string_view requestID, std::string_view deviceID,
                                               const std::vector<std::string>& excluded) const;
  Result<std::string> RandomAlbumFromOwnedAlbums(std::string_view requestID, std::string_view deviceID,
                                                 const std::vector<std::string>& excluded) const;
  Result<std::string> RandomAlbumFromSharedAlbums(std::string_view requestID, std::string_view deviceID,
                                                  const std::vector<std::string>& excluded) const;
  Status AssetFromAlbum(std::string_view albumID, std::string_view requestID, std::string_view deviceID);
  // With the cache on: the next asset of the shared listing the device has not been shown.
  Status assetFromSharedListing(std::string_view albumID, std::string_view requestID, std::string_view deviceID);
  Result<Album> tavloLikedAlbum(std::string_view requestID, std::string_view deviceID) const;
  Result<std::string> createTavloLikedAlbum() const;
  Status AddToTavloLikedAlbum(std::string_view requestID, std::string_view deviceID);
  Status RemoveFromTavloLikedAlbum(std::string_view requestID, std::string_view deviceID);
  Status modifyAssetInAlbum(std::string_view albumID, std::string_view method) const;
  // People (people.cpp).
  Result<List<Person>> people(std::string_view requestID, std::string_view deviceID, bool namedOnly) const;
  Result<List<Person>> AllNamedPeople(std::string_view requestID, std::string_view deviceID) const;
  Result<int64_t> PersonAssetCount(std::string_view personID, std::string_view requestID,
                                   std::string_view deviceID) const;
  Result<int64_t> allPeopleAssetCount(std::string_view requestID, std::string_view deviceID) const;
  Result<std::string> RandomPersonFromAllPeople(std::string_view requestID, std::string_view deviceID,
                                                bool namedOnly) const;
  Status RandomAssetOfPerson(std::string_view personID, std::string_view requestID, std::string_view deviceID,
                             bool prefetch);
  // Tags (tags.cpp).
  bool HasTag(std::string_view valueOrID) const;
  Result<TagListing> AllTags(std::string_view requestID, std::string_view deviceID) const;
  std::vector<std::string> ExpandTagPatterns(const std::vector<std::string>& tags, std::string_view requestID,
                                             std::string_view deviceID) const;
  Result<int64_t> AssetsWithTagCount(std::string_view tagID, std::string_view requestID,
                                     std::string_view deviceID) const;
  Result<FetchedAssets> AssetsWithTag(std::string_view tagID, std::string_view requestID,
                                      std::string_view deviceID) const;
  Status RandomAssetWithTag(std::string_view tagID, std::string_view requestID, std::string_view deviceID,
                            bool prefetch);
  Status AddTag(const Tag& tag);     // only the tag's Name is needed
  Status RemoveTag(const Tag& tag);  // only the tag's Name is needed
  Result<Tag> upsertTag(const Tag& tag) const;
  Status modifyTagAsset(std::string_view assetID, std::string_view method, std::string_view verb, const Tag& tag);
  // Memories (memories.cpp).
  Result<MemoryListing> memories(std::string_view requestID, std::string_view deviceID, bool count,
                                 int64_t daysBack) const;
  Result<MemoryListing> memoriesWithPastDays(std::string_view requestID, std::string_view deviceID, bool count,
                                             int64_t days) const;
  Result<MemoryListing> Memories(std::string_view requestID, std::string_view deviceID) const;
  Result<MemoryListing> MemoriesWithPastDays(std::string_view requestID, std::string_view deviceID,
                                             int64_t days) const;
  int64_t MemoriesAssetsCount(std::string_view requestID, std::string_view deviceID) const;
  Status RandomMemoryAsset(std::string_view requestID, std::string_view deviceID);
  MemoryMatch IsMemory() const;

 private:
  friend Asset New(const utils::Context& ctx, const config::Config& cfg);
  config::Config& mutableRequestConfig();
  void selectUser(std::string user, std::string key);

  std::optional<utils::Context> ctx_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<const config::Config> requestConfig_;
};

// An asset with empty photo-server members, a copy of the configuration as its
// request configuration, a new edit lock and the context (the process context).
Asset New(const utils::Context& ctx, const config::Config& cfg);

// The faces answer grouped by person, in the order the persons first appear;
// faces assigned to nobody form one person with an empty id.
List<Person> convertFaceResponse(const List<AssetFaceResponse>& faces);

// The API-cache key of a candidate batch fetched from url.
std::string candidateBatchKey(std::string_view url, std::string_view deviceID, std::string_view user);
// Stores what is left of a candidate batch under its key, with the request's
// durations. The rest is kept as records, not as the photo server's bytes:
// every slide picks from it, and a large batch would otherwise be decoded and
// encoded again for each one.
void storeCandidateBatch(const std::string& key, List<Asset> assets, const config::Config& cfg);
// The rest of a batch that storeCandidateBatch left under the key, or null.
std::shared_ptr<const List<Asset>> storedCandidateBatch(const std::string& key);

// Waits until the background fill-ins started so far have ended (tests, shutdown).
void WaitForBackgroundTasks();

template <>
struct Schema<Asset> {
  static constexpr auto fields() {
    using A = Asset;
    return std::make_tuple(
        Field("checksum", &A::Checksum), Field("duration", &A::Duration), Field("exifInfo", &A::ExifInfo),
        Field("id", &A::ID), Field("isArchived", &A::IsArchived), Field("isEdited", &A::IsEdited),
        Field("isFavorite", &A::IsFavorite), Field("isTrashed", &A::IsTrashed),
        Field("livePhotoVideoId", &A::LivePhotoVideoID), Field("localDateTime", &A::LocalDateTime),
        Field("originalFileName", &A::OriginalFileName), Field("originalMimeType", &A::OriginalMimeType),
        Field("owner", &A::Owner), Field("ownerId", &A::OwnerID), Field("people", &A::People),
        Field("tags", &A::Tags), Field("type", &A::Type), Field("visibility", &A::Visibility),
        Field("tavloAppearsIn", &A::AppearsIn), Field("tavloBucket", &A::Bucket),
        Field("tavloBucketId", &A::BucketID), Field("isLandscape", &A::IsLandscape),
        Field("isPortrait", &A::IsPortrait), Field("servedMimeType", &A::ServedMimeType),
        Field("unassignedFaces", &A::UnassignedFaces));
  }
};

}  // namespace tavlo::immich
