/*
 * Draws the star widget and, when it is editable, wires it to the rating routes. The wrapper's
 * class is built from the asset id and also serves as the selector of the out-of-band swap, so the
 * two must stay equal.
 */
#include "templates/partials/rating.hpp"

#include <algorithm>
#include <string>

#include "i18n/i18n.hpp"
#include "templates/partials/glyphs.hpp"
#include "utils/crypto.hpp"

namespace tavlo::partials {

tavlo::Status RatingStars(html::Writer& w, std::string_view asset_id, std::string_view user, int64_t rating,
                          bool editable, bool out_of_band) {
  // Keeps the class name and the loop within range: -1 counts as 0 and 7 as 5.
  const int64_t stars = std::clamp<int64_t>(rating, 0, 5);
  const std::string wrapper = "rating-" + std::string(asset_id);
  const std::string edit = editable ? "true" : "false";
  w.tag("div").cls({wrapper}).attr_if(out_of_band, "hx-swap-oob", "outerHTML:." + wrapper).children([&] {
    w.tag("div").cls({"asset--metadata--has-icon"}).children([&] {
      w.tag("div")
          .id(utils::GenerateUUID())
          .cls({"asset--metadata--icon", "asset--metadata--rating-stars", "rating-stars-" + std::to_string(stars)})
          .children([&] {
            for (int64_t i = 0; i < 5; ++i) {
              auto star = w.tag("span");
              star.cls({"rating-star-container"}).attr("data-star-index", i);
              if (editable) {
                star.attr("hx-post", "/asset/rating")
                    .attr("hx-trigger", "click throttle:2s")
                    .json("hx-vals", {{"assetID", asset_id},
                                      {"user", user},
                                      {"rating", std::to_string(i + 1)},
                                      {"allowEdit", edit}});
              }
              star.children([&] {
                // Each star holds both glyphs, and the is- class marks the one that applies. With
                // a rating of 3, stars 0 to 2 are is-filled and stars 3 and 4 are is-empty.
                Icon(w, kStarSolid, i < stars ? "is-filled star-filled" : "star-filled");
                w.text(" ");
                Icon(w, kStarRegular, i >= stars ? "is-empty star-empty" : "star-empty");
              });
            }
          });
      w.tag("div").end();
    });
    // Without a rating there is nothing to clear, so the button is left out at 0.
    if (editable && stars != 0) {
      w.tag("div").children([&] {
        w.tag("button")
            .cls({"clear-rating"})
            .attr("hx-post", "/asset/rating/clear")
            .attr("hx-trigger", "click throttle:2s")
            .json("hx-vals", {{"assetID", asset_id}, {"user", user}, {"allowEdit", "true"}})
            .text(i18n::T()("clear_rating"));
      });
    }
  });
  return w.status();
}

}  // namespace tavlo::partials
