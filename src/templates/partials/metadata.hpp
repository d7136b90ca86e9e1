#pragma once
// The information overlays of a slide: the metadata block over each shown
// asset and the more-information panel swapped in beside the slide.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/view_data.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// The metadata block of the asset at that index: <div class="asset--metadata
// asset--metadata--theme-<theme> [right-align-icons] frame-<uuid>">, after the
// tint rule of its frame class under the bubble theme, holding one icon row
// per fact that the request's show settings choose (rating, user, owner,
// memory, people, albums, date, description, camera, exposure, place, id).
tavlo::Status AssetMetadata(html::Writer& w, const common::ViewData& view, size_t index);

// The bubble theme's rule: the frame class's rows tinted with the asset's
// dominant colour at 0.6 opacity.
std::string bubbleBackground(std::string_view frame_class, const common::ViewImageData& image);

// <div id="more-info" hx-swap-oob="true"> with one block per shown asset: the
// like and hide buttons (outside offline mode), the editable rating, date and
// place, camera, file, people, tags, the link into Immich, the webhook button
// and the QR code. The webhook requests are signed with the secret.
tavlo::Status RenderMoreInfo(html::Writer& w, const common::ViewData& view, std::string_view secret);

}  // namespace tavlo::partials
