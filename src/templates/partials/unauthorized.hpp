#pragma once
// The page that answers a request without the right access password: a whole
// document with inline styles that loads no style sheet or script, so that it
// shows even when everything else is refused.
#include <string>

#include "templates/html/html.hpp"

namespace tavlo::partials {

struct UnauthorizedTexts {
  std::string title;    // the document title
  std::string heading;  // the frame's heading
};
// The page's texts in the system language.
UnauthorizedTexts unauthorizedTexts();

void Unauthorized(html::Writer& w);

}  // namespace tavlo::partials
