#pragma once
// The URL builder's form fields, one component per kind of control. Each field
// is one block of class form-group: its caption, its help text, its control,
// all named after the field's form name. Radio groups and selects start with a
// "default" choice of empty value, so a field left alone adds nothing to the
// built URL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "templates/html/html.hpp"
#include "templates/partials/children.hpp"

namespace tavlo::views {

// A flat list read two at a time as (label, value).
using ChoicePairs = std::vector<std::string>;

// "Default", "24 Hour", "Smart-Zoom": each word's first letter in upper case,
// the rest in lower case; a word starts after a blank or a hyphen.
std::string urlBuilderTitle(std::string_view text);

// The trimmed help text with a closing full stop added when it lacks one; an
// empty text still gives the (hidden) description element.
void URLBuilderHelpText(html::Writer& w, std::string_view help);

// A maximum of 0 means none.
void URLBuilderNumber(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                      int64_t min, int64_t max, std::string_view placeholder);
void URLBuilderText(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                    std::string_view placeholder);
void URLBuilderSelect(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                      const ChoicePairs& pairs);
void URLBuilderRadio(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                     const ChoicePairs& pairs);

// The multiple-choice field with its options as children, and the call that
// turns it into a searchable picker.
void URLBuilderMultiSelectBase(html::Writer& w, std::string_view id, std::string_view label, std::string_view help,
                               std::string_view name, const partials::Children& options);
void URLBuilderMultiSelect(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                           const partials::Children& options);

}  // namespace tavlo::views
