#pragma once
// The page that answers a request without the right access password: a whole
// document that loads no style sheet, script or font, so that it shows even
// when everything else is refused. Its styles are generated classes, each
// written in front of the one element that uses it.
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

tavlo::Status Unauthorized(html::Writer& w);

}  // namespace tavlo::partials
