#pragma once
// The like and hide buttons of the more-information panel. Each shows the
// asset's state and posts the opposite action (/asset/like or /asset/unlike,
// /asset/hide or /asset/unhide); the route answers the same button in its new
// state, which replaces this one. A hidden element inside the button posts the
// matching signed user event to /webhooks on the same click.
#include <cstdint>
#include <string>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// The tag that marks an asset as hidden from the slideshow.
inline constexpr std::string_view kHideTag = "tavlo-skip";

// animate adds the like burst (after a successful like); a button that is not
// enabled is written disabled and makes no request.
tavlo::Status LikeButton(html::Writer& w, std::string_view asset_id, std::string_view user, bool liked, bool animate,
                         bool enabled, std::string_view secret);
tavlo::Status HideButton(html::Writer& w, std::string_view asset_id, std::string_view user, bool hidden,
                         bool enabled, std::string_view secret);

// {"X-Timestamp": "<now>", "X-Signature": "<its signature>", "tavlo-webhook-event": "<event>"}:
// the headers of a signed user event, the time stamp as a JSON string.
std::string webhookHeaders(std::string_view secret, std::string_view event);

}  // namespace tavlo::partials
