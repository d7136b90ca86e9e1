/*
 * Renders a video slide: a script defining the load handler, a frame with blurred background and
 * video element, then history, optional details and the asset scripts after the frame. One fresh
 * id ties the video element to the handler call. Bad markup does not stop the rendering; the
 * writer keeps the first failure, which becomes the result.
 */
#include "templates/components/video.hpp"

#include "templates/partials/history.hpp"
#include "templates/partials/live_photo.hpp"
#include "templates/partials/metadata.hpp"
#include "utils/crypto.hpp"

namespace tavlo::components {

namespace {

constexpr std::string_view kVideoHandler = "__templ_videoHandler_d707";

}  // namespace

tavlo::Status Video(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts) {
  if (view.Assets.empty()) return Fail("rendering video: the slide holds no asset");
  const config::Config& cfg = view;
  const common::ViewImageData& image = view.Assets.front();
  const immich::Asset& asset = image.ImmichAsset;
  const std::string id = utils::GenerateUUID();

  w.trusted_markup("<script>function ");
  w.trusted_markup(kVideoHandler);
  w.trusted_markup("(id) { tavlo.stopPolling(); tavlo.videoHandler(id); }</script>");
  // The id passed here must be the one set on the video element below, or the handler looks for
  // the wrong element.
  w.tag("div").cls({"frame"}).call("hx-on::load", kVideoHandler, {id}).children([&] {
    w.tag("div").cls({"frame--background"}).children([&] {
      w.tag("img").trusted_url("src", image.ImageBlurData).attr("alt", "Blurred image background");
    });
    w.tag("div").cls({"frame--video"}).children([&] {
      auto video = w.tag("video");
      video.id(id).cls({asset.IsPortrait ? "frame--video--portrait" : "frame--video--landscape"});
      if (!asset.Tags.empty()) video.attr("data-tags", CreateDataTag(asset.Tags));
      video.flag("autoplay")
          .flag("muted")
          .flag("playsinline")
          .flag("webkit-playsinline")
          .attr("x-webkit-airplay", "allow")
          .trusted_url("poster", image.ImageData);
      video.children([&] {
        // Being a named variable, the source tag is written when this body ends, still inside the
        // video element.
        auto source = w.tag("source");
        source.trusted_url("src", partials::VideoSource(asset.ID, cfg.Tavlo.Password));
        // Without a MIME type the type attribute is left out, so the browser judges the format
        // from the response.
        if (!asset.ServedMimeType.empty()) {
          source.attr("type", asset.ServedMimeType);
        } else {
          source.attr("data-type", "empty");
        }
      });
    });
    if (!cfg.DisableUI) renderMetadataContainer(w, view, 0);
  });
  partials::RenderHistory(w, view);
  if (cfg.MoreInfo.Display) partials::RenderMoreInfo(w, view, secret);
  renderScripts(w, scripts);
  return w.status();
}

}  // namespace tavlo::components
