// Candidate batches, whole listings and the paginated cache entries with their
// background fill-in.
#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cache/cache.hpp"
#include "immich/asset.hpp"
#include "immich/search.hpp"
#include "immich/selection_frame.hpp"
#include "utils/crypto.hpp"
#include "utils/random.hpp"
#include "utils/task_counter.hpp"

namespace tavlo::immich {
namespace {

constexpr int kMaxPages = 100;
constexpr std::string_view kMetadataPath = "api/search/metadata";

// The background fill-ins of the process. They end with the process context;
// the holder waits for them (a bounded time) when the process ends, so that
// none outlives the HTTP client and the cache it uses.
class BackgroundTasks {
 public:
  BackgroundTasks() {
    // Made first, so destroyed after this holder.
    HTTPClient();
    cache::Shared();
  }
  ~BackgroundTasks() { running_.WaitIdle(std::chrono::seconds(10)); }

  void Start(std::function<void()> task) {
    running_.Begin();
    try {
      std::thread([this, task = std::move(task)] {
        try {
          task();
        } catch (const std::exception& e) {
          log::Error("background task failed", {{"error", e.what()}});
        } catch (...) {
          log::Error("background task failed");
        }
        running_.End();
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: the listing keeps its first page, as after a failed fill-in.
      log::Error("starting a background task", {{"error", e.what()}});
      running_.End();
    }
  }

  bool Wait(std::chrono::milliseconds limit) { return running_.WaitIdle(limit); }

 private:
  utils::TaskCounter running_;
};

BackgroundTasks& backgroundTasks() {
  static BackgroundTasks tasks;
  return tasks;
}

// The paginated cache entries: every read-modify-write of an entry runs under
// the one lock here, so that the fill-in's append and a removal of a shown
// asset never lose each other's change. Look-ups take no lock. Entries are
// kept as records: a slide from an album reads its entry and takes the shown
// asset out of it, and a long album would otherwise be decoded twice and
// encoded once for every slide.
class PaginatedEntries {
 public:
  Status Append(const std::string& key, const List<Asset>& assets, int64_t duration, int64_t cacheDuration) {
    std::lock_guard lock(mu_);
    return appendLocked(key, assets, duration, cacheDuration);
  }

  // Appends, or stores the response as a fresh entry when there is nothing usable to append to.
  void AppendOrStore(const std::string& key, const PaginatedMetadataResponse& response, int64_t duration,
                     int64_t cacheDuration) {
    std::lock_guard lock(mu_);
    if (appendLocked(key, response.Assets, duration, cacheDuration)) return;
    store(key, response, duration, cacheDuration);
  }

  Status Remove(const std::string& key, std::string_view assetID, int64_t duration, int64_t cacheDuration) {
    std::lock_guard lock(mu_);
    auto entry = load(key);
    if (!entry) return tl::unexpected(entry.error());
    auto& assets = entry->Assets;
    auto it = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.ID == assetID; });
    if (it != assets.end()) assets.erase(it);
    store(key, std::move(*entry), duration, cacheDuration);
    return Ok();
  }

 private:
  static Result<PaginatedMetadataResponse> load(const std::string& key) {
    cache::Value stored = cache::Get(key);
    if (!stored) return Fail("cache item not found");
    auto entry = stored.As<PaginatedMetadataResponse>();
    if (!entry) return Fail("cache data is not a byte slice");
    return *entry;
  }

  static void store(const std::string& key, PaginatedMetadataResponse entry, int64_t duration,
                    int64_t cacheDuration) {
    entry.FromCache = false;
    cache::Set(key, cache::Value::Of<PaginatedMetadataResponse>(std::move(entry)), duration, cacheDuration);
  }

  static Status appendLocked(const std::string& key, const List<Asset>& assets, int64_t duration,
                             int64_t cacheDuration) {
    auto entry = load(key);
    if (!entry) return tl::unexpected(entry.error());
    entry->Assets.insert(entry->Assets.end(), assets.begin(), assets.end());
    store(key, std::move(*entry), duration, cacheDuration);
    return Ok();
  }

