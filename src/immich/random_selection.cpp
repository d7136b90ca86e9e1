// The selection frame, and the selectors and counts of the whole library,
// timelines, raw filters, date ranges, favourites and ratings.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "cache/cache.hpp"
#include "immich/asset.hpp"
#include "immich/date_ranges.hpp"
#include "immich/selection.hpp"
#include "immich/selection_frame.hpp"
#include "utils/crypto.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

// The text from 30 bytes before the offset to 10 bytes after it, for telling
// where a raw filter stops being JSON.
std::string around(std::string_view text, size_t offset) {
  // An offset past the end is pulled back to the end. In a text of 55 bytes, offset 50 gives bytes
  // 20 to 54; offset 5 starts at 0, since 5 - 30 would wrap around in an unsigned size.
  offset = std::min(offset, text.size());
  size_t from = offset > 30 ? offset - 30 : 0;
  size_t to = std::min(text.size(), offset + 10);
  return std::string(text.substr(from, to - from));
}

// Writes a range end as wall clock time with the zone's abbreviation. The text only goes to the
// log; the filter takes the times themselves.
std::string formatRangeEnd(const Time& t) {
  auto zoned = date::make_zoned(utils::LocalZone(), t.Seconds());
  return date::format("%F %T %Z", zoned);
}

// Two decimals in all cases, so a rating of 4 becomes "rating-4.00". parseRatingBucketID reads
// this form back.
std::string ratingBucketID(float rating) { return fmt::format("rating-{:.2f}", rating); }

// Reads the number after the first dash: "rating-4.50" gives 4.5. What stands before the dash is
// not checked.
Result<float> parseRatingBucketID(std::string_view bucketID) {
  auto dash = bucketID.find('-');
  if (dash == std::string_view::npos) return Fail(fmt::format("invalid rating format (cut): {}", bucketID));
  std::string number(bucketID.substr(dash + 1));
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number fail.
  errno = 0;
  double value = std::strtod(number.c_str(), &end);
  // strtod stops quietly at the first character it cannot use, so the end pointer must reach the
  // end of the text: "4.5x" is refused. It also accepts "inf" and "nan", which isfinite turns
  // away.
  if (number.empty() || end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(value)) {
    return Fail(fmt::format("invalid rating format (parse): {}", bucketID));
  }
  return static_cast<float>(value);
}

// Picks of one device may run side by side (the offline downloader prepares
// several slides at once, a prefetch may run beside a request). Each takes its
// turn with the device's candidate batches, from reading a batch to storing
// back its rest, so that no two take the same candidate. The turn is the
// device's and user's rather than one batch's: a batch's key is only known
// once it has been read, and reading a large batch twice would double a
// pick's cost. The table holds a key only while a pick holds or waits for it,
// so it never holds more keys than there are picks under way.
class BatchTurns {
 public:
  // How often a waiting pick looks whether its context has ended (a passed
  // deadline wakes nobody by itself).
  static constexpr std::chrono::milliseconds kContextPoll{50};

  // Owns one turn and gives it back when destroyed, so every way out of a pick releases it. It can
  // be moved but not copied, as two owners would release the same turn twice. A null owner_ means
  // that nothing is held.
  class Turn {
   public:
    Turn() = default;
    Turn(BatchTurns* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    // Clearing the source's owner leaves its destructor nothing to release.
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        // A turn already held here is given back before the other is taken over. Without the self
        // check, assigning a turn to itself would release it.
        end();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = std::move(other.key_);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

   private:
    void end() {
      // The owner is cleared as part of the call, so a second end does nothing.
      if (owner_) std::exchange(owner_, nullptr)->release(key_);
    }
    BatchTurns* owner_ = nullptr;
    std::string key_;
  };

