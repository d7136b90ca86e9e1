#pragma once
// JPEG straight through libjpeg-turbo, for the slide pipeline's hot path (the
// general decoder and encoder of libvips cost noticeably more per slide).
// Internal to utils.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "utils/error.hpp"

namespace tavlo::utils::jpeg {

// The smallest size a decoded picture must keep, given its full size; 0 x 0 for full size.
using MinimumSize = std::function<std::pair<int, int>(int width, int height)>;

// Decodes to 8-bit RGB, reduced in the DCT by 1/2, 1/4 or 1/8 while the result
// still covers the minimum size. Nothing when the file needs the general
// decoder (CMYK and other colour spaces); an error when it is broken.
std::optional<Result<vips::VImage>> Decode(std::string_view bytes, const MinimumSize& minimum);

// Encodes 8-bit RGB or grey at the quality with 4:2:0 chroma and no metadata;
// fast_dct trades the transform's accuracy for speed (fine for smooth pictures).
Result<std::string> Encode(const vips::VImage& rgb, int quality, bool fast_dct = false);

}  // namespace tavlo::utils::jpeg
