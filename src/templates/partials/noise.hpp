#pragma once
// The grain texture of the offline overlay as a data URL, made once at start
// from the embedded image so that the overlay needs no request to a server
// that may be gone.
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::partials {

inline constexpr std::string_view kNoiseImagePath = "frontend/public/assets/images/noise-lite.png";

// Reads the embedded image into the data URL; only the first call does. On
// failure the data URL is "data:image/png;base64," alone and the error says why.
tavlo::Status InitNoiseDataURL();

// "data:image/png;base64,..." (empty before InitNoiseDataURL).
const std::string& NoiseDataURL();

}  // namespace tavlo::partials