  // The turn once no other pick of the device and user has it; an error when
  // the context ends first, so that a pick waits no longer than its own calls
  // to the photo server may take.
  Result<Turn> Take(std::string_view deviceID, std::string_view user, const utils::Context& ctx) {
    // The line break keeps the two parts apart: device "ab" with user "c" and device "a" with user
    // "bc" would otherwise share a key.
    std::string key = fmt::format("{}\n{}", deviceID, user);
    std::unique_lock lock(mu_);
    Entry& entry = entries_[key];  // stays in place: a key is not erased while anyone waits for it
    // Counted before the first wait, so that release sees someone waiting and leaves the entry in
    // the table while this reference is in use.
    ++entry.waiting;
    // The state is looked at again after each wakeup, since a wakeup may be for another key, a
    // timeout, or a turn that another waiter took first. The context is only asked while the turn
    // is taken, so a free turn is granted at once.
    while (entry.held) {
      if (ctx.Done()) {
        // A pick that gives up takes itself out of the count, so that the holder's release can
        // erase the entry when nobody else waits.
        if (--entry.waiting == 0 && !entry.held) entries_.erase(key);
        return Fail(std::string("waiting for the candidate batch: ") +
                    (ctx.DeadlinePassed() ? "context deadline exceeded" : "context canceled"));
      }
      // Frees the mutex during the wait, so the holder can release and picks with other keys can
      // go on.
      changed_.wait_for(lock, kContextPoll);
    }
    --entry.waiting;
    // Set under the same lock that saw the turn free, so only one waiter gets it. Waiters are not
    // served in order of arrival.
    entry.held = true;
    return Turn(this, std::move(key));
  }

 private:
  // The state of one key, guarded by mu_: whether a pick has the turn, and how many wait for it.
  // The entry may be erased only when neither applies.
  struct Entry {
    bool held = false;
    int waiting = 0;
  };

