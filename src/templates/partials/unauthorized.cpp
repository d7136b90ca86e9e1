/*
 * Renders a complete HTML document that tells the visitor access was refused, styled without any
 * outside resource. Four small functions each build one generated style class, and Unauthorized
 * nests the elements that carry them: a full-size frame, a centring container, the red box and its
 * heading. The title and the heading text come from the translations.
 */
#include "templates/partials/unauthorized.hpp"

#include "i18n/i18n.hpp"
#include "templates/partials/glyphs.hpp"

namespace tavlo::partials {
namespace {

using html::Css;

// The class is built on the first call and then shared; initialising a function-local static is
// thread-safe, so pages rendered at the same time can use it.
const html::StyleClass& frameClass() {
  static const html::StyleClass c = html::style_class(
      "unauthorizedFrame", {Css("position", "absolute"), Css("display", "flex"), Css("width", "100%"),
                            Css("height", "100%"), Css("top", "0"), Css("left", "0"), Css("right", "0"),
                            Css("bottom", "0"), Css("overflow", "hidden"), Css("background-color", "#000"),
                            Css("font-family", "Barlow, Arial, Helvetica, sans-serif")});
  return c;
}

const html::StyleClass& containerClass() {
  static const html::StyleClass c = html::style_class(
      "unauthorizedContainer", {Css("position", "absolute"), Css("display", "flex"), Css("justify-content", "center"),
                                Css("align-items", "center"), Css("width", "100%"), Css("height", "100%"),
                                Css("background-color", "#000")});
  return c;
}

// Over the container's black, 40 percent of red 204 shows as about 82, a dark red inside the
// full-strength border.
const html::StyleClass& contentClass() {
  static const html::StyleClass c = html::style_class(
      "unauthorizedContent", {Css("background-color", "rgba(204, 0, 0, 0.4)"),
                              Css("border", "0.125rem solid rgb(204, 0, 0)"), Css("max-width", "35rem"),
                              Css("width", "100%"), Css("color", "#fff"), Css("padding", "2rem"),
                              Css("border-radius", "0.75rem")});
  return c;
}

const html::StyleClass& titleClass() {
  static const html::StyleClass c =
      html::style_class("unauthorizedTitle", {Css("font-size", "2.5rem"), Css("margin", "1rem 0")});
  return c;
}

}  // namespace

tavlo::Status Unauthorized(html::Writer& w) {
  auto T = i18n::T();
  // Has to come first, or browsers fall back to quirks mode.
  w.trusted_markup("<!doctype html>");
  w.tag("html").attr("lang", "en").children([&] {
    w.tag("head").children([&] {
      w.tag("meta").attr("charset", "UTF-8");
      w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1.0");
      w.tag("title").text(T("unauthorized_access"));
    });
    w.tag("body").cls({"notranslate"}).children([&] {
      w.tag("div").cls({frameClass()}).children([&] {
        w.tag("div").cls({containerClass()}).children([&] {
          w.tag("div").cls({contentClass()}).children([&] {
            w.tag("h2").cls({titleClass()}).children([&] {
              // The icon is sized and coloured inline, as no style sheet is there to do it.
              Icon(w, kCircleExclamation, {}, "max-width: 2rem; max-height: 2rem; fill: #fff;");
              w.text(" ");
              w.text(T("unauthorized"));
            });
          });
        });
      });
    });
  });
  return w.status();
}

}  // namespace tavlo::partials
