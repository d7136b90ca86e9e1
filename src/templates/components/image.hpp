#pragma once
// The asset fragment of an image slide: one slide frame (one asset, or two
// side by side in frame cells), the history form and the more-info panel out
// of band, then the fragment's scripts.
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "templates/components/asset_script.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/random.hpp"

namespace tavlo::components {

tavlo::Status Image(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts);
// The same with the random draws (transition, zoom) taken from rng.
tavlo::Status Image(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts, utils::Rng& rng);

// The source of an asset's main image: GIFs load the photo server's original
// through /image/<id> (with the access password, as img elements send no
// headers) so that they animate; every other asset keeps its prepared data URL,
// and so does every asset in offline mode.
std::string mainImageSource(const common::ViewImageData& image, std::string_view password);

}  // namespace tavlo::components