  void release(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.held = false;
    // With picks waiting, the entry must stay, because each of them holds a reference to it.
    if (it->second.waiting == 0) entries_.erase(it);
    // All keys share one condition variable, so every waiter is woken. Waking just one could hit a
    // waiter of another key and leave the right one asleep until its next poll.
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Entry> entries_;
};

BatchTurns& batchTurns() {
  // One table for the process, since picks exclude each other only if they share it. The language
  // makes the first use by several threads at once initialise it only once.
  static BatchTurns turns;
  return turns;
}

}  // namespace

// --- The frame -----------------------------------------------------------------

std::vector<AssetType> allowedTypes(const config::Config& cfg) {
  if (cfg.ShowVideos) return {"IMAGE", "VIDEO"};
  return {"IMAGE"};
}

// The common base of the selectors: images of the timeline, changed by the configured settings for
// archive, videos, exclusions and favourites. With withFilterDate false the configured date is not
// applied; the date range selector needs that, as it sets dates of its own.
SearchFilter standardFilter(const config::Config& cfg, bool withFilterDate) {
  SearchFilter f;
  f.Visibility.In = List<AssetVisibility>{std::vector<AssetVisibility>{"timeline"}};
  f.WithArchived(cfg.ShowArchived);
  f.Type.In = List<AssetType>{std::vector<AssetType>{"IMAGE"}};
  f.WithVideos(cfg.ShowVideos);
  f.ExcludePeople(cfg.ExcludedPeople);
  f.ExcludeAlbums(cfg.ExcludedAlbums);
  if (withFilterDate) f.WithFilterDate(cfg.FilterDate);
  f.WithFilterFavorites(cfg.FilterFavorites);
  return f;
}

// Asks for EXIF data and people along with each asset, so that they come with the candidates.
SearchRandomBody candidateBody(SearchFilter filter, const config::Config& cfg) {
  SearchRandomBody body;
  body.Filter = std::move(filter);
  body.WithExif = true;
  body.WithPeople = true;
  body.Size = cfg.Tavlo.FetchedAssetsSize;
  return body;
}

// Leaves the EXIF and people flags unset, since the counts only use the number of assets found.
SearchRandomBody countBody(SearchFilter filter, const config::Config& cfg) {
  SearchRandomBody body;
  body.Filter = std::move(filter);
  body.Size = cfg.Tavlo.FetchedAssetsSize;
  return body;
}

// Works on a copy, so a candidate that fails its checks leaves the batch as it was. The config and
// context come from the receiver, because the candidate makes its own checks under the same
// settings and deadline.
Asset makeCandidate(const Asset& found, const Asset& receiver, const Source& kind) {
  Asset candidate = found;
  candidate.Bucket = kind;
  candidate.SetRequestConfig(receiver.SharedRequestConfig());
  candidate.SetCtx(receiver.Ctx());
  return candidate;
}

// The device id and the wanted ratio belong to the handle and not to the photo found. They are
// moved into the candidate before the assignment, which overwrites every member of the receiver.
void takeCandidate(Asset& receiver, Asset candidate) {
  candidate.DeviceID = std::move(receiver.DeviceID);
  candidate.RatioWanted = std::move(receiver.RatioWanted);
  receiver = std::move(candidate);
}

void logSelectionStart(std::string_view requestID, std::string_view deviceID, bool prefetch,
                       std::string_view message, std::string_view prefetchKey, std::string_view value) {
  if (prefetch) {
    log::Debug(withRequestID(requestID, ""), {{"PREFETCH", deviceID}, {prefetchKey, value}});
  } else {
    log::Debug(withRequestID(requestID, message));
  }
}

// Fetches a batch, takes the first asset in it that passes isValidAsset, and turns the receiver
// into that asset. With the cache on, the rest of the batch is stored for the next pick. The
// receiver is overwritten only on success. A failed fetch ends the pick at once; only empty and
// unusable batches lead to another try.
Status runSelectionFrame(Asset& receiver, const SelectionFrame& frame) {
  const config::Config& cfg = receiver.RequestConfig();
  // Keeps the object behind cfg alive to the end of the call, past takeCandidate, which overwrites
  // the receiver.
  const auto cfgHold = receiver.SharedRequestConfig();
  const std::string wanted = receiver.RatioWanted;
  // Only a pick that stores the rest of its batch back needs the turn.
  BatchTurns::Turn turn;
  // The turn is taken before the first fetch and lasts until the function returns, so reading the
  // batch, choosing from it and storing the rest are one step for other picks of the same device
  // and user. With the cache off nothing is stored back, and picks run side by side.
  if (cfg.Tavlo.Cache) {
    auto taken = batchTurns().Take(frame.deviceID, receiver.SelectedUser(), receiver.Ctx());
    if (!taken) return tl::unexpected(taken.error());
    turn = std::move(*taken);
  }
  for (int attempt = 0; attempt < kSelectionTries; ++attempt) {
    auto batch = frame.fetch();
    if (!batch) return tl::unexpected(batch.error());
    const std::string key = candidateBatchKey(batch->url, frame.deviceID, receiver.SelectedUser());

    if (batch->assets.empty()) {
      log::Debug(withRequestID(frame.requestID, "No assets left in cache. Refreshing and trying again"));
      // Drops the stored empty batch, or the next fetch would find it again.
      cache::Delete(key);
      // A selector without refreshError spends one try on an empty batch and goes round again. One
      // that sets it gets a single further fetch and then fails with its own text, so a source
      // with no photos ends after two fetches instead of using all the tries.
      if (!frame.refreshError) continue;
      batch = frame.fetch();
      if (!batch || batch->assets.empty()) return Fail(*frame.refreshError);
    }

    for (size_t i = 0; i < batch->assets.size(); ++i) {
      Asset candidate = makeCandidate(batch->assets[i], receiver, frame.kind);
      // With bucketIDBeforeCheck the bucket id is in place while isValidAsset runs; otherwise the
      // candidate gets frame.bucketID once it has passed.
      if (frame.bucketIDBeforeCheck) candidate.BucketID = *frame.bucketIDBeforeCheck;
      if (!candidate.isValidAsset(frame.requestID, frame.deviceID, frame.allowed, wanted)) continue;

      if (cfg.Tavlo.Cache) {
        // Only the chosen asset leaves the batch. From A, B, C with A refused and B taken, A and C
        // are stored, and A is checked again next time. The candidate is a copy, so the erase does
        // not touch it.
        batch->assets.erase(batch->assets.begin() + static_cast<std::ptrdiff_t>(i));
        storeCandidateBatch(key, std::move(batch->assets), cfg);
      }
      if (!frame.bucketIDBeforeCheck) candidate.BucketID = frame.bucketID;
      // Comes last, because the fetch closures read from the same receiver that is overwritten
      // here.
      takeCandidate(receiver, std::move(candidate));
      return Ok();
    }

    log::Debug(withRequestID(frame.requestID, "No viable assets left in cache. Refreshing and trying again"));
    // No asset of this batch passed, and reading it again would give the same result, so the next
    // try has to start from a new one.
    cache::Delete(key);
  }
  return Fail(frame.finalError);
}

// --- Whole library and timelines -------------------------------------------------

Status Asset::RandomAsset(std::string_view requestID, std::string_view deviceID, bool prefetch) {
  logSelectionStart(requestID, deviceID, prefetch, "Getting Random asset", "Getting Random asset", "true");
  const config::Config& cfg = RequestConfig();
  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  // Taken from the handle, because this selector serves both the whole library and a user's
  // timeline. In the second case the bucket id is the selected user, so it must be known before
  // the frame starts.
  frame.kind = Bucket;
  frame.bucketIDBeforeCheck = Bucket == SourceTimeline ? SelectedUser() : std::string(SourceRandom);
  frame.allowed = allowedTypes(cfg);
  frame.fetch = [this, requestID, deviceID, body = candidateBody(standardFilter(cfg), cfg)] {
    return fetchAssets(requestID, deviceID, body);
  };
  frame.finalError = "no assets found for random. Max retries reached";
  return runSelectionFrame(*this, frame);
}

// --- Raw filters -------------------------------------------------------------------

Result<SearchFilter> validateRawFilter(std::string_view text) {
  SearchFilter filter;
  // Set before the JSON is read into the same filter, so a text that names neither visibility nor
  // type starts from timeline images.
  filter.Visibility.In = List<AssetVisibility>{std::vector<AssetVisibility>{"timeline"}};
  filter.Type.In = List<AssetType>{std::vector<AssetType>{"IMAGE"}};
  size_t offset = 0;
  // The parser reports through offset where it stopped, and the log line shows the text around
  // that place. An error from FromJSON has no such offset, as the text was valid JSON by then.
  auto parsed = json::Parse(text, &offset);
  if (!parsed) {
    log::Error("RawFilter", {{"err", parsed.error().message}, {"offset", offset}, {"near", around(text, offset)}});
    return tl::unexpected(parsed.error());
  }
  if (auto st = FromJSON(*parsed, filter); !st) {
    log::Error("RawFilter", {{"err", st.error().message}});
    return tl::unexpected(st.error());
  }
  // Taken from the parsed JSON, since the filter itself cannot tell a value the user wrote from a
  // default set above.
  filter.WrittenMembers = json::WrittenMembers<SearchFilter>(*parsed);
  return filter;
}

// Runs the same reading as the count and the selector and drops the filter, so a text accepted
// here is also accepted by them.
Status ValidateRawFilter(std::string_view text) {
  auto filter = validateRawFilter(text);
  if (!filter) return tl::unexpected(filter.error());
  return Ok();
}

Result<int64_t> Asset::RawFilterCount(std::string_view requestID, std::string_view deviceID,
                                      std::string_view rawFilterID) {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  auto raw = RequestConfig().RawFilters.GetByID(rawFilterID);
  if (!raw) return Fail(immichAPIFail(raw.error(), "", RequestConfig().ImmichURL));
  auto filter = validateRawFilter(raw->Filter);
  if (!filter) return tl::unexpected(filter.error());
  // The filter runs with its own user's key; the choice stays on the handle.
  mutableRequestConfig().SelectedUser = raw->User;

  auto listing = fetchPaginatedMetadata(*base, requestID, deviceID, countBody(*filter, RequestConfig()));
  if (!listing) return tl::unexpected(listing.error());
  const auto count = static_cast<int64_t>(listing->Assets.size());
  // Logged only for a new listing, so counts answered from the cache do not repeat the line.
  if (!listing->FromCache) {
    log::Debug(withRequestID(requestID, "RawFilterCount"),
               {{"id", raw->ID}, {"name", raw->Name}, {"user", raw->User}, {"assets matched", count}});
  }
  return count;
}

Status Asset::RandomAssetFromRawFilter(std::string_view requestID, std::string_view deviceID,
                                       std::string_view rawFilterID) {
  auto raw = RequestConfig().RawFilters.GetByID(rawFilterID);
  if (!raw) return tl::unexpected(raw.error());
  auto filter = validateRawFilter(raw->Filter);
  if (!filter) return tl::unexpected(filter.error());
  // Must be set before the frame runs: the turn, the batch key and the requests all go by the
  // selected user. The filter is checked first, so a broken one leaves the handle's user
  // unchanged.
  mutableRequestConfig().SelectedUser = raw->User;

  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourceRawFilter);
  frame.bucketID = raw->ID;
  // The filter says itself which types it wants.
  frame.allowed = {"IMAGE", "VIDEO"};
  frame.fetch = [this, requestID, deviceID, body = candidateBody(*filter, RequestConfig())] {
    return fetchAssets(requestID, deviceID, body);
  };
  frame.finalError = "no assets found using your raw filter. Max retries reached";
  return runSelectionFrame(*this, frame);
}

