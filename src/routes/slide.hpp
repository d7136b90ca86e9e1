#pragma once
// The slide pipeline behind POST /asset/new, the prefetch and the image
// routes: the source buckets of a request configuration with their weights,
// the pick of one asset (up to 10 tries), and the prepared slide (ViewData)
// for every layout. These are the routes folder's own; the header is open to
// its tests and benchmarks.
//
//   auto view = generateViewData(badge, deviceID, false, cfg, common::CopyContext(req, res, ctx));
//   if (!view) return RenderError(res, view.error(), i18n::T()("retrieving_asset"), cfg.Duration);
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context_copy.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"
#include "immich/asset.hpp"
#include "utils/error.hpp"
#include "utils/image.hpp"
#include "utils/weighting.hpp"

namespace tavlo::routes {

// How many times a request draws a bucket and asks for an asset before it gives up.
inline constexpr int kMaxPickTries = 10;
// How many picks the second asset of a split view gets to differ from the first.
inline constexpr int kSecondAssetAttempts = 3;
// The page gives up on its request after four times http_timeout; one slide,
// every photo-server call and retry wait included, gets three times it, so
// that its error frame still arrives before the page stops waiting.
inline constexpr int64_t kSlideDeadlineTimeouts = 3;

// The time one slide may take, from the request configuration's
// http_timeout; none when that is not positive (the page waits for ever).
std::optional<std::chrono::milliseconds> SlideDeadline(const config::Config& cfg);

// The face-box debugging overlay is a build switch: only the text "true" turns it on.
#ifndef TAVLO_FACE_BOXES
#define TAVLO_FACE_BOXES ""
#endif
inline constexpr std::string_view kFaceBoxSwitch = TAVLO_FACE_BOXES;
constexpr bool drawFaceBoxes() { return kFaceBoxSwitch == "true"; }

// The failure of a try whose video is not downloaded yet; the next try draws again.
inline constexpr std::string_view kVideoNotReady = "video not ready";

// --- Source buckets and the pick ------------------------------------------------

// The buckets of the configuration in their fixed order (people, albums, raw
// filters, timelines, tags, dates, rating, memories) with their asset counts.
// A failing count of a person, album, raw filter or tag fails the whole
// gathering; empty buckets are logged and left out.
Result<std::vector<utils::AssetWithWeighting>> gatherAssetBuckets(immich::Asset& handle, std::string_view requestID,
                                                                  std::string_view deviceID,
                                                                  const config::Config& cfg);

// Gathers the buckets, then up to 10 tries of drawing one and picking an asset
// from it; the handle holds the chosen asset and the decoded picture comes back.
Result<utils::DecodedImage> processAsset(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, std::string_view requestURL, bool prefetch,
                                         const config::Config& cfg);

// Calls the selector of the bucket's kind; on success the handle holds the asset.
Status retrieveImage(immich::Asset& handle, const utils::WeightedAsset& bucket, std::string_view requestID,
                     const std::vector<std::string>& excludedAlbums, std::string_view deviceID, bool prefetch);

// A video asset's poster, once the video is downloaded; until then kVideoNotReady.
Result<utils::DecodedImage> processVideo(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, std::string_view requestURL, bool prefetch,
                                         const config::Config& cfg);
Result<utils::DecodedImage> processImage(immich::Asset& handle, std::string_view requestID,
                                         std::string_view deviceID, bool prefetch, const config::Config& cfg);

// The asset's preview, decoded. When the picture will be fitted to the screen
// anyway, it is decoded no larger than that fit.
Result<utils::DecodedImage> fetchImagePreview(immich::Asset& handle, bool applyOrientation,
                                              std::string_view requestID, std::string_view deviceID,
                                              bool prefetch);

// --- The prepared slide ---------------------------------------------------------

// One slide for the request configuration: one asset, or two for the split
// layouts (a landscape pair on a screen taller than wide). The slide's work
// ends with the snapshot's context or at SlideDeadline, whichever comes first.
Result<common::ViewData> generateViewData(std::string_view requestID, std::string_view deviceID, bool prefetch,
                                          const config::Config& cfg, const common::ContextCopy& snapshot);

// One prepared asset. With `relative` the pick comes from the bucket named by
// kind and id only (the second asset of a split view).
Result<common::ViewImageData> processViewImageData(const config::Config& cfg, const common::ContextCopy& snapshot,
                                                   bool prefetch, std::string_view bucketKind,
                                                   std::string_view bucketID, std::string_view orientation,
                                                   bool relative);

// Up to three picks of a second asset other than the first; appends it to the
// slide when one is found. A failing pick fails the slide.
Status fetchSecondSplitViewAsset(common::ViewData& view, const common::ViewImageData& first,
                                 const config::Config& cfg, const common::ContextCopy& snapshot, bool prefetch,
                                 std::string_view bucketKind, std::string_view bucketID,
                                 std::string_view orientation, bool relative);

// Turns the copy into the configuration of one bucket: every source emptied,
// then the one of the kind put back.
void handleRelativeAssetConfig(config::Config& cfg, std::string_view bucketKind, std::string_view bucketID);

// Loads the faces when the fit or the effect follows them; draws the face
// boxes when the build asks for that debugging overlay.
utils::Image handleFaceProcessing(const utils::Image& picture, immich::Asset& handle, std::string_view requestID,
                                  std::string_view deviceID, std::string_view requestURL,
                                  const config::Config& cfg);
utils::Image DrawFaceOnImage(const utils::Image& picture, const immich::Asset& asset);

struct ConvertedImages {
  std::string image;  // data URL
  std::string blur;   // data URL, or empty without a blurred background
  utils::Color color;
};
Result<ConvertedImages> convertImages(const utils::Image& picture, std::string_view assetType,
                                      std::string_view mime, bool prefetch, const config::Config& cfg,
                                      std::string_view requestID, std::string_view deviceID,
                                      std::string_view requestURL);

// The blurred background as a JPEG data URL; empty for an image that needs none.
Result<std::string> processBlurredImage(const utils::Image& picture, std::string_view assetType,
                                        std::string_view requestID, std::string_view deviceID, bool prefetch,
                                        const config::Config& cfg);
bool shouldSkipBlur(const config::Config& cfg);
Result<std::string> imageToBase64(const utils::Image& picture, std::string_view mime, bool verbose,
                                  std::string_view requestID, std::string_view deviceID, std::string_view label,
                                  bool prefetch);
void logImageProcessing(bool verbose, std::string_view requestID, std::string_view deviceID, bool prefetch,
                        std::string_view label, std::chrono::steady_clock::time_point start);

// The media type a prepared picture is encoded as: the original's for the web
// formats when use_original_image is on, else JPEG.
std::string slideMimeType(const config::Config& cfg, const immich::Asset& asset);

// Seconds since start, fractional, as the timing lines write them.
std::string elapsedSeconds(std::chrono::steady_clock::time_point start);

// Whether the setting holds the word, ignoring case (image_fit, image_effect).
bool settingIs(std::string_view setting, std::string_view word);

// --- Asset identifiers ----------------------------------------------------------

// Whether the text is an identifier in Immich's UUID form (8-4-4-4-12
// hexadecimal digits). Identifiers from paths, forms and the history go into
// photo-server paths, so nothing else is let through.
bool isAssetID(std::string_view text);

}  // namespace tavlo::routes
