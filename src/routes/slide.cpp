// One prepared slide: the layout decides how many assets and which
// orientation; each asset is picked, fitted to the screen and turned into data
// URLs (the picture and its blurred background), with the dominant colour for
// the bubble theme and the offline store.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routes/slide.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/badge.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

// The rating a rating bucket's id ("rating-4.00") names, or nothing.
std::optional<float> ratingOfBucket(std::string_view id) {
  // For "rating-4.00" the seven-character prefix is cut off and "4.00" gives 4. The number must be
  // used up to its end: "rating-4x" stops at the x and gives nothing, as does "rating-" with no
  // number after it.
  constexpr std::string_view prefix = "rating-";
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string number(id.substr(prefix.size()));
  char* end = nullptr;
  float value = std::strtof(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size()) return std::nullopt;
  return value;
}

// A picked asset before its picture is prepared.
struct Picked {
  // The handle stays with its picture because the later steps read the type, user, bucket and
  // faces from it.
  immich::Asset handle;
  utils::Image picture;
};

// Owned texts, since the processing steps take them as views; the caller keeps this object alive
// until its slide is prepared.
struct SnapshotRequest {
  std::string requestID;
  std::string deviceID;
  std::string url;
};

SnapshotRequest requestOf(const common::ContextCopy& snapshot) {
  // The request ID is taken from the response headers, the device ID from the request headers.
  return {utils::ColorizeRequestID(snapshot.ResponseHeader.Get("X-Request-Id")),
          snapshot.RequestHeader.Get("tavlo-device-id"), snapshot.URL.String()};
}

// First half of making a slide: chooses an asset and decodes its picture, without fitting or
// encoding it. Being separate from prepareViewImage, it lets fetchSecondSplitViewAsset refuse a
// pick before the costly work is done.
Result<Picked> pickViewImage(const config::Config& cfg, const common::ContextCopy& snapshot,
                             const SnapshotRequest& who, bool prefetch, std::string_view bucketKind,
                             std::string_view bucketID, std::string_view orientation, bool relative) {
  Picked out{immich::New(snapshot.Ctx, cfg), {}};
  out.handle.DeviceID = who.deviceID;
  // Only the two known orientations set a wanted ratio; an empty one, as used for the first split
  // view asset, leaves the handle as it was created.
  if (orientation == immich::OrientationPortrait || orientation == immich::OrientationLandscape) {
    out.handle.RatioWanted = std::string(orientation);
  }
  // The narrowing to one bucket works on a copy that only the pick sees, so the preparation still
  // uses the configuration that the caller passed.
  config::Config pickCfg = cfg;
  if (relative) handleRelativeAssetConfig(pickCfg, bucketKind, bucketID);
  auto decoded = processAsset(out.handle, who.requestID, who.deviceID, who.url, prefetch, pickCfg);
  if (!decoded) return Wrap("selecting asset", decoded.error());
  out.picture = std::move(decoded->image);
  return out;
}

// Second half of making a slide. Faces come before fitting because DrawFaceOnImage uses the box
// coordinates as pixels of the picture it gets, and resizing first would change those positions.
// The fitted picture is then the source of the slide, the blurred background and the colour.
Result<common::ViewImageData> prepareViewImage(Picked picked, const config::Config& cfg,
                                               const SnapshotRequest& who, bool prefetch) {
  utils::Image picture =
      handleFaceProcessing(picked.picture, picked.handle, who.requestID, who.deviceID, who.url, cfg);
  if (cfg.OptimizeImages) {
    auto fitted = utils::OptimizeImage(picture, static_cast<int>(cfg.ClientData.Width),
                                       static_cast<int>(cfg.ClientData.Height));
    if (!fitted) return tl::unexpected(fitted.error());
    picture = std::move(*fitted);
  }
  auto converted = convertImages(picture, picked.handle.Type, slideMimeType(cfg, picked.handle), prefetch, cfg,
                                 who.requestID, who.deviceID, who.url);
  if (!converted) return tl::unexpected(converted.error());
  common::ViewImageData out;
  out.ImageData = std::move(converted->image);
  out.ImageBlurData = std::move(converted->blur);
  // The user must be read before the next line moves the handle away. fetchSecondSplitViewAsset
  // later uses this value to stay with the same user.
  out.User = picked.handle.SelectedUser();
  out.ImmichAsset = std::move(picked.handle);
  out.ImageDominantColor = converted->color;
  return out;
}

}  // namespace

