#pragma once
// What every asset fragment shares: the browser calls appended to it and the
// tag attribute of its media.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/view_data.hpp"
#include "immich/asset.hpp"
#include "templates/html/html.hpp"

namespace tavlo::components {

// One browser call appended to an asset fragment as its own script element,
// FuncName(arg,...) with each argument as JSON. History moves pass the
// transition direction call; every other caller none.
struct AssetScript {
  std::string FuncName;  // a dotted name such as tavlo.tavloClass
  std::vector<nlohmann::json> Args;
};

// The tags' full values made class-safe, joined by single blanks.
std::string CreateDataTag(const immich::Tags& tags);

// One script element per entry, in order.
void renderScripts(html::Writer& w, const std::vector<AssetScript>& scripts);

// <div class="asset-metadata-container">: the metadata overlay of the asset
// at that index and the QR box, holding the asset's QR code when show_image_qr is on.
void renderMetadataContainer(html::Writer& w, const common::ViewData& view, size_t index);

}  // namespace tavlo::components
