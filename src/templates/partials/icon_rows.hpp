#pragma once
// Icon rows: one fact about an asset as a small glyph beside its text, the
// building block of the metadata overlay and the more-information panel.
//
//   <div class="asset--metadata--has-icon [modifier]">
//     <div class="asset--metadata--icon"><svg ...></svg></div>
//     <wrapper>text</wrapper>
//   </div>
//
// A row takes markup (escaped text, the fixed markup of the fact formatting,
// other rows), so a plain text cannot reach it unescaped. An empty text
// writes nothing, so that a missing fact leaves no glyph behind.
#include <string>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

tavlo::Status cameraIcon(html::Writer& w, const html::Markup& text);
tavlo::Status exifIcon(html::Writer& w, const html::Markup& text);
tavlo::Status locationIcon(html::Writer& w, const html::Markup& text);
tavlo::Status imageIcon(html::Writer& w, const html::Markup& text);
tavlo::Status descriptionIcon(html::Writer& w, const html::Markup& text);
tavlo::Status idIcon(html::Writer& w, const html::Markup& text);
tavlo::Status calendarIcon(html::Writer& w, const html::Markup& text);
tavlo::Status albumIcon(html::Writer& w, const html::Markup& text);
tavlo::Status memoryIcon(html::Writer& w, const html::Markup& text);
tavlo::Status userIcon(html::Writer& w, const html::Markup& text);
tavlo::Status uploadIcon(html::Writer& w, const html::Markup& text);
tavlo::Status personIcon(html::Writer& w, const html::Markup& text);
tavlo::Status tagIcon(html::Writer& w, const html::Markup& text);

// The people row as markup (the person row, laid out over several lines);
// callers pass a text that is not empty.
html::Markup AssetPeople(const html::Markup& people);

// The component rendered on its own: its markup, or empty markup and the
// rendering error.
using RowComponent = std::function<tavlo::Status(html::Writer&)>;
std::pair<html::Markup, tavlo::Status> TemplString(const RowComponent& component);

}  // namespace tavlo::partials
