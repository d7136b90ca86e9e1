#pragma once
// The bytes of an asset: the preview and thumbnail Immich would have made,
// and the original file. Pictures are drawn with libvips (a gradient in the
// asset's colour with a white bar along its top edge, so that a wrongly
// turned picture shows); videos are short MP4 files (mp4.hpp).
#include <cstdint>
#include <memory>
#include <string>

#include "library.hpp"
#include "utils/error.hpp"

namespace tavlo::doubles {

struct AssetMedia {
  std::string preview;    // JPEG, upright (orientation applied), as Immich's previews are
  std::string thumbnail;  // WebP, upright
  std::string original;   // the original file: the asset's own format, JPEG with its EXIF orientation
  std::string original_content_type;
};

// Long side of previews: 1440 pixels in full size, 96 otherwise.
int PreviewLongSide(bool full_size);

// The media of one asset. Generated pictures are kept for the life of the
// process (keyed by spec and size), so that many doubles in one test binary
// draw them once.
Result<std::shared_ptr<const AssetMedia>> MediaFor(const MediaSpec& spec, const std::string& mime, std::int64_t duration_ms,
                                                   bool full_size);

}  // namespace tavlo::doubles