  std::mutex mu_;
};

PaginatedEntries& paginatedEntries() {
  static PaginatedEntries entries;
  return entries;
}

// A record kept under the API-cache key of url in place of the photo server's
// bytes, when the request uses the cache; it counts as a cached answer.
template <class T>
std::shared_ptr<const T> storedRecord(const Asset& a, std::string_view requestID, std::string_view deviceID,
                                      const std::string& url) {
  if (!a.RequestConfig().Tavlo.Cache) return nullptr;
  auto record = cache::Get(cache::APICacheKey(url, deviceID, a.SelectedUser())).As<T>();
  if (record) log::Debug(withRequestID(requestID, "Cache hit"), {{"url", shortURL(url)}});
  return record;
}

std::string albumIDs(const SearchRandomBody& body) { return fmt::format("{}", fmt::join(body.Filter.AlbumIDs.Any, ",")); }

}  // namespace

Result<FetchedAssets> Asset::fetchAssets(std::string_view requestID, std::string_view deviceID,
                                         SearchRandomBody body) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  const bool newest = RequestConfig().FilterNewest >= 1;
  std::string_view path = "api/search/random";
  if (newest) {
    body.Size = RequestConfig().FilterNewest;
    path = kMetadataPath;
  }
  std::string url = apiURL(*base, path, "tavlo=" + utils::Sha256Hex(queryForm(body)));
  if (auto stored = storedBatch(requestID, deviceID, url)) return std::move(*stored);
  auto json = encodeRequestBody(body);
  if (!json) return Fail(immichAPIFail(json.error(), "", url));

