#pragma once
// The navigation of the slideshow page: invisible interaction areas over the
// screen (previous, menu, an optional webhook area, next), the more-info
// placeholder, the redirects panel and the hidden navigation menu.
#include <string>
#include <string_view>

#include "common/view_data.hpp"
#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

// The throttle of the history steps and of the next-asset trigger: the slide
// or push duration for those transitions, else 1 second.
float navigationThrottle(const config::Config& cfg);

// The previous-asset area's hx-trigger.
std::string prevAssetTrigger(const config::Config& cfg);

tavlo::Status Menu(html::Writer& w, const utils::Values& queries, std::string_view secret,
                   const common::ViewData& view);

}  // namespace tavlo::partials
