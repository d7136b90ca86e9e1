#pragma once
// The URL builder's result box: the built URL as a link, and a notice above it
// when the URL had to be cut. It replaces the page's #url-result whole.
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// An empty message means none; an empty URL writes no link.
tavlo::Status URLResult(html::Writer& w, std::string_view url, std::string_view message);

}  // namespace tavlo::partials
