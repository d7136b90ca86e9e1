#pragma once
// Small fragments of the slideshow page around the slides: the param inputs
// that repeat the page URL's query in every request, the progress bar, the
// loading spinner and the refresh check.
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

// <form id="tavlo-params"> with one hidden .tavlo-param input per value of every key.
tavlo::Status Params(html::Writer& w, const utils::Values& queries);
// <div class="progress progress-<position>"><div class="progress--bar"></div></div>
tavlo::Status ProgressBar(html::Writer& w, std::string_view position);
tavlo::Status SpinnerRotate(html::Writer& w);
// A form that posts /refresh/check every 7 s with the version and the
// configuration's reload time stamp, so the page reloads after an upgrade or
// a configuration reload.
tavlo::Status RefreshCheck(html::Writer& w, std::string_view version, std::string_view reload_timestamp);

}  // namespace tavlo::partials
