// The source buckets of a request configuration and the pick of one asset:
// the counts that weigh each bucket, the weighted draw, the selector of the
// drawn kind, and the decoded preview of the chosen asset.
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/slide.hpp"
#include "routes/video_service.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

using Buckets = std::vector<utils::AssetWithWeighting>;

// An entry that names no bucket: empty, or "none" in any case.
bool skipped(std::string_view entry) { return entry.empty() || utils::ToLower(entry) == "none"; }

utils::AssetWithWeighting bucket(std::string_view kind, std::string id, int64_t weight, double penalty = 0) {
  return {{std::string(kind), std::move(id), ""}, weight, penalty};
}

// With the filter on, people, albums, tags, dates and ratings weigh FilterNewest instead of their
// own size, and no count is requested for them. At FilterNewest 100, an album of 30 assets and one
// of 3000 both weigh 100. Raw filters, timelines and memories are still counted.
bool newestMode(const config::Config& cfg) { return cfg.FilterNewest > 0; }

// What differs between the two kinds that share gatherPeopleAlbums. userFormat is filled with the
// user, the ID and the error text, in that order; it is checked only at run time, so a format with
// a fourth placeholder would throw when a count fails.
struct PeopleOrAlbums {
  std::string_view kind;
  std::string_view logKey;      // "person" or "album"
  std::string_view userFormat;  // the failure when a user is selected
  std::string_view plainFailure;
};

constexpr PeopleOrAlbums kPeople{SourcePerson, "person", "user '<strong>{}</strong>' has no Person '{}'. error='{}'",
                                 "getting person image count"};
constexpr PeopleOrAlbums kAlbums{SourceAlbum, "album", "user '<strong>{}</strong>' has no Album '{}'. error='{}'",
                                 "getting album asset count"};

// Adds one bucket for each person or album that has assets. The handle is switched to the entry's
// user for the count and put back to the default before the next entry. A failed count ends the
// gathering, whereas a count of zero is logged and drops just that entry.
Status gatherPeopleAlbums(immich::Asset& handle, std::string_view requestID, std::string_view deviceID,
                          const config::Config& cfg, const config::Texts& entries, const PeopleOrAlbums& kind,
                          Buckets& out) {
  for (const std::string& configured : entries) {
    if (skipped(configured)) continue;
    std::string entry = configured;
    const std::string selected = handle.SelectedUser();
    // An entry that names its own user keeps it; otherwise the selected user is attached. With
    // user "anna" selected, "abc" becomes "abc@anna", while "abc@ben" stays as it is.
    if (!selected.empty() && entry.find('@') == std::string::npos) entry += "@" + selected;
    auto [id, user] = handle.ApplyUserFromAssetID(entry);
    int64_t weight = cfg.FilterNewest;
    if (!newestMode(cfg)) {
      auto count = kind.kind == SourcePerson ? handle.PersonAssetCount(id, requestID, deviceID)
                                             : handle.AlbumImageCount(id, requestID, deviceID);
      if (!count) {
        // The user is read before the reset, because the message must name the one the count was
        // made for.
        const std::string who = handle.SelectedUser();
        handle.ApplyDefaultUser();
        if (!who.empty()) {
          return Fail(Error(fmt::format(fmt::runtime(kind.userFormat), who, id, count.error().message),
                            count.error().status));
        }
        return Wrap(kind.plainFailure, count.error());
      }
      weight = *count;
    }
    if (weight != 0) {
      // The bucket keeps the entry with its user suffix, not the bare ID. processAsset splits it
      // again after the draw and so asks for the asset as the same user the count was made for.
      out.push_back(bucket(kind.kind, entry, weight));
    } else {
      log::Error("No assets found for", {{kind.logKey, id}});
    }
    handle.ApplyDefaultUser();
  }
  return Ok();
}

// Filters marked QueryOnly take no part in the draw. An error from a count is passed on unchanged
// and ends the gathering; a filter that matches nothing is only logged.
Status gatherRawFilters(immich::Asset& handle, std::string_view requestID, std::string_view deviceID,
                        const config::Config& cfg, Buckets& out) {
  for (const auto& filter : cfg.RawFilters) {
    if (filter.QueryOnly) continue;
    auto count = handle.RawFilterCount(requestID, deviceID, filter.ID);
    if (!count) return tl::unexpected(count.error());
    if (*count != 0) {
      out.push_back(bucket(SourceRawFilter, filter.ID, *count));
    } else {
      log::Error("No assets found for raw filter", {{"name", filter.Name}});
    }
  }
  return Ok();
}

