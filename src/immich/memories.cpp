// Memories as a source: the listings of today and the days before, their
// asset count, the memories selector with its year titles, and whether an
// asset belongs to the current memories.
#include <algorithm>
#include <chrono>
#include <string>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "cache/cache.hpp"
#include "i18n/i18n.hpp"
#include "immich/asset.hpp"
#include "immich/selection.hpp"
#include "immich/selection_frame.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"
#include "utils/random.hpp"

namespace tavlo::immich {
namespace {

// Floors the zone's wall clock rather than the UTC clock, so the day changes at local midnight:
// 23:30 UTC in a zone at +02:00 is 01:30 and already counts as the next day. The result carries no
// zone, so taking days off it is plain calendar arithmetic that a clock change cannot shift.
date::local_days localToday() {
  return date::floor<date::days>(utils::LocalZone()->to_local(std::chrono::system_clock::now()));
}

std::string dayText(date::local_days day) { return date::format("%Y-%m-%d", day); }

// The date of a time as written, in the offset it carries.
date::year_month_day ownDate(const Time& t) {
  // The offset is added before flooring: 23:30 UTC on 31 December with an offset of +01:00 is
  // 00:30 on 1 January, and so belongs to the new year.
  return date::year_month_day{date::floor<date::days>(t.Seconds() + t.Offset())};
}

}  // namespace

// Zero and negative years give an empty title, which covers assets of the current year and dates
// in the future. One year has a text of its own without a number; for the rest the first %d of the
// translation is replaced, and a translation without %d is used as it stands.
std::string YearsAgoTitle(int64_t years) {
  if (years <= 0) return "";
  auto translate = i18n::T();
  if (years == 1) return translate("year_ago");
  std::string text = translate("years_ago");
  if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(years));
  return text;
}

// Compares calendar dates, each in the offset its own time carries, so the time of day does not
// matter. A date after now gives a negative number, which YearsAgoTitle turns into no title.
int64_t yearsAgo(const Time& t, const Time& now) {
  const auto then = ownDate(t);
  const auto today = ownDate(now);
  int64_t years = static_cast<int>(today.year()) - static_cast<int>(then.year());
  // Takes back the year whose anniversary is still to come: 2020-06-15 seen on 2024-06-14 is 4 - 1
  // = 3 years, and one day later 4. A photo of 29 February gains its year on 1 March when the
  // current year has no such day.
  if (today.month() < then.month() || (today.month() == then.month() && today.day() < then.day())) --years;
  return years;
}

int64_t yearsAgo(const Time& t) {
  auto now = std::chrono::system_clock::now();
  const auto* zone = utils::LocalZone();
  auto local = zone->to_local(now);
  return yearsAgo(t, Time::FromLocal(std::chrono::time_point_cast<std::chrono::nanoseconds>(local), zone));
}

// Stores the listing under the key without one asset. It edits a copy, because the caller goes on
// using its own listing and references into it. A memory index out of range is an error, while an
// asset index out of range removes nothing and the listing is stored as it was.
Status updateMemoryCache(const MemoriesResponse& memories, size_t memoryIndex, size_t assetIndex,
                         const std::string& key, int64_t duration) {
  if (memoryIndex >= memories.size()) return Fail("update memory cache: no such memory");
  MemoriesResponse copy = memories;
  copy.MarkFilled();
  auto& assets = copy[memoryIndex].Assets;
  if (assetIndex < assets.size()) assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(assetIndex));
  // A memory emptied by the removal goes too, or a later draw could land on it and waste a try.
  if (assets.empty()) copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(memoryIndex));
  std::string bytes;
  try {
    bytes = Encode(copy);
  } catch (const std::exception& e) {
    log::Error("Failed to marshal assetsToCache", {{"error", e.what()}});
    return Fail(e.what());
  }
  // The entry is replaced as a whole, in the same encoding that memoriesWithPastDays decodes on
  // its next read.
  cache::Set(key, cache::Value::Of<cache::Bytes>(std::move(bytes)), duration, 0);
  return Ok();
}

