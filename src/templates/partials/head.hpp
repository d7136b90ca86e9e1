#pragma once
// The content of a full page's head element: the fixed metadata, manifest,
// versioned style sheet and icons, then small style elements for the display
// settings that must act before any script runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "templates/html/html.hpp"
#include "templates/partials/custom_css.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

tavlo::Status Head(html::Writer& w, const common::ViewData& view);

// The keyframes of the zoom effects, scaling between 1 and
// max(amount / 100, 1), with 3-D scale functions when use_gpu is on.
std::string imageZoomKeyframes(int64_t amount, bool use_gpu);
std::string imageSmartZoomKeyframes(int64_t amount, bool use_gpu);

std::string baseFontSize(int64_t font_size);
// "padding: ..." of the first four values ("0px" for negative ones); empty for none.
std::string framepadding(const std::vector<int64_t>& padding);
std::string burnInOpacity(int64_t opacity);

}  // namespace tavlo::partials
