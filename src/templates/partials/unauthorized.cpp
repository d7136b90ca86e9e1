#include "templates/partials/unauthorized.hpp"

#include "i18n/i18n.hpp"

namespace tavlo::partials {
namespace {

constexpr std::string_view kStyle =
    "html,body{margin:0;height:100%;background:#000;color:#fff;"
    "font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif}"
    ".frame{display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:1.5rem;height:100%;text-align:center}"
    ".frame svg{width:5rem;height:5rem;fill:#f5c542}"
    ".frame h1{margin:0;font-size:2rem;font-weight:600}";

// A warning triangle with an exclamation mark.
constexpr std::string_view kWarningIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" aria-hidden=\"true\">"
    "<path d=\"M12 2 1 21h22L12 2zm1 15h-2v-2h2v2zm0-4h-2V9h2v4z\"/></svg>";

}  // namespace

UnauthorizedTexts unauthorizedTexts() {
  auto t = i18n::T();
  return {t("unauthorized_access"), t("unauthorized")};
}

void Unauthorized(html::Writer& w) {
  UnauthorizedTexts texts = unauthorizedTexts();
  w.trusted_markup("<!doctype html>");
  w.tag("html").attr("lang", "en").children([&] {
    w.tag("head").children([&] {
      w.tag("meta").attr("charset", "UTF-8");
      w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1");
      w.tag("title").text(texts.title);
      w.style(kStyle);
    });
    w.tag("body").cls({"notranslate"}).children([&] {
      w.tag("div").cls({"frame"}).children([&] {
        w.trusted_markup(kWarningIcon);
        w.tag("h1").text(texts.heading);
      });
    });
  });
}

}  // namespace tavlo::partials
