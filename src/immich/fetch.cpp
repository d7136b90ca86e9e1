// Candidate batches, whole listings and the paginated cache entries with their
// background fill-in.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cache/cache.hpp"
#include "immich/asset.hpp"
#include "immich/listing.hpp"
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

// One fetch of each listing at a time: displays that miss the same listing at
// once wait for the first one's answer instead of each listing it (and each
// starting a fill-in). Fill-ins are tracked the same way.
class ListingFetches {
 public:
  struct Pending {
    bool done = false;
    Result<SharedListing> result = Fail("listing: not fetched");
  };

  // The pending fetch of the key and whether the caller is the one to do it.
  std::pair<std::shared_ptr<Pending>, bool> Join(const std::string& key) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = pending_.try_emplace(key);
    if (fresh) it->second = std::make_shared<Pending>();
    return {it->second, fresh};
  }
  void Finish(const std::string& key, const std::shared_ptr<Pending>& pending, Result<SharedListing> result) {
    std::lock_guard lock(mu_);
    pending->result = std::move(result);
    pending->done = true;
    pending_.erase(key);
    cv_.notify_all();
  }
  Result<SharedListing> Await(const std::shared_ptr<Pending>& pending) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending->done; });
    return pending->result;
  }

  bool StartFillIn(const std::string& key) {
    std::lock_guard lock(mu_);
    return filling_.insert(key).second;
  }
  void EndFillIn(const std::string& key) {
    std::lock_guard lock(mu_);
    filling_.erase(key);
  }

  // Stores the fill-in's whole listing, unless the listing was fetched anew
  // meanwhile (its marks would not fit).
  void StoreFilled(const std::string& key, const Listing& first, const List<Asset>& rest, const config::Config& cfg) {
    std::lock_guard lock(mu_);
    auto current = cache::Get(key).As<Listing>();
    if (current && current->Generation() != first.Generation()) return;
    auto whole = std::make_shared<const Listing>((current ? *current : first).Extended(rest));
    cache::Set(key, cache::Value::Share(std::move(whole)), cfg.Duration, cfg.CacheDuration);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;
  std::unordered_set<std::string> filling_;
};

ListingFetches& listingFetches() {
  static ListingFetches fetches;
  return fetches;
}

std::atomic<uint64_t> g_nextGeneration{1};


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
                                              std::string_view deviceID, const SearchRandomBody& body,
                                              bool cached) const {
  // Keyed by a digest of the body, as the random search is: the body's query
  // form grows with the excluded albums past what a server takes in a URL.
  std::string url = apiURL(base, kMetadataPath, "tavlo=" + utils::Sha256Hex(queryForm(body)));
  // The counts of a slide's sources read whole listings on every slide: a
  // page is kept as a record once it has come, and not decoded again.
  if (auto stored = cached ? storedRecord<MetadataPage>(*this, requestID, deviceID, url) : nullptr) {
    MetadataPage page = *stored;
    page.fromCache = true;
    return page;
  }
  auto json = encodeRequestBody(body);
  if (!json) return Fail(immichAPIFail(json.error(), "", url));
  APIResult answer = cached ? cachedCall<SearchMetadataResponse>(requestID, deviceID)(ctx, "POST", url, *json, {})
                            : immichAPICall(ctx, "POST", url, *json);
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  SearchMetadataResponse decoded;
  if (auto st = Decode(answer->body, decoded); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  MetadataPage page{std::move(decoded.Assets.Items), std::move(decoded.Assets.NextCursor), answer->fromCache};
  const config::Config& cfg = RequestConfig();
  if (cached && cfg.Tavlo.Cache && !answer->fromCache) {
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

namespace {

// The flag names the listing only; Immich's search body has no such member.
std::string listingURL(const URL& base, SearchRandomBody body) {
  body.PaginationComplete = true;
  return apiURL(base, kMetadataPath, queryForm(body));
}

}  // namespace

Result<SharedListing> Asset::fetchPaginatedMetadataWithCache(const URL& base, std::string_view requestID,
                                                             std::string_view deviceID, SearchRandomBody body) const {
  SharedListing out;
  out.url = listingURL(base, body);
  const std::string key = cache::SharedAPICacheKey(out.url, SelectedUser());
  if (auto stored = cache::Get(key).As<Listing>(); stored && !stored->Empty()) {
    log::Debug(withRequestID(requestID, "Cache hit"), {{"url", shortURL(out.url)}});
    out.listing = std::move(stored);
    out.fromCache = true;
    return out;
  }
  auto [pending, mine] = listingFetches().Join(key);
  if (!mine) return listingFetches().Await(pending);

  // The first page straight from the photo server: the compact listing is
  // what is kept, not the page's records or bytes.
  auto first = fetchMetadataPage(Ctx(), base, requestID, deviceID, body, false);
  if (!first) {
    listingFetches().Finish(key, pending, tl::unexpected(first.error()));
    return tl::unexpected(first.error());
  }
  auto listing = std::make_shared<const Listing>(Listing::Pack(first->assets, g_nextGeneration++));
  const config::Config& cfg = RequestConfig();
  cache::Set(key, cache::Value::Share(listing), cfg.Duration, cfg.CacheDuration);
  out.listing = listing;

  if (!first->nextCursor.empty() && listingFetches().StartFillIn(key)) {
    Asset filler = New(Ctx(), cfg);
    SearchRandomBody rest = body;
    rest.Cursor = first->nextCursor;
    backgroundTasks().Start([filler = std::move(filler), base, requestID = std::string(requestID),
                             deviceID = std::string(deviceID), key, listing, rest = std::move(rest)]() mutable {
      filler.backfillPaginatedMetadata(base, requestID, deviceID, key, *listing, std::move(rest));
      listingFetches().EndFillIn(key);
    });
  }
  listingFetches().Finish(key, pending, out);
  return out;
}

void Asset::backfillPaginatedMetadata(const URL& base, std::string requestID, std::string deviceID,
                                      const std::string& key, const Listing& first, SearchRandomBody body) const {
  const std::string albums = albumIDs(body);
  List<Asset> gathered;
  bool complete = false;
  for (int page = 2; page <= kMaxPages && !Ctx().Done(); ++page) {
    auto result = fetchMetadataPage(Ctx(), base, requestID, deviceID, body, false);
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
  if (!Ctx().Done()) listingFetches().StoreFilled(key, first, gathered, RequestConfig());
  log::Debug(withRequestID(requestID, "backfillPaginatedMetadata completed"), {{"album(s)", albums}});
}

void WaitForBackgroundTasks() { backgroundTasks().Wait(std::chrono::minutes(5)); }

}  // namespace tavlo::immich
