/*
 * Fills the head element in a fixed order: metadata and links first, then small style elements
 * computed from the configuration, then the custom CSS. The helpers turn one setting each into a
 * CSS string and write nothing themselves; Head decides which of them apply. Both zoom effects go
 * through Keyframes, which expands a short table of animations into prefixed rules. The order
 * matters, because later CSS wins where the weights are equal.
 */
#include "templates/partials/head.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "templates/partials/page_meta.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {

namespace {

// The pseudo-elements and the hover state are listed because the universal selector alone does not
// reach pseudo-elements, and a hover rule could bring the cursor back.
constexpr std::string_view kHideCursor =
    "html, body, *, *::before, *::after, *:hover { cursor: none !important; }";

// One step of a keyframes rule: the transform and the origin with their
// vendor-prefixed twins.
std::string Step(std::string_view at, std::string_view transform, std::string_view origin) {
  // Doubled braces are fmt's escape for a single literal brace; the numbered fields let one value
  // fill all its prefixed twins.
  return fmt::format(
      "{0} {{ -webkit-transform: {1}; -moz-transform: {1}; transform: {1}; -webkit-transform-origin: {2}; "
      "-moz-transform-origin: {2}; -o-transform-origin: {2}; transform-origin: {2}; }} ",
      at, transform, origin);
}

// One animation: it runs from the scaled pose to the rest pose or the other
// way, each end with its own transform origin.
struct Frames {
  std::string_view name;
  // True runs from scaled to rest (zooming out), false from rest to scaled (zooming in).
  bool from_scaled;
  std::string_view from_origin;
  std::string_view to_origin;
};

std::string Keyframes(const std::vector<Frames>& sets, int64_t amount, bool use_gpu) {
  // An amount of 120 gives 1.2 and so "scale(1.20)". An amount of 80 is raised to 1.0, which makes
  // both ends equal and the image stand still; it never shrinks below its frame.
  double s = std::max(static_cast<double>(amount) / 100.0, 1.0);
  std::string scaled = use_gpu ? fmt::format("scale3d({0:.2f}, {0:.2f}, {0:.2f})", s) : fmt::format("scale({:.2f})", s);
  std::string rest = use_gpu ? "scale3d(1, 1, 1)" : "scale(1)";
  std::string css;
  // Each set is written with the -webkit-, -moz- and -o- prefixes and plain.
  for (const Frames& f : sets) {
    std::string body = Step("from", f.from_scaled ? scaled : rest, f.from_origin) +
                       Step("to", f.from_scaled ? rest : scaled, f.to_origin);
    // Browsers skip an at-rule they do not know, so the copies do not disturb each other.
    for (std::string_view prefix : {"@-webkit-keyframes", "@-moz-keyframes", "@-o-keyframes", "@keyframes"}) {
      css += fmt::format("{} {} {{ {}}} ", prefix, f.name, body);
    }
  }
  return css;
}

}  // namespace

std::string imageZoomKeyframes(int64_t amount, bool use_gpu) {
  return Keyframes({{"image-zoom-out", true, "center", "center"}, {"image-zoom-in", false, "center", "center"}},
                   amount, use_gpu);
}

// The scaled end takes the transform origin of the parent element, so the zoom heads for the point
// set there. The rest end uses the centre, where at scale 1 the origin makes no visible
// difference.
std::string imageSmartZoomKeyframes(int64_t amount, bool use_gpu) {
  return Keyframes({{"image-smart-zoom-out", true, "inherit", "center"},
                    {"image-smart-zoom-in", false, "center", "inherit"}},
                   amount, use_gpu);
}

// A size of 100 gives 100%, and 80% on screens up to 31.25rem wide.
std::string baseFontSize(int64_t font_size) {
  return fmt::format(
      "html, body {{ font-size: {}%; }} @media screen and (max-width: 31.25rem) {{ html, body {{ font-size: {}% "
      "!important; }} }}",
      font_size, font_size - 20);
}

std::string framepadding(const std::vector<int64_t>& padding) {
  if (padding.empty()) return "";
  std::string text;
  // CSS padding takes at most four values, so further ones are ignored. {10, -5} becomes "10px
  // 0px", which CSS reads as vertical, then horizontal.
  for (size_t i = 0; i < padding.size() && i < 4; ++i) {
    if (i > 0) text.push_back(' ');
    text += fmt::format("{}px", std::max<int64_t>(padding[i], 0));
  }
  return "body { padding: " + text + "; }";
}

// Turns a percentage into a fraction: 70 gives 0.70.
std::string burnInOpacity(int64_t opacity) {
  return fmt::format(":root {{ --burn-in-opacity: {:.2f}; }}", static_cast<float>(opacity) / 100.0f);
}

tavlo::Status Head(html::Writer& w, const common::ViewData& view) {
  const config::Config& cfg = view;
  w.tag("meta").attr("charset", "UTF-8");
  w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1.0");
  w.tag("meta").attr("name", "version").attr("content", view.TavloVersion);
  w.tag("meta").attr("name", "description").attr(
      "content", "Highly configurable slideshows for displaying Immich assets on browsers and devices");
  WebAppMetas(w);
  w.tag("meta").attr("name", "google").attr("content", "notranslate");
  w.tag("title").text("Immich Tavlo");
  w.tag("link").attr("rel", "manifest").trusted_url("href", "/assets/manifest.json");
  // The version in the file name changes the address with each release, so a browser does not keep
  // using an older cached sheet.
  w.tag("link").attr("rel", "stylesheet").url("href", fmt::format("/assets/css/tavlo.{}.css", view.TavloVersion));
  IconLinks(w);

  if (cfg.HideCursor) w.style(kHideCursor);
  // A URL may bring the effect in any case; the slide components read it the same way.
  const std::string effect = utils::ToLower(cfg.ImageEffect);
  if (effect == "zoom") w.style(imageZoomKeyframes(cfg.ImageEffectAmount, cfg.UseGpu));
  if (effect == "smart-zoom") w.style(imageSmartZoomKeyframes(cfg.ImageEffectAmount, cfg.UseGpu));
  w.style(baseFontSize(cfg.FontSize));
  if (!cfg.FramePadding.empty()) w.style(framepadding(cfg.FramePadding));
  w.style(burnInOpacity(cfg.BurnInOpacity));
  // Last in the head, so that custom rules win over the ones above when their weights are equal.
  // It needs both some CSS and the setting that permits it.
  if (!view.CustomCSS.empty() && cfg.CustomCSS) w.trusted_markup(AddCustomCss(view.CustomCSS));
  return w.status();
}

}  // namespace tavlo::partials
