#pragma once
// The asset fragment of a video slide: the poster until the downloaded video
// plays from /video/<id>, and a load hook that hands the video element to the
// browser client, which times the slide by the video's own length.
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "templates/components/asset_script.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::components {

// Only the first asset is shown; without any asset it fails before writing.
tavlo::Status Video(html::Writer& w, const common::ViewData& view, std::string_view secret,
                    const std::vector<AssetScript>& scripts);

}  // namespace tavlo::components
