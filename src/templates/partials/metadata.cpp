#include "templates/partials/metadata.hpp"

#include <fmt/format.h>

#include "utils/crypto.hpp"

namespace tavlo::partials {

std::string bubbleBackground(std::string_view frame_class, const common::ViewImageData& image) {
  const auto& c = image.ImageDominantColor;
  return fmt::format(".{} .asset--metadata--has-icon {{ background-color: rgba({}, {}, {}, 0.6); }}", frame_class,
                     static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b));
}

tavlo::Status AssetMetadata(html::Writer& w, const common::ViewData& view, size_t index) {
  if (index >= view.Assets.size()) return w.status();
  const config::Config& cfg = view;
  const std::string frame_class = "frame-" + utils::GenerateUUID();
  if (cfg.Theme == "bubble") w.style(bubbleBackground(frame_class, view.Assets[index]));
  w.tag("div")
      .cls({"asset--metadata", "asset--metadata--theme-" + cfg.Theme,
            index == 1 && view.Assets.size() > 1 ? "right-align-icons" : "", frame_class})
      .end();
  return w.status();
}

tavlo::Status RenderMoreInfo(html::Writer& w, const common::ViewData& view, std::string_view /*secret*/) {
  const config::Config& cfg = view;
  w.tag("div").id("more-info").attr("hx-swap-oob", "true").children([&] {
    for (size_t i = 0; i < view.Assets.size(); ++i) {
      w.tag("div").cls({"more-info--image", "more-info--image-" + cfg.MenuPosition}).children([&] {
        w.tag("div").cls({"more-info--image--data"}).end();
      });
    }
  });
  return w.status();
}

}  // namespace tavlo::partials