// Counts the library of each listed user. A user that cannot be applied is skipped with a warning,
// so one bad name does not cost the slide.
void gatherTimelines(immich::Asset& handle, const config::Config& cfg, Buckets& out) {
  for (const std::string& user : cfg.Timelines) {
    std::string applied = handle.ApplyUser(user);
    if (applied.empty()) {
      log::Warn("could not apply", {{"user", user}, {"au", applied}});
      continue;
    }
    int64_t count = handle.TotalAssetCount();
    if (count != 0) {
      // The ID here is the user's name, not an asset or album ID; retrieveImage hands it back to
      // ApplyUser when this bucket is drawn.
      out.push_back(bucket(SourceTimeline, user, count));
    } else {
      log::Error("No assets found for users timeline", {{"user", user}});
    }
  }
  // One reset after the loop is enough, since each round applies its own user before counting.
  // Without it the tags and ratings counted next would run as the last timeline user.
  handle.ApplyDefaultUser();
}

// Turns tag entries into buckets. A listing that cannot be read or a tag it does not hold skips
// the entry, but a failed count for a known tag ends the gathering with an error.
Status gatherTags(immich::Asset& handle, std::string_view requestID, std::string_view deviceID,
                  const config::Config& cfg, Buckets& out) {
  // The listing is read for the first entry and kept for the others; one that
  // failed is asked again for the next entry.
  std::optional<immich::TagListing> listing;
  for (std::string entry : handle.ExpandTagPatterns(cfg.Tags, requestID, deviceID)) {
    if (skipped(entry)) continue;
    // The user part is cut off and the tag is still used: "beach@anna" is looked up as "beach".
    // The loop takes each entry by value because of this cut.
    if (auto at = entry.find('@'); at != std::string::npos) {
      log::Warn("Tags with multi user information are not currently supported", {{"tag", entry}});
      entry.resize(at);
    }
    if (!listing) {
      auto read = handle.AllTags(requestID, deviceID);
      if (!read) {
        log::Error("getting tags", {{"err", read.error().message}});
        continue;
      }
      listing = std::move(*read);
    }
    auto tag = listing->tags.Get(entry);
    if (!tag) {
      log::Error("getting tag from tags", {{"tag", entry}, {"err", tag.error().message}});
      continue;
    }
    int64_t weight = cfg.FilterNewest;
    if (!newestMode(cfg)) {
      auto count = handle.AssetsWithTagCount(tag->ID, requestID, deviceID);
      if (!count) {
        if (!cfg.SelectedUser.empty()) {
          return Fail(Error(fmt::format("user '<b>{}</b>' has no assets with tag '{}'. error='{}'", cfg.SelectedUser,
                                        tag->Value, count.error().message),
                            count.error().status));
        }
        return Wrap("getting tagged asset count", count.error());
      }
      weight = *count;
    }
    if (weight != 0) {
      // The tag's ID goes into the bucket rather than the configured text, so the draw needs no
      // second look at the listing.
      out.push_back(bucket(SourceTag, tag->ID, weight));
    } else {
      log::Error("No assets found with", {{"tag", tag->Value}});
    }
  }
  return Ok();
}

// The text of a date entry becomes the bucket's ID without being parsed here; it is read when the
// bucket is drawn, by RandomAssetInDateRange. As with tags, a user suffix is cut off with a
// warning.
void gatherDates(const config::Config& cfg, Buckets& out) {
  for (std::string entry : cfg.Dates) {
    if (skipped(entry)) continue;
    if (auto at = entry.find('@'); at != std::string::npos) {
      log::Warn("Dates with multi user information are not currently supported", {{"date", entry}});
      entry.resize(at);
    }
    // A date range has no count of its own: it weighs one candidate batch.
    out.push_back(bucket(SourceDateRangeAlbum, entry, newestMode(cfg) ? cfg.FilterNewest
                                                                      : cfg.Tavlo.FetchedAssetsSize));
  }
}