// The date is part of the URL, and the URL is part of the cache key, so a new local day leads to a
// new listing without anything being dropped. The URL is returned with the memories because
// RandomMemoryAsset rebuilds the key from it.
Result<MemoryListing> Asset::memories(std::string_view requestID, std::string_view deviceID, bool count,
                                      int64_t daysBack) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  date::local_days day = localToday();
  // With today at 2024-03-01, daysBack 1 asks for 2024-02-29. Zero and negative values both mean
  // today.
  if (daysBack > 0) day -= date::days(daysBack);
  std::string query = "for=" + utils::QueryEscape(dayText(day));
  if (count) query += "&count=true";
  MemoryListing out;
  out.url = apiURL(*base, "api/memories", query);
  APIResult answer = cachedCall<MemoriesResponse>(requestID, deviceID)(Ctx(), "GET", out.url, std::nullopt, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, out.url));
  if (auto st = Decode(answer->body, out.memories); !st) {
    return Fail(immichAPIFail(st.error(), answer->body, out.url));
  }
  return out;
}

// Gathers several days into one listing with a cache entry of its own. The count flag only changes
// the URL, and with it the key; the single days are read without it either way.
Result<MemoryListing> Asset::memoriesWithPastDays(std::string_view requestID, std::string_view deviceID, bool count,
                                                  int64_t days) const {
  if (days < 0) return Fail(fmt::format("days must be non-negative, got {}", days));
  if (days > MaxPastMemoryDays) {
    log::Warn("past memory days exceeds maximum, capping", {{"requested", days}, {"max", MaxPastMemoryDays}});
    days = MaxPastMemoryDays;
  }
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  // This address is not requested here: it names the gathered entry, while the days themselves are
  // fetched one by one through memories.
  std::string query = fmt::format("for={}&pastDays={}", utils::QueryEscape(dayText(localToday())), days);
  if (count) query += "&count=true";
  MemoryListing out;
  out.url = apiURL(*base, "api/memories", query);
  // This entry names the gathered days; it is kept whatever tavlo.cache says,
  // so that the selector's removals hold between requests.
  const std::string key = cache::APICacheKey(out.url, deviceID, SelectedUser());
  // A hit returns before any day is read, so assets already removed from the entry stay away. An
  // entry of another type or one that does not decode is an error and is not fetched again.
  if (cache::Value stored = cache::Get(key)) {
    log::Debug(withRequestID(requestID, "Cache hit"), {{"url", apiURL(*base, "api/memories")}});
    auto bytes = stored.As<cache::Bytes>();
    if (!bytes) return Fail("could not parse past memories data");
    if (auto st = Decode(*bytes, out.memories); !st) return tl::unexpected(st.error());
    return out;
  }
  out.memories.MarkFilled();
  // Today is the first of the days: with days = 3 on 10 May the offsets 0, 1 and 2 read 10, 9 and
  // 8 May. One failed day fails the whole call before anything is stored, so a partial set of days
  // never becomes the entry.
  for (int64_t offset = 0; offset < days; ++offset) {
    auto day = memories(requestID, deviceID, false, offset);
    if (!day) return tl::unexpected(day.error());
    out.memories.insert(out.memories.end(), day->memories.begin(), day->memories.end());
  }
  std::string bytes;
  try {
    bytes = Encode(out.memories);
  } catch (const std::exception& e) {
    return Fail(std::string("marshal memories: ") + e.what());
  }
  cache::Set(key, cache::Value::Of<cache::Bytes>(std::move(bytes)), RequestConfig().Duration,
             RequestConfig().CacheDuration);
  return out;
}

Result<MemoryListing> Asset::Memories(std::string_view requestID, std::string_view deviceID) const {
  return memories(requestID, deviceID, false, 0);
}

Result<MemoryListing> Asset::MemoriesWithPastDays(std::string_view requestID, std::string_view deviceID,
                                                  int64_t days) const {
  return memoriesWithPastDays(requestID, deviceID, false, days);
}

namespace {

// The selector, the count and IsMemory all choose their listing here, so they agree on which days
// are current. A setting of 1 covers today alone, like 0, but goes through the gathered entry.
Result<MemoryListing> currentMemories(const Asset& a, std::string_view requestID, std::string_view deviceID,
                                      bool count) {
  const int64_t days = a.RequestConfig().PastMemoryDays;
  if (days <= 0) return a.memories(requestID, deviceID, count, 0);
  return a.memoriesWithPastDays(requestID, deviceID, count, days);
}

}  // namespace

// Asks with count set, which gives the listing a key apart from the selector's, so assets already
// shown still count. A failed listing gives 0, the same as having no memories.
int64_t Asset::MemoriesAssetsCount(std::string_view requestID, std::string_view deviceID) const {
  auto listing = currentMemories(*this, requestID, deviceID, true);
  if (!listing) return 0;
  int64_t count = 0;
  for (const auto& memory : listing->memories) count += static_cast<int64_t>(memory.Assets.size());
  return count;
}

