#include "routes/about.hpp"

#include "common/view_data.hpp"
#include "i18n/i18n.hpp"
#include "immich/immich.hpp"
#include "routes/home_page.hpp"
#include "routes/request_data.hpp"
#include "templates/views/html_tag.hpp"

namespace tavlo::routes {
namespace {

Result<immich::ServerAboutResponse> getImmichStats(const std::string& url, const std::string& key) {
  config::Config cfg;
  cfg.ImmichURL = url;
  cfg.ImmichAPIKey = key;
  // A context of its own: the page's calls are not cut short by the browser.
  immich::Asset handle = immich::New(utils::Context(), cfg);
  return handle.AboutInfo();
}

// The page's markup until the page shells bring their own.
Status statsSection(html::Writer& w, const AboutSection& s, const config::Config& cfg) {
  auto T = i18n::T();
  std::string logo = "/assets/images/" + s.key + "-logo.svg";
  html::StyleClass background = html::style_class("background", {html::CssURL("background-image", logo)});
  auto shown = [&](const std::string& v) { return v.empty() ? T("unknown") : displayVersion(v); };
  auto row = [&](const std::string& label, const std::function<void()>& value, std::string_view value_class = "value") {
    w.tag("div").children([&] {
      w.tag("div").cls({"label"}).text(label);
      w.tag("div").cls({value_class}).children(value);
    });
  };
  w.tag("section").cls({"about-container--" + s.key}).children([&] {
    w.tag("div").cls({"about-container--" + s.key + "--content"}).children([&] {
      w.tag("div").cls({"background", background}).end();
      w.tag("div").cls({"logo"}).children([&] { w.tag("img").trusted_url("src", logo).attr("alt", "Immich Logo"); });
      w.tag("div").cls({"about_content"}).children([&] {
        std::string heading = s.key;
        if (!heading.empty()) heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
        w.tag("h1").text(heading);
        w.tag("div").cls({"stats"}).children([&] {
          row(T("current_version"), [&] { w.text(shown(s.version)); });
          row(T("latest_version"), [&] { w.tag("a").url("href", s.latest.link).text(shown(s.latest.tag)); });
          row(T("status"), [&] {
            w.tag("span").cls({s.online ? "service-online" : "service-offline"}).text(T(s.online ? "online" : "offline"));
          });
          if (s.key == "tavlo" && (cfg.Tavlo.Debug || cfg.Tavlo.DebugVerbose)) {
            row(
                T("configuration"),
                [&] { w.tag("a").url("href", "/config").cls({"btn", "btn-primary"}).text(T("view_configuration")); },
                "value config");
          }
        });
      });
    });
  });
  return Ok();
}

Status aboutPage(html::Writer& w, const common::ViewData& view, const AboutSection& tavlo,
                 const AboutSection& immich) {
  return views::HTMLTag(w, view.SystemLang, {}, [&]() -> Status {
    pageHead(w, view.TavloVersion);
    w.tag("body").id("about").cls({"notranslate"}).children([&] {
      w.tag("div").cls({"about-container"}).children([&]() -> Status {
        if (auto st = statsSection(w, tavlo, view); !st) return st;
        return statsSection(w, immich, view);
      });
    });
    return w.status();
  });
}

}  // namespace

server::Handler About(const config::ConfigStore& store, ReleaseSettings releases) {
  return [&store, releases = std::move(releases)](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);

    common::ViewData view(std::move(rd->RequestConfig));
    view.TavloVersion = std::string(kTavloVersion);
    view.RequestID = rd->RequestID;
    view.DeviceID = rd->DeviceID;

    AboutSection immich{"immich", "", false, {}};
    if (auto about = getImmichStats(view.ImmichURL, view.ImmichAPIKey)) {
      immich.online = true;
      immich.version = about->Version;
    }
    AboutSection tavlo{"tavlo", view.TavloVersion, true, getLatestRelease(releases, "tavlo", "tavlo")};
    immich.latest = getLatestRelease(releases, "immich", "immich");
    (void)Render(res, 200, [&](html::Writer& w) { return aboutPage(w, view, tavlo, immich); });
  };
}

}  // namespace tavlo::routes
