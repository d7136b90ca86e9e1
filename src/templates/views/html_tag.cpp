/*
 * Writes the doctype and the html element around a page's head and body, after folding the
 * callers' attribute maps into one that always has lang and class.
 */
#include "templates/views/html_tag.hpp"

#include "utils/text.hpp"

namespace tavlo::views {

html::Attrs mergeAttributes(std::string_view locale, const std::vector<html::Attrs>& maps) {
  // "de_DE" gives "de"; without an underscore find returns npos, so substr keeps the whole locale.
  std::string_view language = locale.substr(0, locale.find('_'));
  html::Attrs merged;
  for (const html::Attrs& map : maps) {
    for (const auto& [name, value] : map) merged[name] = value;
  }
  if (!merged.contains("lang")) merged["lang"] = language.empty() ? "en" : std::string(language);
  if (auto it = merged.find("class"); it != merged.end()) {
    it->second = std::string(utils::TrimSpace(it->second)) + " notranslate";
  } else {
    merged["class"] = "notranslate";
  }
  return merged;
}

tavlo::Status HTMLTag(html::Writer& w, std::string_view locale, const std::vector<html::Attrs>& maps,
                      const partials::Children& children) {
  // Must come first: without a leading doctype browsers fall back to quirks mode.
  w.trusted_markup("<!doctype html>");
  w.tag("html").attrs(mergeAttributes(locale, maps)).children([&]() -> tavlo::Status {
    return children ? children() : w.status();
  });
  return w.status();
}

}  // namespace tavlo::views
