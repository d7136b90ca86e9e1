/*
 * Renders the about page as two sections of the same layout, one for this server and one for the
 * photo server. About takes the versions, the releases and the photo server's state as given and
 * calls Stats twice; the key passed in picks the logo file, the class names and the heading. Stats
 * builds its lines through Row, so a further line needs only a label and a callback.
 */
#include "templates/views/about.hpp"

#include <cctype>

#include "i18n/i18n.hpp"
#include "templates/partials/head.hpp"
#include "templates/views/html_tag.hpp"

namespace tavlo::views {

namespace {

std::string Logo(std::string_view key) { return "/assets/images/" + std::string(key) + "-logo.svg"; }

// The callback runs inside the row's element, after the label, and writes its own value element.
template <class Value>
void Row(html::Writer& w, const std::string& label, Value&& value) {
  w.tag("div").children([&] {
    w.tag("div").cls({"label"}).text(label);
    value();
  });
}

}  // namespace

html::StyleClass background(std::string_view key) {
  return html::style_class("background", {html::CssURL("background-image", Logo(key))});
}

std::string displayVersion(std::string_view version) {
  // Tested first because front() on an empty view is undefined.
  if (version.empty()) return i18n::T()("unknown");
  if (version.front() == 'v') return std::string(version);
  return "v" + std::string(version);
}

tavlo::Status Stats(html::Writer& w, std::string_view key, std::string_view version, bool online,
                    const Release& release, const config::Config& cfg) {
  auto T = i18n::T();
  const std::string k(key);
  std::string heading = k;
  // immich becomes Immich. The cast to unsigned char is needed because toupper is undefined for
  // most negative values, and an empty key has no first letter.
  if (!heading.empty()) heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
  w.tag("section").cls({"about-container--" + k}).children([&] {
    w.tag("div").cls({"about-container--" + k + "--content"}).children([&] {
      html::StyleClass bg = background(key);
      w.tag("div").cls({"background", bg}).end();
      w.tag("div").cls({"logo"}).children([&] { w.tag("img").url("src", Logo(key)).attr("alt", "Immich Logo"); });
      w.tag("div").cls({"about_content"}).children([&] {
        w.tag("h1").text(heading);
        w.tag("div").cls({"stats"}).children([&] {
          Row(w, T("current_version"), [&] { w.tag("div").cls({"value"}).text(displayVersion(version)); });
          // An empty tag still gets its row and link, reading as the translated unknown.
          Row(w, T("latest_version"), [&] {
            w.tag("div").cls({"value"}).children(
                [&] { w.tag("a").url("href", release.Link).text(displayVersion(release.Tag)); });
          });
          Row(w, T("status"), [&] {
            w.tag("div").cls({"value"}).children([&] {
              if (online) {
                w.tag("span").cls({"service-online"}).text(T("online"));
              } else {
                w.tag("span").cls({"service-offline"}).text(T("offline"));
              }
            });
          });
          // The link to the configuration appears only in this server's section, and only with at
          // least one debug flag on.
          if (key == "tavlo" && (cfg.Tavlo.Debug || cfg.Tavlo.DebugVerbose)) {
            Row(w, T("configuration"), [&] {
              w.tag("div").cls({"value", "config"}).children([&] {
                w.tag("a").url("href", "/config").cls({"btn", "btn-primary"}).text(T("view_configuration"));
              });
            });
          }
        });
      });
    });
  });
  return w.status();
}

tavlo::Status About(html::Writer& w, const common::ViewData& view, const AboutData& data) {
  const config::Config& cfg = view;
  return HTMLTag(w, cfg.SystemLang, {}, [&]() -> tavlo::Status {
    w.tag("head").children([&] { return partials::Head(w, view); });
    w.tag("body").id("about").cls({"notranslate"}).children([&] {
      w.tag("div").cls({"about-container"}).children([&] {
        // Online is simply true: this server is the one rendering the page.
        Stats(w, "tavlo", view.TavloVersion, true, data.TavloRelease, cfg);
        Stats(w, "immich", data.ImmichVersion, data.ImmichOnline, data.ImmichRelease, cfg);
      });
    });
    return w.status();
  });
}

}  // namespace tavlo::views
