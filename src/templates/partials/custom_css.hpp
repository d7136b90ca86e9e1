#pragma once
#include <string>
#include <string_view>

namespace tavlo::partials {

// <style id='custom-css-style-tag'>...</style> with every NUL byte removed.
// The operator's own style sheet is trusted configuration and goes in as it
// is; "</" is broken up so that it cannot end the element.
std::string AddCustomCss(std::string_view css);

}  // namespace tavlo::partials