// --- Date ranges ---------------------------------------------------------------------

Status Asset::RandomAssetInDateRange(std::string_view dateRange, std::string_view requestID,
                                     std::string_view deviceID, bool prefetch) {
  // An unreadable range fails here, before a turn is taken or the server is asked.
  auto range = determineDateRange(dateRange);
  if (!range) return tl::unexpected(range.error());
  const std::string from = formatRangeEnd(range->start);
  const std::string to = formatRangeEnd(range->end);
  if (prefetch) {
    log::Debug(withRequestID(requestID, ""), {{"PREFETCH", deviceID}, {"Getting Random asset from", from}, {"to", to}});
  } else {
    log::Debug(withRequestID(requestID, "Getting Random asset"), {{"from", from}, {"to", to}});
  }

  const config::Config& cfg = RequestConfig();
  // Leaves the configured date out, so that it cannot mix with the range set below.
  SearchFilter filter = standardFilter(cfg, false);
  // Starts from an empty date filter and sets both ends, each inclusive: an asset taken exactly at
  // the start or the end belongs to the range.
  filter.TakenAt = DateFilter{};
  filter.TakenAt.Gte = range->start;
  filter.TakenAt.Lte = range->end;

  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourceDateRangeAlbum);
  frame.bucketID = std::string(dateRange);
  frame.allowed = allowedTypes(cfg);
  // Always a random search within the range: the newest assets of the whole
  // library would rarely fall inside it.
  frame.fetch = [this, requestID, deviceID, body = candidateBody(std::move(filter), cfg)]() -> Result<FetchedAssets> {
    auto base = baseURL();
    if (!base) return Wrap("parsing url", base.error());
    // A POST carries its filter in the body, which the URL does not show. The hash of the body in
    // the query gives each filter its own cache key, and the same range with the same settings
    // comes back to the same one.
    std::string url = apiURL(*base, "api/search/random", "tavlo=" + utils::Sha256Hex(queryForm(body)));
    // The rest left by an earlier pick is used before any request, which keeps photos already
    // taken out of the next picks. The later call to the server goes to the same URL, so both
    // paths lead to the same batch key.
    if (auto stored = storedBatch(requestID, deviceID, url)) return std::move(*stored);
    auto json = encodeRequestBody(body);
    if (!json) return tl::unexpected(json.error());
    APIResult answer = cachedCall<List<Asset>>(requestID, deviceID)(Ctx(), "POST", url, *json, {});
    if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
    FetchedAssets out;
    out.url = url;
    if (auto st = Decode(answer->body, out.assets); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
    return out;
  };
  frame.finalError = fmt::format("no assets found for '{}'. Max retries reached", dateRange);
  return runSelectionFrame(*this, frame);
}

