#pragma once
// The offline overlay: the full-screen notice of a display that cannot reach
// the server. Hidden in every slideshow page (the browser client shows it),
// visible in the recovering page.
#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

// <div id="tavlo-offline-overlay" role="alert">: the art, the eight reconnect
// dots, the heading, with maintenance a box on the maintenance event stream
// (/sse?<queries, stream=maintenance>), the reconnection message, the grain
// layer and the script that defines window.reconnectAnimation (started at
// once when shown).
tavlo::Status Recovery(html::Writer& w, const utils::Values& queries, bool visible, bool maintenance);

}  // namespace tavlo::partials
