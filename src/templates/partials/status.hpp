#pragma once
// The status corner of the slideshow page: the offline icon that the browser
// client shows while the server does not answer, and the indicator of a
// running offline download.
//
// Status here is the component: inside tavlo::partials write the result type
// in full (tavlo::Status), as every header of this folder does. Likewise Error
// is the error frame (frames.hpp), so the error type is tavlo::Error here.
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// <div id="status">: the offline icon and the idle download indicator.
tavlo::Status Status(html::Writer& w);
// <figure id="offline">.
tavlo::Status OfflineIcon(html::Writer& w);
// <div id="download" hx-swap-oob="true">; while downloading it polls
// /asset/downloading every second (hx-swap="none": only out-of-band parts of
// the answer apply), and the idle form (no poll attributes) swapped in over it
// ends the polling.
tavlo::Status DownloadingStatus(html::Writer& w, bool downloading);
tavlo::Status DownloadingIcon(html::Writer& w, bool downloading);

}  // namespace tavlo::partials