void gatherRatedAssets(immich::Asset& handle, std::string_view requestID, std::string_view deviceID,
                       const config::Config& cfg, Buckets& out) {
  // A rating of 0 is a real choice and passes; -1 and below mean no rating source. Written as a
  // negation, the test also turns away a NaN, for which the comparison is false.
  if (!(cfg.Rating > -1)) return;
  int64_t weight = cfg.FilterNewest;
  if (!newestMode(cfg)) {
    auto count = handle.AssetsWithRatingCount(requestID, deviceID, cfg.Rating);
    if (!count) {
      // Unlike the other kinds, a rating that cannot be counted only drops its bucket.
      std::string message =
          cfg.SelectedUser.empty()
              ? "getting rated asset count: " + count.error().message
              : fmt::format("user '<b>{}</b>' has no assets with rating '{:f}'. error='{}'", cfg.SelectedUser,
                            cfg.Rating, count.error().message);
      log::Error(message);
      return;
    }
    weight = *count;
  }
  // Unlike the sources that test for zero alone, this one drops a negative weight as well.
  if (weight <= 0) {
    log::Error("No assets found with", {{"rating", cfg.Rating}});
    return;
  }
  // The rating travels inside the ID with two decimals, so 3.5 becomes "rating-3.50", and reaches
  // RandomAssetWithRating in that form.
  out.push_back(bucket(SourceRating, fmt::format("rating-{:.2f}", cfg.Rating), weight));
}

// Has to run after the other gatherers, because it looks at whether they left the list empty. With
// no other source, a library of 5000 and 12 memories, it adds a random bucket of 5000 and a
// memories bucket of 12. With MemoriesOnly set the random bucket is left out, so a day without
// memories can end with no bucket at all.
void getMemoriesAssetsCount(immich::Asset& handle, std::string_view requestID, std::string_view deviceID,
                            const config::Config& cfg, Buckets& out) {
  if (!cfg.Memories) return;
  if (out.empty() && !cfg.MemoriesOnly) {
    // Memories alone would show nothing on days without any: the whole
    // library stands beside them, even when it counts nothing.
    out.push_back(bucket(SourceRandom, std::string(SourceRandom), handle.TotalAssetCount()));
  }
  int64_t count = handle.MemoriesAssetsCount(requestID, deviceID);
  if (count != 0) {
    out.push_back(bucket(SourceMemories, std::string(SourceMemories), count, cfg.MemoryWeight));
  } else {
    log::Warn("No assets found for memories");
  }
}

}  // namespace

// Collects the buckets of all configured sources in a fixed order, memories last. People, albums,
// raw filters and tags can end it with an error, and what was collected so far is then discarded.
// Timelines, dates, ratings and memories only log their troubles. Repeated people, albums or dates
// are not merged: each repeat gets a bucket of its own. An empty list is returned as a success.
Result<std::vector<utils::AssetWithWeighting>> gatherAssetBuckets(immich::Asset& handle, std::string_view requestID,
                                                                  std::string_view deviceID,
                                                                  const config::Config& cfg) {
  Buckets out;
  if (auto st = gatherPeopleAlbums(handle, requestID, deviceID, cfg, cfg.People, kPeople, out); !st) {
    return tl::unexpected(st.error());
  }
  if (auto st = gatherPeopleAlbums(handle, requestID, deviceID, cfg, cfg.Albums, kAlbums, out); !st) {
    return tl::unexpected(st.error());
  }
  if (auto st = gatherRawFilters(handle, requestID, deviceID, cfg, out); !st) return tl::unexpected(st.error());
  // gatherRawFilters does not reset the user itself, so the default is restored here before the
  // next source.
  handle.ApplyDefaultUser();
  gatherTimelines(handle, cfg, out);
  if (auto st = gatherTags(handle, requestID, deviceID, cfg, out); !st) return tl::unexpected(st.error());
  gatherDates(cfg, out);
  gatherRatedAssets(handle, requestID, deviceID, cfg, out);
  getMemoriesAssetsCount(handle, requestID, deviceID, cfg, out);
  return out;
}

