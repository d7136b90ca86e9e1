// The candidate checks: whether an asset that a search found may be shown
// under the request's settings, whatever source it came from.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "immich/asset.hpp"
#include "immich/date_ranges.hpp"
#include "immich/selection.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// EXIF orientations 5 to 8 turn the picture by a quarter, so the stored width
// and height trade places on screen.
bool quarterTurned(std::string_view orientation) {
  return orientation == "5" || orientation == "6" || orientation == "7" || orientation == "8";
}

// Whether a duration in milliseconds runs past a limit in seconds, without
// multiplying the limit: it may come from a URL and be as large as it likes.
bool longerThan(int64_t ms, int64_t seconds) {
  return ms / 1000 > seconds || (ms / 1000 == seconds && ms % 1000 > 0);
}

void reject(std::string_view requestID, const Asset& a, std::string_view reason) {
  log::Debug(withRequestID(requestID, "Asset not shown"), {{"id", a.ID}, {"reason", reason}});
}

}  // namespace

bool matchesTagPattern(std::string_view tag, std::string_view pattern) {
  const std::string t(trimSlashes(utils::ToLower(tag)));
  const std::string p(trimSlashes(utils::ToLower(pattern)));
  auto below = [&](std::string_view prefix) {
    return t.size() > prefix.size() + 1 && t.compare(0, prefix.size(), prefix) == 0 && t[prefix.size()] == '/';
  };
  if (p.size() >= 3 && p.ends_with("/**")) return below(std::string_view(p).substr(0, p.size() - 3));
  if (p.size() >= 2 && p.ends_with("/*")) {
    std::string_view prefix = std::string_view(p).substr(0, p.size() - 2);
    return below(prefix) && t.find('/', prefix.size() + 1) == std::string::npos;
  }
  return t == p;
}

void Asset::AddRatio() {
  const int64_t w = ExifInfo.ExifImageWidth;
  const int64_t h = ExifInfo.ExifImageHeight;
  const bool portrait = quarterTurned(ExifInfo.Orientation) ? h < w : w < h;
  if (portrait) {
    ExifInfo.ImageOrientation = std::string(OrientationPortrait);
    IsPortrait = true;
  } else {
    ExifInfo.ImageOrientation = std::string(OrientationLandscape);
    IsLandscape = true;
  }
}

bool Asset::ratioCheck(std::string_view wantedOrientation) {
  AddRatio();
  if (wantedOrientation.empty()) return true;
  if (wantedOrientation == OrientationPortrait) return IsPortrait;
  if (wantedOrientation == OrientationLandscape) return IsLandscape;
  return false;
}

bool Asset::isValidAsset(std::string_view requestID, std::string_view deviceID,
                         const std::vector<AssetType>& allowedTypes, std::string_view wantedOrientation) {
  // Held so that cfg stays valid whatever the loaders below do to the handle.
  const auto cfgHold = SharedRequestConfig();
  const config::Config& cfg = RequestConfig();

  if (Visibility == "hidden" || Visibility == "locked") {
    reject(requestID, *this, "visibility " + Visibility);
    return false;
  }
  if (!contains(allowedTypes, Type)) {
    reject(requestID, *this, "type " + Type + " not asked for");
    return false;
  }
  if (!cfg.ShowAnimatedGifs && OriginalMimeType == "image/gif" && Duration > 0) {
    reject(requestID, *this, "animated gif");
    return false;
  }
  if (Type == "VIDEO") {
    if (Duration < 1000) {
      reject(requestID, *this, "video shorter than one second");
      return false;
    }
    if (cfg.ExcludeVideosOver > 0 && longerThan(Duration, cfg.ExcludeVideosOver)) {
      reject(requestID, *this, "video longer than exclude_videos_over");
      return false;
    }
  }
  if (IsTrashed) {
    reject(requestID, *this, "in the trash");
    return false;
  }
  if (IsArchived && !cfg.ShowArchived) {
    reject(requestID, *this, "archived");
    return false;
  }
  if (!ratioCheck(wantedOrientation)) {
    reject(requestID, *this, "orientation " + ExifInfo.ImageOrientation + " not " + std::string(wantedOrientation));
    return false;
  }
  if (contains(cfg.Blacklist, ID)) {
    reject(requestID, *this, "blacklisted");
    return false;
  }
  // A date-range source has chosen its own dates; filter_date would fight it.
  // localDateTime is the wall clock of the photo, so the range is too.
  if (!cfg.FilterDate.empty() && Bucket != SourceDateRangeAlbum) {
    if (auto range = determineWallClockRange(cfg.FilterDate); !range) {
      log::Error("malformed filter", {{"err", range.error().message}});
    } else if (!utils::IsTimeBetween(LocalDateTime, range->start, range->end)) {
      reject(requestID, *this, "outside filter_date");
      return false;
    }
  }
  if (contains(cfg.ExcludedPartners, OwnerID)) {
    reject(requestID, *this, "owner is an excluded partner");
    return false;
  }
  if (cfg.FilterExcludeFaces) {
    if (People.empty()) AddFaces(requestID, deviceID);
    if (!People.empty() || !UnassignedFaces.empty()) {
      reject(requestID, *this, "has faces");
      return false;
    }
  }
  // Looked up for every candidate that gets this far: the albums are shown
  // with the slide even when none is excluded.
  if (AppearsIn.empty()) AlbumsThatContainAsset(requestID, deviceID);
  for (const auto& album : AppearsIn) {
    if (contains(cfg.ExcludedAlbums, album.ID)) {
      reject(requestID, *this, "in excluded album " + album.ID);
      return false;
    }
  }
  if (!cfg.ExcludedPeople.empty()) {
    if (People.empty()) AddFaces(requestID, deviceID);
    for (const auto& person : People) {
      if (contains(cfg.ExcludedPeople, person.ID)) {
        reject(requestID, *this, "shows excluded person " + person.ID);
        return false;
      }
    }
  }
  // Search answers may lack tags; the details have them. A failure leaves the
  // candidate to be judged by what it has.
  if (auto st = AssetInfo(requestID, deviceID); !st) {
    log::Error("Failed to get additional asset data", {{"error", st.error().message}});
  }
  // The merge took the flags from the details, which know no orientation.
  AddRatio();
  for (const auto& tag : Tags) {
    if (utils::ToLower(tag.Value) == SkipTag) {
      reject(requestID, *this, "tagged " + tag.Value);
      return false;
    }
  }
  for (const auto& tag : Tags) {
    for (const auto& pattern : cfg.ExcludedTags) {
      if (matchesTagPattern(tag.Value, pattern)) {
        reject(requestID, *this, "tag " + tag.Value + " matches excluded " + pattern);
        return false;
      }
    }
  }
  return true;
}

}  // namespace tavlo::immich