// The steady clock does not jump when the system time is changed. The value is in seconds with its
// fraction, so 250 ms is written as "0.25".
std::string elapsedSeconds(std::chrono::steady_clock::time_point start) {
  return fmt::format("{}", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Only the setting is lowered, so the word must be given in lower case: "Cover" matches "cover",
// but a word written "Cover" would never match.
bool settingIs(std::string_view setting, std::string_view word) { return utils::ToLower(setting) == word; }

bool isAssetID(std::string_view text) { return utils::IsUUID(text); }

// Gives the type that the slide is encoded as. The original type is kept only when original images
// are wanted and it is one of the listed types, so "image/png" stays while "image/heic" becomes
// "image/jpeg".
std::string slideMimeType(const config::Config& cfg, const immich::Asset& asset) {
  static constexpr std::string_view kWebTypes[] = {"image/jpeg", "image/jpg", "image/png", "image/gif", "image/webp"};
  if (cfg.UseOriginalImage) {
    for (auto type : kWebTypes) {
      if (asset.OriginalMimeType == type) return asset.OriginalMimeType;
    }
  }
  return "image/jpeg";
}

std::optional<std::chrono::milliseconds> SlideDeadline(const config::Config& cfg) {
  const int64_t seconds = cfg.Tavlo.HTTPTimeout;
  // Without a positive timeout there is no slide deadline, and generateViewData leaves the
  // request's context as it is.
  if (seconds <= 0) return std::nullopt;
  // The setting is bounded when it is loaded; the product stays in range whatever it holds.
  constexpr int64_t most = std::numeric_limits<int64_t>::max() / 1000 / kSlideDeadlineTimeouts;
  // The clamp has to come before the multiplications, because a signed overflow is undefined and
  // could not be corrected afterwards.
  return std::chrono::milliseconds(std::min(seconds, most) * 1000 * kSlideDeadlineTimeouts);
}

// Builds the whole view or fails: an error while making either asset discards the view. Finding no
// suitable partner for a split view is not an error and leaves one asset.
Result<common::ViewData> generateViewData(std::string_view requestID, std::string_view deviceID, bool prefetch,
                                          const config::Config& cfg, const common::ContextCopy& request) {
  common::ContextCopy snapshot = request;
  // The deadline is set once on the shared snapshot, so the first pick, the second and its
  // repeated attempts all use up the same time.
  if (auto bound = SlideDeadline(cfg)) snapshot.Ctx = request.Ctx.WithDeadline(utils::Context::Clock::now() + *bound);
  common::ViewData view(cfg);
  view.RequestID = std::string(requestID);
  view.DeviceID = std::string(deviceID);

  std::string layout = cfg.Layout;
  // A screen taller than wide, such as 1080 by 1920, gets the variant that pairs landscape
  // pictures. A square screen keeps "splitview", as the comparison is strict.
  if (layout == "splitview" && cfg.ClientData.Width < cfg.ClientData.Height) layout = "splitview-landscape";

  auto pick = [&](std::string_view orientation) -> Status {
    // The empty bucket and the false flag leave the configuration's sources unnarrowed for this
    // pick.
    auto image = processViewImageData(cfg, snapshot, prefetch, "", "", orientation, false);
    if (!image) return tl::unexpected(image.error());
    view.Assets.push_back(std::move(*image));
    return Ok();
  };

  // These two layouts need one asset of a fixed orientation. Any other layout, including one not
  // named here, goes on with a first asset of free orientation.
  if (layout == "portrait" || layout == "landscape") {
    if (auto st = pick(layout == "portrait" ? immich::OrientationPortrait : immich::OrientationLandscape); !st) {
      return tl::unexpected(st.error());
    }
    return view;
  }
  // Room for both assets, so that the first stays where it is while the second is added.
  view.Assets.reserve(2);
  if (auto st = pick(""); !st) return tl::unexpected(st.error());
  const common::ViewImageData& first = view.Assets.front();
  const immich::Asset& asset = first.ImmichAsset;
  // A video plays alone, whichever split layout asked for it: a second asset
  // would be picked, recorded in the history and never shown.
  const bool video = asset.Type == "VIDEO";
  std::string_view second;
  // A second asset is sought only when the first leaves room for it: in "splitview" a landscape
  // picture stands alone and a portrait one gets a portrait partner. Testing for the unsuitable
  // orientation means that an asset with neither flag set still gets a partner.
  if (layout == "splitview" && !video && !asset.IsLandscape) second = immich::OrientationPortrait;
  if (layout == "splitview-landscape" && !video && !asset.IsPortrait) second = immich::OrientationLandscape;
  if (!second.empty()) {
    if (auto st = fetchSecondSplitViewAsset(view, first, cfg, snapshot, prefetch, asset.Bucket, asset.BucketID,
                                            second, true);
        !st) {
      return tl::unexpected(st.error());
    }
  }
  return view;
}

// Runs both halves in one go for callers that accept whatever asset is picked. The bucket
// arguments matter only when `relative` is true.
Result<common::ViewImageData> processViewImageData(const config::Config& cfg, const common::ContextCopy& snapshot,
                                                   bool prefetch, std::string_view bucketKind,
                                                   std::string_view bucketID, std::string_view orientation,
                                                   bool relative) {
  SnapshotRequest who = requestOf(snapshot);
  auto picked = pickViewImage(cfg, snapshot, who, prefetch, bucketKind, bucketID, orientation, relative);
  if (!picked) return tl::unexpected(picked.error());
  return prepareViewImage(std::move(*picked), cfg, who, prefetch);
}

// Adds a partner for the first asset, taken from the same bucket when `relative` is true. A
// refused pick uses up one of the kSecondAssetAttempts, while an error ends the search at once.
Status fetchSecondSplitViewAsset(common::ViewData& view, const common::ViewImageData& first,
                                 const config::Config& cfg, const common::ContextCopy& snapshot, bool prefetch,
                                 std::string_view bucketKind, std::string_view bucketID,
                                 std::string_view orientation, bool relative) {
  // The second asset comes through the same photo-server user as the first.
  config::Config secondCfg = cfg;
  secondCfg.SelectedUser = first.User;
  // Each pick draws its user from the page's `user` values: left as they are,
  // the second half could come from another user's library.
  secondCfg.URLParamUsers = first.User.empty() ? config::Texts{} : config::Texts{first.User};
  // An empty user is looked up as "default". When there is no entry for the name, the key copied
  // with the configuration stays in use.
  if (auto key = cfg.ImmichUsersAPIKeys.find(first.User.empty() ? "default" : first.User);
      key != cfg.ImmichUsersAPIKeys.end()) {
    secondCfg.ImmichAPIKey = key->second;
  }
  SnapshotRequest who = requestOf(snapshot);
  for (int attempt = 0; attempt < kSecondAssetAttempts; ++attempt) {
    auto picked = pickViewImage(secondCfg, snapshot, who, prefetch, bucketKind, bucketID, orientation, relative);
    if (!picked) return tl::unexpected(picked.error());
    // Refused picks are told apart before their pictures are prepared.
    if (relative && picked->handle.Bucket != bucketKind) continue;
    // A small bucket can give the first asset again, which would show the same picture twice.
    if (picked->handle.ID == first.ImmichAsset.ID) continue;
    auto image = prepareViewImage(std::move(*picked), secondCfg, who, prefetch);
    if (!image) return tl::unexpected(image.error());
    view.Assets.push_back(std::move(*image));
    return Ok();
  }
  // When every attempt was refused the view keeps its single asset, and the caller still gets a
  // success.
  return Ok();
}

// Narrows the configuration to the one bucket the first asset came from: the sources are cleared
// first, then the matching one is filled again. It changes its argument, so callers pass a copy.
void handleRelativeAssetConfig(config::Config& cfg, std::string_view bucketKind, std::string_view bucketID) {
  // Copied before anything is cleared, so the ID stays readable even if the view points into one
  // of the lists emptied below.
  const std::string id(bucketID);
  cfg.People = {};
  cfg.Albums = {};
  cfg.Dates = {};
  cfg.Tags = {};
  cfg.Timelines = {};
  cfg.Rating = -1;
  cfg.Memories = false;
  // The raw filters must survive for their own kind, because GetByID below still has to find the
  // filter among them.
  if (bucketKind != SourceRawFilter) cfg.RawFilters = {};

  if (bucketKind == SourceTag) {
    cfg.Tags = {id};
  } else if (bucketKind == SourceAlbum) {
    cfg.Albums = {id};
  } else if (bucketKind == SourcePerson) {
    cfg.People = {id};
  } else if (bucketKind == SourceMemories) {
    cfg.Memories = true;
    cfg.MemoriesOnly = true;
  } else if (bucketKind == SourceTimeline) {
    cfg.Timelines = {id};
  } else if (bucketKind == SourceRating) {
    // Without its rating the second asset would come from the whole library,
    // be refused as another kind, and a split view from a rating never forms.
    if (auto rating = ratingOfBucket(id)) cfg.Rating = *rating;
  } else if (bucketKind == SourceRawFilter) {
    auto filter = cfg.RawFilters.GetByID(id);
    if (filter) {
      cfg.RawFilters = {*filter};
    } else {
      log::Error("handleRelativeAssetConfig", {{"err", filter.error().message}});
      // An unknown ID leaves one empty filter in place of the configured ones, so the other
      // filters do not stay active.
      cfg.RawFilters = {config::RawFilter{}};
    }
  } else if (bucketKind == SourceDateRangeAlbum) {
    // For this kind the bucket's ID is itself the entry that goes into the dates.
    cfg.Dates = {id};
  }
}

utils::Image handleFaceProcessing(const utils::Image& picture, immich::Asset& handle, std::string_view requestID,
                                  std::string_view deviceID, std::string_view /*requestURL*/,
                                  const config::Config& cfg) {
  const bool smartZoom = settingIs(cfg.ImageEffect, "smart-zoom");
  // Smart zoom loads the faces whatever the fit is. Otherwise they are loaded for "cover" unless
  // the effect is "zoom", so "contain" without smart zoom makes no AddFaces call. The faces are
  // stored in the handle, which becomes the view's asset.
  if (smartZoom || (settingIs(cfg.ImageFit, "cover") && !settingIs(cfg.ImageEffect, "zoom"))) {
    handle.AddFaces(requestID, deviceID);
  }
  // Draws whatever faces the handle holds by now; when none were loaded, the picture comes back
  // unchanged.
  if (drawFaceBoxes()) return DrawFaceOnImage(picture, handle);
  return picture;
}

// Marks people's faces, unassigned faces and the common centre in three colours. The input is
// never changed: drawing starts from a copy, and without any face neither boxes nor centre mark
// are drawn.
utils::Image DrawFaceOnImage(const utils::Image& picture, const immich::Asset& asset) {
  bool anyFace = !asset.UnassignedFaces.empty();
  for (const auto& person : asset.People) anyFace = anyFace || !person.Faces.empty();
  if (!anyFace) {
    log::Debug("no people found");
    return picture;
  }
  // Turns two corners into a position and a size: corners (100, 50) and (180, 150) give x 100, y
  // 50, width 80 and height 100.
  auto box = [](const immich::Face& f) {
    return utils::Rect{static_cast<int>(f.BoundingBoxX1), static_cast<int>(f.BoundingBoxY1),
                       static_cast<int>(f.BoundingBoxX2 - f.BoundingBoxX1),
                       static_cast<int>(f.BoundingBoxY2 - f.BoundingBoxY1)};
  };
  std::vector<utils::Rect> people, unassigned;
  for (const auto& person : asset.People) {
    for (const auto& face : person.Faces) people.push_back(box(face));
  }
  for (const auto& face : asset.UnassignedFaces) unassigned.push_back(box(face));
  auto centre = asset.FacesCenterPointPX();
  // Half the side is taken off so that the 20-pixel square lies around the centre: for (300, 200)
  // it starts at (290, 190).
  std::vector<utils::Rect> mark{{static_cast<int>(centre.x) - 10, static_cast<int>(centre.y) - 10, 20, 20}};

  utils::Image out = picture;
  // Each pass draws on the result of the one before, so the centre mark comes last and is not
  // covered by a face box.
  for (auto [rects, colour] : {std::pair{&people, utils::Color{0x99, 0, 0, 255}},
                               std::pair{&unassigned, utils::Color{0, 0, 0x99, 255}},
                               std::pair{&mark, utils::Color{0x88, 0x99, 0, 255}}}) {
    auto drawn = utils::FillRectangles(out, *rects, colour);
    if (!drawn) {
      log::Error("drawing face boxes", {{"err", drawn.error().message}});
      // Returns the untouched picture, not `out`, which may already hold the boxes of an earlier
      // pass.
      return picture;
    }
    out = std::move(*drawn);
  }
  return out;
}

// Makes all outputs from the same prepared picture, and a failure in any of them fails the whole
// conversion. An empty blur text is a valid result and means that there is no background picture.
Result<ConvertedImages> convertImages(const utils::Image& picture, std::string_view assetType,
                                      std::string_view mime, bool prefetch, const config::Config& cfg,
                                      std::string_view requestID, std::string_view deviceID,
                                      std::string_view /*requestURL*/) {
  ConvertedImages out;
  const bool verbose = cfg.Tavlo.DebugVerbose;
  auto image = imageToBase64(picture, mime, verbose, requestID, deviceID, "Converted", prefetch);
  if (!image) return tl::unexpected(image.error());
  out.image = std::move(*image);
  auto blur = processBlurredImage(picture, assetType, requestID, deviceID, prefetch, cfg);
  if (!blur) return tl::unexpected(blur.error());
  out.blur = std::move(*blur);
  // The colour is worked out only for its two users; otherwise it keeps the initial value from
  // ConvertedImages. It comes from the sharp picture, not the blurred one.
  if (cfg.Theme == "bubble" || cfg.UseOfflineMode) {
    auto colour = utils::ExtractDominantColor(picture);
    if (!colour) return tl::unexpected(colour.error());
    out.color = *colour;
  }
  return out;
}

bool shouldSkipBlur(const config::Config& cfg) {
  // With "cover" the picture fills the screen and would hide the background, unless live photos
  // are on. With BackgroundBlur off the answer is true, whatever the other settings are.
  return !cfg.BackgroundBlur || (settingIs(cfg.ImageFit, "cover") && !cfg.LivePhotos);
}

Result<std::string> processBlurredImage(const utils::Image& picture, std::string_view assetType,
                                        std::string_view requestID, std::string_view deviceID, bool prefetch,
                                        const config::Config& cfg) {
  // Videos always get their background: the blurred poster stands behind the player.
  if (assetType == "IMAGE" && shouldSkipBlur(cfg)) return std::string();
  const auto start = std::chrono::steady_clock::now();
  // The blur gets the screen size as well as the amount, and is timed apart from the encoding,
  // which imageToBase64 measures itself.
  auto blurred = utils::BlurImage(picture, static_cast<int>(cfg.BackgroundBlurAmount), cfg.OptimizeImages,
                                  static_cast<int>(cfg.ClientData.Width), static_cast<int>(cfg.ClientData.Height));
  if (!blurred) return Wrap("blurring image", blurred.error());
  const bool verbose = cfg.Tavlo.DebugVerbose;
  logImageProcessing(verbose, requestID, deviceID, prefetch, "Blurred", start);
  // The background is encoded as JPEG whatever type the slide itself has.
  return imageToBase64(*blurred, "image/jpeg", verbose, requestID, deviceID, "Converted blurred", prefetch);
}

// Encodes a picture as a data URL of the given type. The label serves only the timing line, which
// is written after a success; a failure returns before it.
Result<std::string> imageToBase64(const utils::Image& picture, std::string_view mime, bool verbose,
                                  std::string_view requestID, std::string_view deviceID, std::string_view label,
                                  bool prefetch) {
  const auto start = std::chrono::steady_clock::now();
  auto url = utils::ImageToBase64(picture, mime);
  if (!url) return Wrap("converting image to base64", url.error());
  logImageProcessing(verbose, requestID, deviceID, prefetch, label, start);
  return url;
}

void logImageProcessing(bool verbose, std::string_view requestID, std::string_view deviceID, bool prefetch,
                        std::string_view label, std::chrono::steady_clock::time_point start) {
  // Tested first, so that no text is built when verbose logging is off.
  if (!verbose) return;
  // The label becomes part of the key, so "Blurred" is logged as "Blurred image in" followed by
  // the seconds. A prefetch adds the device ID, which tells its lines from those of a slide made
  // on demand.
  std::string key = std::string(label) + " image in";
  if (prefetch) {
    log::Debug(requestID, {{"PREFETCH", deviceID}, {key, elapsedSeconds(start)}});
  } else {
    log::Debug(requestID, {{key, elapsedSeconds(start)}});
  }
}

}  // namespace tavlo::routes
