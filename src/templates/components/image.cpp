/*
 * Writes an image slide in one pass: the frame with its assets, then the history, the optional
 * more-info panel and the scripts. Image draws the frame's transition class first;
 * renderSingleImage then settles source, fit, effect and blur for each asset and hands them to
 * renderImage. One rng runs through all of this, so the order of the draws decides what a seeded
 * generator yields.
 */
#include "templates/components/image.hpp"

#include "templates/components/image_fit.hpp"
#include "templates/partials/history.hpp"
#include "templates/partials/metadata.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::components {

namespace {

// Any transition but slide-random, compared without regard to case, gives an empty class and takes
// no draw from rng.
std::string slideRandom(std::string_view transition, utils::Rng& rng) {
  if (utils::ToLower(transition) != "slide-random") return "";
  return utils::RandomItem(std::vector<std::string>{"transition-slide-left", "transition-slide-right",
                                                    "transition-slide-up", "transition-slide-down"},
                           rng);
}

std::string pushRandom(std::string_view transition, utils::Rng& rng) {
  if (utils::ToLower(transition) != "push-random") return "";
  return utils::RandomItem(std::vector<std::string>{"transition-push-left", "transition-push-right",
                                                    "transition-push-up", "transition-push-down"},
                           rng);
}

void renderImageBackground(html::Writer& w, const common::ViewImageData& image) {
  w.tag("div").cls({"frame--background"}).children([&] {
    w.tag("img").trusted_url("src", image.ImageBlurData).attr("alt", "Blurred image background");
  });
}

// Polls /live/<clip> every second until the motion clip is downloaded; the
// route then answers the live-photo pair, which replaces this element. The
// request settings stand in single quotes, so the JSON keeps its own quotes;
// the clip id is the only value from outside and is escaped.
void renderLivePhoto(html::Writer& w, const common::ViewImageData& image) {
  w.trusted_markup("<div style=\"display: none\" hx-get=\"");
  w.trusted_markup(html::Escape("/live/" + utils::QueryEscape(image.ImmichAsset.LivePhotoVideoID)));
  w.trusted_markup(
      "\" hx-swap=\"outerHTML\" hx-trigger=\"load, every 1s\" hx-request='{\"timeout\":5000}' "
      "hx-vals=\"js:{poll_count: parseInt(this.dataset.pollCount || 0)}\" "
      "hx-on::after-request=\"this.dataset.pollCount = parseInt(this.dataset.pollCount || 0) + 1\"></div>");
}

}  // namespace

std::string mainImageSource(const common::ViewImageData& image, std::string_view password) {
  // Compared in lower case, so "image/GIF" takes the /image route too.
  if (utils::ToLower(image.ImmichAsset.OriginalMimeType) != "image/gif") return image.ImageData;
  std::string src = "/image/" + utils::QueryEscape(image.ImmichAsset.ID) + "?use_original_image=true";
  // Each value is escaped on its own before it is joined: ID a1, password pw and user bob give
  // /image/a1?use_original_image=true&password=pw&user=bob.
  if (!password.empty()) src += "&password=" + utils::QueryEscape(password);
  // Another user's asset is only readable with that user's key.
  if (!image.User.empty()) src += "&user=" + utils::QueryEscape(image.User);
  return src;
}

namespace {

// The image is taken by value because its ImageData may be replaced below; the entry in
// view.Assets keeps its prepared data.
void renderSingleImage(html::Writer& w, size_t index, const common::ViewData& view, common::ViewImageData image,
                       utils::Rng& rng) {
  const config::Config& cfg = view;
  // In offline mode the slide shows what the offline store holds: the photo
  // server that a GIF's original would come from may be away.
  if (!(cfg.UseOfflineMode && cfg.OfflineMode.Enabled)) image.ImageData = mainImageSource(image, cfg.Tavlo.Password);
  // Lower-cased once here, because renderImage and PickFit compare against lower-case literals.
  ImageLook look{utils::ToLower(cfg.ImageFit), utils::ToLower(cfg.ImageEffect), cfg.Duration};
  bool blur = cfg.BackgroundBlur;
  const bool live = cfg.LivePhotos && !image.ImmichAsset.LivePhotoVideoID.empty();
  // A live photo overrides the configured look: with fit cover, effect zoom and blur off, it is
  // still drawn contained, unanimated and over the blurred background.
  if (live) {
    look.effect = "none";
    look.fit = "contain";
    blur = true;
  }
  // This test has to follow the live-photo override, which turns cover into contain and so lets
  // the background through. The background is written before the main image, and not at all
  // without blur data.
  if (blur && look.fit != "cover" && !image.ImageBlurData.empty()) renderImageBackground(w, image);
  renderImage(w, image, look, rng);
  if (live) renderLivePhoto(w, image);
  if (!cfg.DisableUI) renderMetadataContainer(w, view, index);
}

}  // namespace

tavlo::Status Image(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts, utils::Rng& rng) {
  const config::Config& cfg = view;
  // At most one of slide and push is non-empty, since the transition can match only one of the two
  // names.
  const std::string slide = slideRandom(cfg.Transition, rng);
  const std::string push = pushRandom(cfg.Transition, rng);
  w.tag("div").cls({"frame", cfg.BackgroundBlur ? "" : "frame-black-bg", slide, push}).children([&] {
    // Two or more assets each get a layout cell, while a single one goes straight into the frame.
    // With none the frame stays empty, but the history and the scripts are still written.
    if (view.Assets.size() > 1) {
      for (size_t i = 0; i < view.Assets.size(); ++i) {
        w.tag("div").cls({"frame--layout-" + cfg.Layout}).children(
            [&] { renderSingleImage(w, i, view, view.Assets[i], rng); });
      }
    } else if (!view.Assets.empty()) {
      renderSingleImage(w, 0, view, view.Assets[0], rng);
    }
  });
  partials::RenderHistory(w, view);
  if (cfg.MoreInfo.Display) partials::RenderMoreInfo(w, view, secret);
  renderScripts(w, scripts);
  return w.status();
}

tavlo::Status Image(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts) {
  return Image(w, view, secret, scripts, utils::ThreadRng());
}

}  // namespace tavlo::components
