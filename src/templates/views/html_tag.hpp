#pragma once
// The root of every whole page: the doctype and one html element with the
// page language and the class notranslate, around the page's head and body.
#include <string_view>
#include <vector>

#include "templates/html/html.hpp"
#include "templates/partials/children.hpp"
#include "utils/error.hpp"

namespace tavlo::views {

// Every entry of every map, later maps winning; lang from the locale's part
// before "_" ("en" when that is empty) unless a map sets it; class trimmed and
// followed by " notranslate", or "notranslate" when no map sets one.
html::Attrs mergeAttributes(std::string_view locale, const std::vector<html::Attrs>& maps);

tavlo::Status HTMLTag(html::Writer& w, std::string_view locale, const std::vector<html::Attrs>& maps,
                      const partials::Children& children);

}  // namespace tavlo::views
