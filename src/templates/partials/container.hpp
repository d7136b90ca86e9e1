#pragma once
// The slide container #tavlo-container around the whole slideshow page: the
// swap mode and transition classes that decide how each slide enters the
// main element, and the signed request headers every request of the page
// inherits.
#include <string>
#include <string_view>

#include "common/view_data.hpp"
#include "templates/html/html.hpp"
#include "templates/partials/children.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// hx-headers with tavlo-version, tavlo-device-id, X-Timestamp (the Unix time,
// read once) and X-Signature (its signature); for an event that a configured
// webhook has (byte for byte; the empty event matches none) also
// tavlo-webhook-event, hx-post "/webhooks" and hx-trigger "click throttle:0.5s".
html::Attrs webhookAttributes(std::string_view event, std::string_view secret, const common::ViewData& view);

// The style elements of the transitions, durations printed with one decimal.
std::string fadeDurationCSS(float seconds);
std::string crossFadeDurationCSS(float seconds);
std::string slideDurationCSS(float seconds);
std::string pushDurationCSS(float seconds);

tavlo::Status TavloContainer(html::Writer& w, std::string_view secret, const common::ViewData& view,
                             const Children& children);

}  // namespace tavlo::partials