// Runs the selector that fits the drawn kind. The status tells only whether it worked; the chosen
// asset is left in the handle, where processAsset reads its type and ID. The ID must come without
// its user suffix, except for a timeline, where it is the user.
Status retrieveImage(immich::Asset& handle, const utils::WeightedAsset& bucket, std::string_view requestID,
                     const std::vector<std::string>& excludedAlbums, std::string_view deviceID, bool prefetch) {
  const std::string& kind = bucket.Type;
  const std::string& id = bucket.ID;
  if (kind == SourceTag) return handle.RandomAssetWithTag(id, requestID, deviceID, prefetch);
  if (kind == SourceAlbum) {
    // These words stand for a set of albums rather than one album ID: first an album is drawn from
    // the set, leaving out the excluded ones, then an asset from that album. The exclusion list
    // plays no part when an album is named directly.
    if (id == "all" || id == "owned" || id == "shared") {
      auto album = id == "all"     ? handle.RandomAlbumFromAllAlbums(requestID, deviceID, excludedAlbums)
                   : id == "owned" ? handle.RandomAlbumFromOwnedAlbums(requestID, deviceID, excludedAlbums)
                                   : handle.RandomAlbumFromSharedAlbums(requestID, deviceID, excludedAlbums);
      if (!album) return tl::unexpected(album.error());
      return handle.AssetFromAlbum(*album, requestID, deviceID);
    }
    if (id == "favorites" || id == "favourites") return handle.RandomAssetFromFavourites(requestID, deviceID, prefetch);
    return handle.AssetFromAlbum(id, requestID, deviceID);
  }
  if (kind == SourcePerson) {
    // As with albums, "all" takes two steps: a person is drawn first, then one of that person's
    // assets.
    if (id == "all") {
      auto person = handle.RandomPersonFromAllPeople(requestID, deviceID, true);
      if (!person) return tl::unexpected(person.error());
      return handle.RandomAssetOfPerson(*person, requestID, deviceID, prefetch);
    }
    return handle.RandomAssetOfPerson(id, requestID, deviceID, prefetch);
  }
  if (kind == SourceRating) return handle.RandomAssetWithRating(id, requestID, deviceID, prefetch);
  if (kind == SourceMemories) return handle.RandomMemoryAsset(requestID, deviceID);
  if (kind == SourceTimeline) {
    handle.ApplyUser(id);
    // Set before the call, because RandomAsset labels its pick with the kind it finds in the
    // handle.
    handle.Bucket = std::string(SourceTimeline);
    return handle.RandomAsset(requestID, deviceID, prefetch);
  }
  if (kind == SourceRawFilter) return handle.RandomAssetFromRawFilter(requestID, deviceID, id);
  if (kind == SourceDateRangeAlbum) return handle.RandomAssetInDateRange(id, requestID, deviceID, prefetch);
  // Takes the random bucket and any kind not matched above, so an unknown kind still yields an
  // asset from the whole library.
  return handle.RandomAsset(requestID, deviceID, prefetch);
}

// Gathers the buckets once, then draws until a picture is ready or the tries run out. A failed
// selection or a video not yet downloaded costs one try. A failed gathering and a failed image
// fetch are returned at once, without another draw.
Result<utils::DecodedImage> processAsset(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, std::string_view requestURL, bool prefetch,
                                         const config::Config& cfg) {
  auto buckets = gatherAssetBuckets(handle, requestID, deviceID, cfg);
  if (!buckets) return tl::unexpected(buckets.error());
  // Replaced by the error of each failed try, so the caller sees the reason for the latest one.
  Error last("no asset picked");
  for (int attempt = 0; attempt < kMaxPickTries; ++attempt) {
    utils::WeightedAsset drawn = utils::PickRandomImageType(cfg.Tavlo.AssetWeighting, *buckets);
    // Splits off the user and applies it: "abc@anna" leaves "abc" in the draw and the handle
    // working as anna. A timeline is left alone because its whole ID is a user name, which
    // retrieveImage applies.
    if (drawn.Type != SourceTimeline) drawn.ID = handle.ApplyUserFromAssetID(drawn.ID).first;
    // The whole-library selector labels its pick with the handle's kind, which
    // an earlier try (a video still downloading) may have left set.
    handle.Bucket.clear();
    if (auto st = retrieveImage(handle, drawn, requestID, cfg.ExcludedAlbums, deviceID, prefetch); !st) {
      last = st.error();
      // A photo server that cannot be reached after the call's own retries
      // will not answer the next try either: drawing again would hold the
      // request (and its worker) for ten times as long during an outage.
      // Once the slide's deadline has passed no call is sent any more.
      if (last.unreachable || handle.Ctx().Done()) break;
      continue;
    }
    // With ShowVideos off a video is not turned away here: it goes on to processImage and is shown
    // by its preview.
    if (cfg.ShowVideos && handle.Type == "VIDEO") {
      auto poster = processVideo(handle, requestID, deviceID, requestURL, prefetch, cfg);
      // Only the not-ready answer leads to another draw; a poster or any other error ends the
      // search. The two are told apart by the message text, so processVideo must return
      // kVideoNotReady exactly, with nothing wrapped around it.
      if (poster || poster.error().message != kVideoNotReady) return poster;
      log::Debug(std::string(requestID) + " Video not ready, trying another asset", {{"video", handle.ID}});
      last = poster.error();
      continue;
    }
    return processImage(handle, requestID, deviceID, prefetch, cfg);
  }
  last.message += ": max retries exceeded";
  return Fail(std::move(last));
}