  APICall call = newest ? cachedCall<SearchMetadataResponse>(requestID, deviceID)
                        : cachedCall<List<Asset>>(requestID, deviceID);
  APIResult answer = call(Ctx(), "POST", url, *json, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));

  // The API cache holds the answer itself (the rest that a selection stores
  // back was found above), so a cached answer reads as a fresh one.
  FetchedAssets out;
  out.url = url;
  auto decoded = [&](auto& record) -> Status {
    Status st = Decode(answer->body, record);
    if (!st) log::Error("failed Unmarshal", {{"err", st.error().message}});
    return st;
  };
  if (!newest) {
    if (auto st = decoded(out.assets); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
    return out;
  }
  SearchMetadataResponse page;
  if (auto st = decoded(page); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  out.assets = std::move(page.Assets.Items);
  std::shuffle(out.assets.begin(), out.assets.end(), utils::ThreadRng());
  return out;
}

std::optional<FetchedAssets> Asset::storedBatch(std::string_view requestID, std::string_view deviceID,
                                               const std::string& url) const {
  auto rest = storedRecord<List<Asset>>(*this, requestID, deviceID, url);
  if (!rest) return std::nullopt;
  return FetchedAssets{*rest, url};
}

Result<MetadataPage> Asset::fetchMetadataPage(const utils::Context& ctx, const URL& base, std::string_view requestID,
                                              std::string_view deviceID, const SearchRandomBody& body) const {
  std::string url = apiURL(base, kMetadataPath, queryForm(body));
  // The counts of a slide's sources read whole listings on every slide: a
  // page is kept as a record once it has come, and not decoded again.
  if (auto stored = storedRecord<MetadataPage>(*this, requestID, deviceID, url)) {
    MetadataPage page = *stored;
    page.fromCache = true;
    return page;
  }
  auto json = encodeRequestBody(body);
  if (!json) return Fail(immichAPIFail(json.error(), "", url));
  APIResult answer = cachedCall<SearchMetadataResponse>(requestID, deviceID)(ctx, "POST", url, *json, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  SearchMetadataResponse decoded;
  if (auto st = Decode(answer->body, decoded); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  MetadataPage page{std::move(decoded.Assets.Items), std::move(decoded.Assets.NextCursor), answer->fromCache};
  const config::Config& cfg = RequestConfig();
  if (cfg.Tavlo.Cache && !answer->fromCache) {
    // In place of the bytes the response cache has just stored, with the same lifetime.
    cache::Set(cache::APICacheKey(url, deviceID, SelectedUser()), cache::Value::Of<MetadataPage>(page), cfg.Duration,
               cfg.CacheDuration);
  }
  return page;
}

Result<PaginatedMetadataResponse> Asset::fetchPaginatedMetadata(const URL& base, std::string_view requestID,
                                                                std::string_view deviceID,
                                                                SearchRandomBody body) const {
  PaginatedMetadataResponse out;
  out.Assets.MarkFilled();
  for (int page = 1; page <= kMaxPages; ++page) {
    auto result = fetchMetadataPage(Ctx(), base, requestID, deviceID, body);
    if (!result) return tl::unexpected(result.error());
    out.Assets.insert(out.Assets.end(), result->assets.begin(), result->assets.end());
    out.FromCache = result->fromCache;
    if (result->nextCursor.empty()) return out;
    body.Cursor = result->nextCursor;
  }
  log::Warn(withRequestID(requestID, "Reached maximum page count when fetching Metadata"));
  return out;
}

PaginatedLookup paginatedCache(const URL& base, SearchRandomBody& body, std::string_view deviceID,
                               std::string_view selectedUser) {
  body.PaginationComplete = true;
  PaginatedLookup out;
  out.listingURL = apiURL(base, kMetadataPath, queryForm(body));
  std::string key = cache::APICacheKey(out.listingURL, deviceID, selectedUser);
  cache::Value stored = cache::Get(key);
  if (!stored) return out;
  auto entry = stored.As<PaginatedMetadataResponse>();
  if (!entry) {
    log::Error("Cache data is not a byte slice", {{"cacheKey", key}});
    return out;
  }
  out.entry = *entry;
  out.found = !out.entry.Assets.empty();
  return out;
}

Result<PaginatedMetadataResponse> Asset::fetchPaginatedMetadataWithCache(const URL& base, std::string_view requestID,
                                                                         std::string_view deviceID,
                                                                         SearchRandomBody body) const {
  PaginatedLookup lookup = paginatedCache(base, body, deviceID, SelectedUser());
  if (lookup.found) {
    lookup.entry.FromCache = true;
    return lookup.entry;
  }
  // The flag names the listing only; Immich's search body has no such member.
  body.PaginationComplete = false;
  auto first = fetchMetadataPage(Ctx(), base, requestID, deviceID, body);
  if (!first) return tl::unexpected(first.error());

  PaginatedMetadataResponse response;
  response.Assets = first->assets;
  response.URL = lookup.listingURL;
  cachePaginatedMetadata(lookup.listingURL, deviceID, response);

  if (!first->nextCursor.empty()) {
    Asset filler = New(Ctx(), RequestConfig());
    SearchRandomBody rest = body;
    rest.Cursor = first->nextCursor;
    backgroundTasks().Start([filler = std::move(filler), base, requestID = std::string(requestID),
                             deviceID = std::string(deviceID), listingURL = lookup.listingURL,
                             rest = std::move(rest)]() mutable {
      filler.backfillPaginatedMetadata(base, requestID, deviceID, listingURL, std::move(rest));
    });
  }
  response.FromCache = false;
  return response;
}

void Asset::backfillPaginatedMetadata(const URL& base, std::string requestID, std::string deviceID,
                                      std::string listingURL, SearchRandomBody body) const {
  const std::string albums = albumIDs(body);
  List<Asset> gathered;
  bool complete = false;
  for (int page = 2; page <= kMaxPages && !Ctx().Done(); ++page) {
    auto result = fetchMetadataPage(Ctx(), base, requestID, deviceID, body);
    if (!result) {
      log::Warn("background pagination backfill: fetchMetadataPage", {{"page", page},
                                                                      {"cursor", body.Cursor},
                                                                      {"album(s)", albums},
                                                                      {"error", result.error().message}});
      log::Debug(withRequestID(requestID, "backfillPaginatedMetadata completed"), {{"album(s)", albums}});
      return;
    }
    gathered.insert(gathered.end(), result->assets.begin(), result->assets.end());
    if (result->nextCursor.empty()) {
      complete = true;
      break;
    }
    body.Cursor = result->nextCursor;
  }
  if (!complete && !Ctx().Done()) log::Warn("reached maximum page count when backfilling Metadata");
  if (!Ctx().Done()) {
    PaginatedMetadataResponse response;
    response.Assets = std::move(gathered);
    response.URL = listingURL;
    cachePaginatedMetadata(listingURL, deviceID, response);
  }
  log::Debug(withRequestID(requestID, "backfillPaginatedMetadata completed"), {{"album(s)", albums}});
}

void Asset::cachePaginatedMetadata(std::string_view listingURL, std::string_view deviceID,
                                   const PaginatedMetadataResponse& response) const {
  std::string key = cache::APICacheKey(listingURL, deviceID, SelectedUser());
  paginatedEntries().AppendOrStore(key, response, RequestConfig().Duration, RequestConfig().CacheDuration);
}

Status appendToPaginatedCache(const std::string& key, const List<Asset>& assets, const std::string&, bool,
                              int64_t duration, int64_t cacheDuration) {
  return paginatedEntries().Append(key, assets, duration, cacheDuration);
}

Status removeAssetFromPaginatedCache(const std::string& key, std::string_view assetID, int64_t duration,
                                     int64_t cacheDuration) {
  return paginatedEntries().Remove(key, assetID, duration, cacheDuration);
}

void WaitForBackgroundTasks() { backgroundTasks().Wait(std::chrono::minutes(5)); }

}  // namespace tavlo::immich
