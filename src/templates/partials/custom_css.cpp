/*
 * Wraps a style sheet in a style element, dropping NUL bytes and writing a backslash between "<"
 * and a directly following "/".
 */
#include "templates/partials/custom_css.hpp"

namespace tavlo::partials {

std::string AddCustomCss(std::string_view css) {
  std::string out = "<style id='custom-css-style-tag'>";
  for (size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '\0') continue;
    out.push_back(css[i]);
    if (css[i] == '<' && i + 1 < css.size() && css[i + 1] == '/') out.push_back('\\');
  }
  out += "</style>";
  return out;
}

}  // namespace tavlo::partials
