#pragma once
// The slideshow page's shell in its least form: the root with the page-wide
// request settings, the slide container with the signed page headers, the
// main element that asks for slides, the param inputs, the sleep poller, the
// empty history form and the refresh check. The page shells of the templates
// take its place once they render the whole page.
#include <string_view>

#include "common/view_data.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// The head of the least-form pages: character set, viewport, version, title, style sheet.
void pageHead(html::Writer& w, std::string_view version);

Status homePage(html::Writer& w, std::string_view secret, const common::ViewData& view);

}  // namespace tavlo::routes
