#pragma once
// Inside the image box of an image slide: which box (plain or zoom) and which
// fit of the main image, and the generated classes that carry the zoom's
// duration and origin. Used by the image slide; open to the tests.
#include <string>
#include <string_view>

#include "common/view_data.hpp"
#include "immich/asset.hpp"
#include "templates/html/html.hpp"
#include "utils/random.hpp"

namespace tavlo::components {

// The settings of one asset block; a live photo's block overrides them.
struct ImageLook {
  std::string fit;     // image_fit, lower-cased
  std::string effect;  // image_effect, lower-cased
  int64_t duration = 0;
};

// The image box with its main image.
void renderImage(html::Writer& w, const common::ViewImageData& image, const ImageLook& look, utils::Rng& rng);

// animation-duration of one and a half slide times, "%.2fs".
html::StyleClass animationDuration(float seconds);
// "frame--image-<effect>-in" or "-out", drawn at random.
std::string zoomInOrOut(std::string_view effect, utils::Rng& rng);
// The face centre ("41.250000% 37.500000%"), else a random point of 30 % and 70 %.
std::string smartZoom(const immich::Asset& asset, utils::Rng& rng);
// The face centre, else "center".
std::string smartCover(const immich::Asset& asset);
// transform-origin and object-position of the origin.
html::StyleClass transformOrigin(std::string_view origin);

}  // namespace tavlo::components
