/*
 * Writes the pieces that asset fragments share straight into the caller's writer, in call order;
 * only the tag string is returned as a value.
 */
#include "templates/components/asset_script.hpp"

#include "templates/partials/asset_link.hpp"
#include "templates/partials/metadata.hpp"
#include "utils/text.hpp"

namespace tavlo::components {

std::string CreateDataTag(const immich::Tags& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    // The blank goes before each value but the first, so there is none at either end, and an empty
    // list gives an empty string.
    if (i > 0) out.push_back(' ');
    out += utils::SanitizeClassName(tags[i].Value);
  }
  return out;
}

void renderScripts(html::Writer& w, const std::vector<AssetScript>& scripts) {
  for (const AssetScript& s : scripts) w.script_call(s.FuncName, s.Args);
}

// The caller must pass an index below view.Assets.size(); it is not checked here.
void renderMetadataContainer(html::Writer& w, const common::ViewData& view, size_t index) {
  const config::Config& cfg = view;
  w.tag("div").cls({"asset-metadata-container"}).children([&] {
    partials::AssetMetadata(w, view, index);
    w.tag("div").cls({"asset-metadata-qr"}).children([&] {
      if (!cfg.ShowImageQR) return;
      std::string link = partials::ImmichAssetUrl(cfg.ImmichURL, cfg.ImmichExternalURL, view.Assets[index].ImmichAsset.ID,
                                                  cfg.QrCodeOpenInApp, cfg.Tavlo.DemoMode);
      w.tag("img").trusted_url("src", partials::CreateQrCode(link));
    });
  });
}

}  // namespace tavlo::components
