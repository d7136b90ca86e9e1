#pragma once
// The star-rating widget: five stars showing an asset's rating and, where the
// viewer may edit, posting a new one (POST /asset/rating) or clearing it
// (POST /asset/rating/clear). The rating routes answer the widget out of band,
// so every copy of it for the asset on the page (overlay and panel) changes.
#include <cstdint>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// <div class="rating-<asset id>" [hx-swap-oob="outerHTML:.rating-<asset id>"]>
// with rating-stars-<n>, n the rating clamped to 0-5; a clear button when
// editable and n is not 0.
tavlo::Status RatingStars(html::Writer& w, std::string_view asset_id, std::string_view user, int64_t rating,
                          bool editable, bool out_of_band);

}  // namespace tavlo::partials