// --- Favourites ----------------------------------------------------------------------

Result<int64_t> Asset::favouriteAssetsCount(std::string_view requestID, std::string_view deviceID) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  SearchFilter filter = standardFilter(RequestConfig());
  // Set after the standard filter, so the count covers favourites whatever the settings say about
  // them.
  filter.IsFavorite.Eq = true;
  auto listing = fetchPaginatedMetadata(*base, requestID, deviceID, countBody(std::move(filter), RequestConfig()));
  if (!listing) return tl::unexpected(listing.error());
  return static_cast<int64_t>(listing->Assets.size());
}

Status Asset::RandomAssetFromFavourites(std::string_view requestID, std::string_view deviceID, bool prefetch) {
  logSelectionStart(requestID, deviceID, prefetch, "Getting Random favourite asset", "Getting Random favourite asset",
                    "true");
  const config::Config& cfg = RequestConfig();
  SearchFilter filter = standardFilter(cfg, false);
  filter.IsFavorite.Eq = true;

  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourceAlbum);
  // Favourites pass as an album with a fixed id, and the frame gives both to the chosen asset.
  frame.bucketID = "favourites";
  frame.allowed = allowedTypes(cfg);
  frame.fetch = [this, requestID, deviceID, body = candidateBody(std::move(filter), cfg)] {
    return fetchAssets(requestID, deviceID, body);
  };
  frame.finalError = "no assets found for favourites. Max retries reached";
  return runSelectionFrame(*this, frame);
}

