/*
 * Turns the fit and effect of an ImageLook into the wrapper div and img element of one asset.
 * Without a zoom effect the wrapper is plain; with one it carries the animation's duration, its
 * direction and, for smart zoom, an origin. The img inside then gets the classes of its fit. The
 * centre of the faces steers either the crop or the zoom, not both in one image.
 */
#include "templates/components/image_fit.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "templates/components/asset_script.hpp"

namespace tavlo::components {

namespace {

enum class Fit { Cover, SmartCover, None, Contain };

// Without the zoom effect a cover crop keeps the faces inside; with it the
// crop stays centred, since the zoom moves around the centre anyway.
Fit PickFit(std::string_view fit, std::string_view effect) {
  if (fit == "none") return Fit::None;
  if (fit == "cover") return effect == "zoom" ? Fit::Cover : Fit::SmartCover;
  // Unknown and empty fits end here, just as "contain" does.
  return Fit::Contain;
}

// The centre of the faces, when the asset has any with a usable box.
std::optional<std::string> FaceOrigin(const immich::Asset& asset) {
  if (asset.People.empty() && asset.UnassignedFaces.empty()) return std::nullopt;
  auto [x, y] = asset.FacesCenterPoint();
  // A zero coordinate counts as no usable box; callers then take their own fallback, the centre
  // for a crop or a random point for a zoom.
  if (x == 0 || y == 0) return std::nullopt;
  // Prints six decimals: 42.5 and 30.0 give "42.500000% 30.000000%".
  return fmt::format("{:f}% {:f}%", x, y);
}

void renderImageFit(html::Writer& w, Fit fit, const std::string& source, std::string_view orientation,
                    const immich::Asset& asset) {
  const std::string orientation_class = "frame--image--" + std::string(orientation);
  const bool tagged = !asset.Tags.empty();
  const std::string tags = tagged ? CreateDataTag(asset.Tags) : "";
  auto img = w.tag("img");
  switch (fit) {
    case Fit::Cover:
      img.cls({"frame--image-fit-cover", orientation_class});
      break;
    case Fit::SmartCover: {
      html::StyleClass origin = transformOrigin(smartCover(asset));
      img.cls({"frame--image-fit-smart-cover", orientation_class, origin});
      break;
    }
    case Fit::None:
      img.cls({orientation_class});
      break;
    case Fit::Contain:
      img.cls({"frame--image-fit-contain", orientation_class});
      img.trusted_url("src", source).attr_if(tagged, "data-tags", tags).attr("alt", "Main image");
      // Contain writes src before data-tags and the other fits after it, so it returns here to
      // skip the shared line below, which would add the attributes again.
      return;
  }
  img.attr_if(tagged, "data-tags", tags).trusted_url("src", source).attr("alt", "Main image");
}

}  // namespace

html::StyleClass animationDuration(float seconds) {
  // One and a half times the given seconds, so the animation outlasts them: 10 gives "15.00s".
  float d = seconds + 0.5f * seconds;
  return html::style_class("animationDuration", {html::Css("animation-duration", fmt::format("{:.2f}s", d))});
}

// The effect becomes part of the class name: "smart-zoom" with the draw "in" gives
// frame--image-smart-zoom-in.
std::string zoomInOrOut(std::string_view effect, utils::Rng& rng) {
  std::string direction = utils::RandomItem(std::vector<std::string>{"in", "out"}, rng);
  return fmt::format("frame--image-{}-{}", effect, direction);
}

std::string smartZoom(const immich::Asset& asset, utils::Rng& rng) {
  // A face centre takes no draw from rng. Otherwise each axis is drawn by itself, which gives one
  // of four points, such as "30% 70%".
  if (auto face = FaceOrigin(asset)) return *face;
  const std::vector<std::string> points = {"30", "70"};
  std::string x = utils::RandomItem(points, rng);
  std::string y = utils::RandomItem(points, rng);
  return x + "% " + y + "%";
}

std::string smartCover(const immich::Asset& asset) { return FaceOrigin(asset).value_or("center"); }

// The first property sets the point that scaling works from, the second the part of a cropped
// image that stays in view.
html::StyleClass transformOrigin(std::string_view origin) {
  return html::style_class("transformOrigin",
                           {html::Css("transform-origin", origin), html::Css("object-position", origin)});
}

void renderImage(html::Writer& w, const common::ViewImageData& image, const ImageLook& look, utils::Rng& rng) {
  const immich::Asset& asset = image.ImmichAsset;
  const std::string orientation = asset.IsPortrait ? "portrait" : "landscape";
  // The effect must arrive in lower case; "Zoom" would take this branch and stay still.
  if (look.effect != "zoom" && look.effect != "smart-zoom") {
    w.tag("div").cls({"frame--image"}).children(
        [&] { renderImageFit(w, PickFit(look.fit, look.effect), image.ImageData, orientation, asset); });
    return;
  }
  const bool smart = look.effect == "smart-zoom";
  html::StyleClass duration = animationDuration(static_cast<float>(look.duration));
  // Drawn before the origin; swapping the two would change what a seeded rng gives.
  std::string direction = zoomInOrOut(look.effect, rng);
  std::optional<html::StyleClass> origin;
  if (smart) origin = transformOrigin(smartZoom(asset, rng));
  std::vector<html::Class> classes = {"frame--image", "frame--image-zoom", duration, direction};
  if (origin) classes.emplace_back(*origin);
  w.tag("div").cls(classes).children([&] {
    // Smart zoom moves the origin itself, so the image is cropped from the centre.
    Fit fit = smart ? Fit::Cover : PickFit(look.fit, look.effect);
    renderImageFit(w, fit, image.ImageData, orientation, asset);
  });
}

}  // namespace tavlo::components
