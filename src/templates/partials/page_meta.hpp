#pragma once
// The head entries that every whole page shares.
#include "templates/html/html.hpp"

namespace tavlo::partials {

// The web-app metas: capable (plain and Apple), status bar style, theme colour black.
void WebAppMetas(html::Writer& w);
// The touch icon and the two favicons.
void IconLinks(html::Writer& w);

}  // namespace tavlo::partials
