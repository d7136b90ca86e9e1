/*
 * Renders the overlay that lies over one asset on screen. AssetMetadata takes the view's settings
 * and the asset at the index, writes a wrapping div and fills it with rows in a fixed order, each
 * built by a helper from its facts. A frame class made anew on each call ties the block to the
 * optional colour rule from bubbleBackground, so the rule and the div must share the same value.
 */
#include "templates/partials/metadata.hpp"

#include <fmt/format.h>

#include "templates/partials/facts.hpp"
#include "templates/partials/icon_rows.hpp"
#include "templates/partials/rating.hpp"
#include "utils/crypto.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {

using html::Markup;

std::string bubbleBackground(std::string_view frame_class, const common::ViewImageData& image) {
  const auto& c = image.ImageDominantColor;
  // Doubled braces come out as single ones, and the casts make the channels print as whole
  // numbers: frame-x with colour 10, 20, 30 gives ".frame-x .asset--metadata--has-icon {
  // background-color: rgba(10, 20, 30, 0.6); }".
  return fmt::format(".{} .asset--metadata--has-icon {{ background-color: rgba({}, {}, {}, 0.6); }}", frame_class,
                     static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b));
}

tavlo::Status AssetMetadata(html::Writer& w, const common::ViewData& view, size_t index) {
  // An index past the last asset writes nothing and hands back the writer's status so far.
  if (index >= view.Assets.size()) return w.status();
  const config::Config& cfg = view;
  const common::ViewImageData& image = view.Assets[index];
  const immich::Asset& asset = image.ImmichAsset;
  const immich::ExifInfo& exif = asset.ExifInfo;

  const Markup people = peopleNames(asset.People, cfg.ShowPersonName, cfg.ShowPersonAge, cfg.ShowAgeYearUnit,
                                    cfg.AgeSwitchToYearsAfter, asset.LocalDateTime);
  // A new UUID per call keeps the tint of one asset off the rows of another shown beside it.
  const std::string frame_class = "frame-" + utils::GenerateUUID();
  if (cfg.Theme == "bubble") w.style(bubbleBackground(frame_class, image));
  w.tag("div")
      .cls({"asset--metadata", "asset--metadata--theme-" + cfg.Theme,
            index == 1 && view.Assets.size() > 1 ? "right-align-icons" : "", frame_class})
      .children([&] {
        if (cfg.ShowImageRating) {
          // Display only: with editing off, the stars get no post attributes and there is no clear
          // button.
          w.tag("div").cls({"metadata--rating"}).children(
              [&] { return RatingStars(w, asset.ID, asset.SelectedUser(), exif.Rating, false, false); });
        }
        if (cfg.ShowUser && !image.User.empty()) userIcon(w, Markup::Text(utils::ToTitleUnicode(image.User)));
        if (cfg.ShowOwner) uploadIcon(w, Markup::Text(asset.Owner.Name));
        memoryIcon(w, Markup::Text(asset.MemoryTitle));
        if ((cfg.ShowPersonName || cfg.ShowPersonAge) && !people.empty()) w.markup(AssetPeople(people));
        if (cfg.ShowAlbumName && !asset.AppearsIn.empty()) albumIcon(w, Markup::Text(joinAlbumNames(asset.AppearsIn)));
        if (cfg.ShowImageDate || cfg.ShowImageTime) calendarIcon(w, Markup::Text(AssetDateTime(view, index, false)));
        if (cfg.ShowImageDescription && !exif.Description.empty()) descriptionIcon(w, Markup::Text(exif.Description));
        if (cfg.ShowImageCamera) cameraIcon(w, Markup::Text(AssetCameraData(exif)));
        if (cfg.ShowImageExif) exifIcon(w, AssetExif(exif));
        if (cfg.ShowImageLocation) {
          locationIcon(w, AssetLocation(cfg.ImageLocation.HideCity, cfg.ImageLocation.HideState,
                                        cfg.ImageLocation.HideCountry, cfg.HideCountries, exif));
        }
        if (cfg.ShowImageID) idIcon(w, Markup::Text(asset.ID));
      });
  return w.status();
}

}  // namespace tavlo::partials