// Yields the poster of a video whose file is already here. Otherwise it starts the download,
// unless one is running, and reports not ready straight away instead of waiting for it. With no
// video service each video counts as not ready.
Result<utils::DecodedImage> processVideo(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, std::string_view requestURL, bool prefetch,
                                         const config::Config& cfg) {
  auto videos = Videos();
  std::optional<std::string> served = videos ? videos->Downloaded(handle.ID) : std::nullopt;
  if (!served) {
    // The video plays from a file downloaded beforehand; until it is there
    // the try is spent and another asset drawn.
    if (videos && !videos->IsDownloading(handle.ID)) {
      videos->StartDownload(handle, cfg, std::string(deviceID), std::string(requestURL));
    }
    return Fail(std::string(kVideoNotReady));
  }
  // Downloaded gives the MIME type of the local file, which is what will be played and may differ
  // from the type of the original.
  handle.ServedMimeType = *served;
  // The poster, and blurred the background, of the video slide.
  return fetchImagePreview(handle, cfg.UseOriginalImage, requestID, deviceID, prefetch);
}

// Fetches the still picture and, for a live photo, first starts the download of its motion clip.
// The picture does not wait for the clip. Nothing is started if the clip is here already or on its
// way.
Result<utils::DecodedImage> processImage(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, bool prefetch, const config::Config& cfg) {
  auto videos = Videos();
  const std::string& clip = handle.LivePhotoVideoID;
  if (videos && cfg.LivePhotos && !clip.empty() && !videos->Downloaded(clip) && !videos->IsDownloading(clip)) {
    // A second handle is used because AssetInfo fills in the asset it is called on; on the shared
    // handle it would replace the still picture's data. It gets a context of its own, so the
    // download is not tied to the request.
    immich::Asset motion = immich::New(utils::Context(), cfg);
    motion.ID = clip;
    const std::string user = handle.SelectedUser();
    // Called only to switch the motion handle to the still picture's user; the returned ID is not
    // used. A clip ID that already contains "@" is left alone.
    if (!user.empty() && clip.find('@') == std::string::npos) motion.ApplyUserFromAssetID(clip + "@" + user);
    motion.ID = clip;
    if (auto st = motion.AssetInfo(requestID, deviceID); !st) return tl::unexpected(st.error());
    // A motion clip never enters the view cache: no request URL.
    videos->StartDownload(motion, cfg, std::string(deviceID), "");
  }
  return fetchImagePreview(handle, cfg.UseOriginalImage, requestID, deviceID, prefetch);
}

// Fetches the preview bytes and decodes them. applyOrientation is passed on to the decoder; both
// callers set it from UseOriginalImage. The prefetch flag changes only the log line.
Result<utils::DecodedImage> fetchImagePreview(immich::Asset& handle, bool applyOrientation,
                                              std::string_view requestID, std::string_view deviceID,
                                              bool prefetch) {
  const auto start = std::chrono::steady_clock::now();
  auto preview = handle.ImagePreview();
  if (!preview) return Wrap("getting image preview", preview.error());
  const config::Config& cfg = handle.RequestConfig();
  int fitWidth = 0, fitHeight = 0;
  // The face boxes of the debugging overlay are drawn in full-size pixels.
  if (cfg.OptimizeImages && cfg.ClientData.Width > 0 && cfg.ClientData.Height > 0 && !drawFaceBoxes()) {
    fitWidth = static_cast<int>(cfg.ClientData.Width);
    fitHeight = static_cast<int>(cfg.ClientData.Height);
  }
  auto decoded = utils::BytesToImage(preview->body, applyOrientation, fitWidth, fitHeight);
  if (!decoded) return decoded;
  if (prefetch) {
    log::Debug(requestID, {{"PREFETCH", deviceID}, {"Got image in", elapsedSeconds(start)}});
  } else {
    log::Debug(requestID, {{"Got image in", elapsedSeconds(start)}});
  }
  return decoded;
}

}  // namespace tavlo::routes