// Each try draws one memory and takes its first asset, in shuffled order, that passes the checks.
// A memory without such an asset is removed from the stored listing before the next try.
Status Asset::RandomMemoryAsset(std::string_view requestID, std::string_view deviceID) {
  const config::Config& cfg = RequestConfig();
  // Keeps the object behind cfg alive for the whole call, even when takeCandidate overwrites this
  // handle.
  const auto cfgHold = SharedRequestConfig();
  const std::string wanted = RatioWanted;
  const std::vector<AssetType> allowed = allowedTypes(cfg);
  auto& rng = utils::ThreadRng();

  for (int attempt = 0; attempt < kSelectionTries; ++attempt) {
    auto listing = currentMemories(*this, requestID, deviceID, false);
    if (!listing) return tl::unexpected(listing.error());
    const std::string key = cache::APICacheKey(listing->url, deviceID, SelectedUser());
    auto& memories = listing->memories;
    if (memories.empty()) {
      log::Debug(withRequestID(requestID, "No assets left in cache. Refreshing and trying again for memories"));
      // Without the delete the next try would read the same empty listing again. The refresh uses
      // up one of the tries.
      cache::Delete(key);
      continue;
    }

    // The draw is even among memories, not among assets: a memory of 2 assets is as likely as one
    // of 200. The upper bound is inclusive, so the list must not be empty here.
    std::uniform_int_distribution<size_t> pick(0, memories.size() - 1);
    const size_t mi = pick(rng);
    Memory& memory = memories[mi];
    // Shuffles inside the listing itself, as memory is a reference into it. The index ai therefore
    // means the same asset in updateMemoryCache, which erases by position.
    std::shuffle(memory.Assets.begin(), memory.Assets.end(), rng);

    for (size_t ai = 0; ai < memory.Assets.size(); ++ai) {
      Asset candidate = makeCandidate(memory.Assets[ai], *this, std::string(SourceMemories));
      if (auto st = candidate.AssetInfo(requestID, deviceID); !st) {
        log::Error("failed to get asset info", {{"error", st.error().message}});
        continue;
      }
      if (!candidate.isValidAsset(requestID, deviceID, allowed, wanted)) continue;

      // The removal is stored before the handle is overwritten, and a failure to store it fails
      // the pick, leaving the handle as it was.
      if (cfg.Tavlo.Cache) {
        if (auto st = updateMemoryCache(memories, mi, ai, key, cfg.Duration); !st) return st;
      }
      if (memory.Type == "on_this_day") candidate.MemoryTitle = YearsAgoTitle(yearsAgo(candidate.LocalDateTime));
      candidate.BucketID = std::string(SourceMemories);
      takeCandidate(*this, std::move(candidate));
      return Ok();
    }

    // Nothing of this memory can be shown: drop it, so the next try draws
    // among the others.
    MemoriesResponse rest = memories;
    // The assets are swapped for a single blank one, so that removing index 0 empties the memory
    // and updateMemoryCache drops it, whether it held 40 assets or none.
    rest[mi].Assets = List<Asset>{std::vector<Asset>(1)};
    if (auto st = updateMemoryCache(rest, mi, 0, key, cfg.Duration); !st) return st;
  }
  return Fail(fmt::format("no assets found for memories after {} retries", kSelectionTries));
}

MemoryMatch Asset::IsMemory() const {
  // Listings of their own, renewed every five minutes, apart from the
  // selector's shrinking ones.
  const auto unix = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // The number of the current five-minute window stands in for a device, so all devices share
  // these listings: the seconds 1700000100 to 1700000399 all give 5666667, and the next second
  // starts a new key.
  const std::string deviceID = std::to_string(unix / 300);
  auto listing = currentMemories(*this, "tavlo-cache", deviceID, false);
  MemoryMatch out;
  if (!listing) {
    log::Error("failed to get memories", {{"error", listing.error().message}});
    return out;
  }
  for (const auto& memory : listing->memories) {
    for (size_t i = 0; i < memory.Assets.size(); ++i) {
      if (memory.Assets[i].ID == ID) {
        out.found = true;
        // The first match wins. The memory is copied because the listing ends with this call, and
        // position is an index into that copy's assets.
        out.memory = memory;
        out.position = i;
        return out;
      }
    }
  }
  return out;
}

}  // namespace tavlo::immich
