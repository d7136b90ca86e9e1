#pragma once
// The live-photo pair that replaces a live photo's poller once its motion
// clip is downloaded: two muted copies of the clip that the browser client
// plays in turn, so that the loop shows no restart.
#include <string>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// "/video/<id>", with "?password=<escaped password>" when a password is set:
// media elements cannot send headers, so the access check reads the query.
std::string VideoSource(std::string_view id, std::string_view password);

// orientation: "portrait" or "landscape"; an empty type leaves out the type attribute.
tavlo::Status LivePhoto(html::Writer& w, std::string_view id, std::string_view type, std::string_view orientation,
                        std::string_view password);

}  // namespace tavlo::partials
