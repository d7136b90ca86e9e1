/*
 * Renders each icon row through one shared function, row, with the public functions supplying only
 * a modifier class, a wrapper and a glyph. The text arrives as markup and passes through
 * unchanged, so rows can also hold other markup. TemplString runs such a component into a markup
 * value instead of the page's writer, and AssetPeople uses it to hand the people row on as a
 * value.
 */
#include "templates/partials/icon_rows.hpp"

#include "templates/partials/glyphs.hpp"

namespace tavlo::partials {

namespace {

// The element around the text, which differs between rows; the outer div and the icon are the same
// for all.
enum class Wrapper { Plain, Small, Span, Date, TagList };

struct RowKind {
  std::string_view modifier;  // empty: none
  Wrapper wrapper;
  // A reference, so the short-lived RowKind built in each call copies no glyph; the glyphs are
  // namespace-level constants that outlive it.
  const Glyph& glyph;
};

tavlo::Status row(html::Writer& w, const RowKind& kind, const html::Markup& text) {
  // Checked before anything is written, so an absent fact leaves neither a glyph nor an empty div.
  if (text.empty()) return w.status();
  w.tag("div").cls({"asset--metadata--has-icon", kind.modifier}).children([&] {
    w.tag("div").cls({"asset--metadata--icon"}).children([&] { Icon(w, kind.glyph); });
    // No default case, so a compiler that warns about unhandled enumerators points here when a
    // wrapper is added.
    switch (kind.wrapper) {
      case Wrapper::Plain:
        w.tag("div").children([&] { w.markup(text); });
        break;
      case Wrapper::Small:
        w.tag("div").children([&] { w.tag("small").children([&] { w.markup(text); }); });
        break;
      case Wrapper::Span:
        w.tag("div").children([&] { w.tag("span").children([&] { w.markup(text); }); });
        break;
      case Wrapper::Date:
        w.tag("div").cls({"asset--metadata--datetime"}).children([&] { w.markup(text); });
        break;
      case Wrapper::TagList:
        // The tag row's text sits directly in this div, with no span around it, so several tags
        // can be its direct children.
        w.tag("div").cls({"more-info--tag-wrapper"}).children([&] { w.markup(text); });
        break;
    }
  });
  // Reports the writer's state, so a caller learns of an error from inside the nested lambdas.
  return w.status();
}

}  // namespace

tavlo::Status cameraIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"asset--metadata--exif", Wrapper::Plain, kCamera}, text);
}
tavlo::Status exifIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"asset--metadata--exif", Wrapper::Plain, kAperture}, text);
}
tavlo::Status locationIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"asset--metadata--location", Wrapper::Plain, kLocationDot}, text);
}
tavlo::Status imageIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"", Wrapper::Plain, kImage}, text);
}
tavlo::Status descriptionIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"asset--metadata--description", Wrapper::Small, kLetterT}, text);
}
tavlo::Status idIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"asset--metadata--id", Wrapper::Plain, kHashtag}, text);
}
tavlo::Status calendarIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"", Wrapper::Date, kCalendar}, text);
}
tavlo::Status albumIcon(html::Writer& w, const html::Markup& text) { return row(w, {"", Wrapper::Span, kImages}, text); }
tavlo::Status memoryIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"", Wrapper::Span, kClockRotateLeft}, text);
}
tavlo::Status userIcon(html::Writer& w, const html::Markup& text) { return row(w, {"", Wrapper::Span, kKey}, text); }
tavlo::Status uploadIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"", Wrapper::Span, kArrowUpFromBracket}, text);
}
tavlo::Status personIcon(html::Writer& w, const html::Markup& text) {
  return row(w, {"", Wrapper::Plain, kUser}, text);
}
tavlo::Status tagIcon(html::Writer& w, const html::Markup& text) { return row(w, {"", Wrapper::TagList, kTag}, text); }

// Takes the markup alone and drops the status: a failed render gives empty markup, the same result
// as an empty people text.
html::Markup AssetPeople(const html::Markup& people) {
  return TemplString([&](html::Writer& w) { return personIcon(w, people); }).first;
}

std::pair<html::Markup, tavlo::Status> TemplString(const RowComponent& component) {
  auto rendered = html::Markup::Render(component);
  // The pair always holds a markup value, so a caller may use the first part without looking at
  // the status.
  if (!rendered) return {html::Markup(), tl::unexpected(rendered.error())};
  // Moved out because the result is a local that is not used again.
  return {std::move(*rendered), Ok()};
}

}  // namespace tavlo::partials