// --- Ratings ---------------------------------------------------------------------------

Result<int64_t> Asset::AssetsWithRatingCount(std::string_view requestID, std::string_view deviceID,
                                             float rating) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  SearchFilter filter = standardFilter(RequestConfig());
  // The same filter as in AssetsWithRating, so the count and the selector look at the same set of
  // assets.
  filter.WithRating(rating);
  auto listing = fetchPaginatedMetadata(*base, requestID, deviceID, countBody(std::move(filter), RequestConfig()));
  if (!listing) return tl::unexpected(listing.error());
  return static_cast<int64_t>(listing->Assets.size());
}

// Returns the whole batch with its URL, as the frame needs the URL to build the key under which
// the rest is stored.
Result<FetchedAssets> Asset::AssetsWithRating(std::string_view requestID, std::string_view deviceID,
                                              float rating) const {
  SearchFilter filter = standardFilter(RequestConfig());
  filter.WithRating(rating);
  auto batch = fetchAssets(requestID, deviceID, candidateBody(std::move(filter), RequestConfig()));
  if (!batch) return Fail(immichAPIFail(batch.error(), "", RequestConfig().ImmichURL));
  return batch;
}

Status Asset::RandomAssetWithRating(std::string_view bucketID, std::string_view requestID, std::string_view deviceID,
                                    bool prefetch) {
  // The rating exists only as text in the bucket id, so an id that does not parse fails before
  // anything is fetched.
  auto rating = parseRatingBucketID(bucketID);
  if (!rating) return tl::unexpected(rating.error());
  if (prefetch) {
    log::Debug(withRequestID(requestID, ""), {{"PREFETCH", deviceID}, {"Getting Random asset with rating", *rating}});
  } else {
    log::Debug(withRequestID(requestID, "Getting Random asset with"), {{"rating", *rating}});
  }

  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourceRating);
  // Built again from the number, so "rating-4" and "rating-4.0" both end up as "rating-4.00".
  frame.bucketID = ratingBucketID(*rating);
  frame.allowed = allowedTypes(RequestConfig());
  frame.fetch = [this, requestID, deviceID, r = *rating] { return AssetsWithRating(requestID, deviceID, r); };
  // Setting this makes an empty batch final after one refresh, so a rating that no photo has is
  // reported quickly. finalError remains for batches that had assets of which none could be shown.
  frame.refreshError = fmt::format("no assets found with rating {:f} after refresh", *rating);
  frame.finalError = fmt::format("no assets found with rating '{:.2f}'. Max retries reached", *rating);
  return runSelectionFrame(*this, frame);
}

}  // namespace tavlo::immich
