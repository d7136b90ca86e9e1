/*
 * Builds two pages that share PageHead and HTMLTag. ImageWithReload paints the first image through
 * the class from ReloadBody, then writes the query and duration as JSON for an inline script,
 * which swaps in a new background on a timer. Recovering puts its stylesheets in the head and the
 * overlay and a health probe in the body, and the probe's first success reloads the page.
 */
#include "templates/views/reload.hpp"

#include <nlohmann/json.hpp>

#include "templates/partials/custom_css.hpp"
#include "templates/partials/page_meta.hpp"
#include "templates/partials/recovery.hpp"
#include "templates/views/html_tag.hpp"

namespace tavlo::views {

namespace {

constexpr std::string_view kReloadCSS =
    "html, body { width: 100%; height: 100%; min-width: 100%; min-height: 100%; padding: 0; margin: 0; "
    "overflow: hidden; background-color: #000; } body { background-position: center; background-repeat: no-repeat; }";

// Refreshes the background every duration seconds (60 when the data is
// missing, unreadable, or 5 or less), the first time one period after load.
constexpr std::string_view kReloadScript =
    "<script>(function(){var period=60;var query='';"
    "try{var el=document.getElementById('tavlo-data');var data=JSON.parse(el?el.textContent:'');"
    "if(data.duration&&data.duration>5){period=data.duration;}"
    "if(data.queries){query=data.queries;}}"
    "catch(e){console.error('Error parsing duration interval:',e);period=60;}"
    "setInterval(function(){document.body.style.backgroundImage='url(/image?'+query+(query?'&':'')+"
    "'timestamp='+Date.now()+')';},period*1000);})();</script>";

// One probe of /health at a time, aborted after 3 s; a success reloads the page.
constexpr std::string_view kProbeScript =
    "<script>(function(){var busy=false;"
    "function probe(){if(busy){return;}busy=true;var ctrl=new AbortController();"
    "var timer=setTimeout(function(){ctrl.abort();},3000);"
    "fetch('/health',{cache:'no-store',signal:ctrl.signal})"
    ".then(function(r){if(r.ok){window.location.reload();}})"
    ".catch(function(){})"
    ".finally(function(){clearTimeout(timer);busy=false;});}"
    "setInterval(probe,3000);window.addEventListener('online',probe);window.addEventListener('pageshow',probe);"
    "document.addEventListener('visibilitychange',function(){if(document.visibilityState==='visible'){probe();}});"
    "probe();})();</script>";

struct HeadOf {
  bool reload;  // the image-reload page, else the recovering page
};

// Writes the head content of either page. The version is used only for the image-reload page. The
// google notranslate meta is written once for both, before the title when recovering and after the
// styles otherwise.
void PageHead(html::Writer& w, HeadOf page, std::string_view version) {
  w.tag("meta").attr("charset", "UTF-8");
  w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1.0");
  if (page.reload) w.tag("meta").attr("name", "version").attr("content", version);
  w.tag("meta").attr("name", "description").attr(
      "content", page.reload ? "Immich Tavlo is a lightweight slideshow for running on tavlo devices and browsers "
                               "that uses Immich as a data source."
                             : "Highly configurable slideshows for displaying Immich assets on browsers and devices");
  partials::WebAppMetas(w);
  if (!page.reload) w.tag("meta").attr("name", "google").attr("content", "notranslate");
  w.tag("title").text(page.reload ? "Immich Tavlo" : "Immich Tavlo - Recovering");
  w.tag("link").attr("rel", "manifest").trusted_url("href", "/assets/manifest.json");
  partials::IconLinks(w);
  if (page.reload) {
    w.style(kReloadCSS);
    w.tag("meta").attr("name", "google").attr("content", "notranslate");
  }
}

}  // namespace

// With queries "albums=x" the image is /image?albums=x; with none it is /image?, so the question
// mark is there either way. Only the first image comes from here: the script later sets an inline
// background, which overrides the class.
html::StyleClass ReloadBody(std::string_view image_fit, std::string_view queries) {
  return html::style_class("ReloadBody", {html::Css("background-size", image_fit),
                                          html::CssURL("background-image", "/image?" + std::string(queries))});
}

tavlo::Status ImageWithReload(html::Writer& w, std::string_view queries, std::string_view version,
                              const config::Config& cfg) {
  return HTMLTag(w, cfg.SystemLang, {}, [&]() -> tavlo::Status {
    w.tag("head").children([&] { PageHead(w, {true}, version); });
    html::StyleClass body = ReloadBody(cfg.ImageFit, queries);
    w.tag("body").cls({"notranslate", body}).children([&] {
      // A record, not a map: its members keep their declared order, queries first.
      w.ordered_json_script("tavlo-data", {{"queries", queries}, {"duration", cfg.Duration}});
      // Must follow the tavlo-data element: the script runs as soon as it is parsed and looks that
      // element up by id. If it found none, parsing would throw and it would go on with 60 s and
      // an empty query. The timestamp it appends makes each image address new, so the browser
      // fetches again.
      w.trusted_markup(kReloadScript);
    });
    return w.status();
  });
}

tavlo::Status Recovering(html::Writer& w, std::string_view language, std::string_view base_css, bool custom_css,
                         std::string_view custom_stylesheet) {
  return HTMLTag(w, language, {}, [&]() -> tavlo::Status {
    w.tag("head").children([&] {
      // The version is empty because PageHead ignores it for this page.
      PageHead(w, {false}, "");
      w.trusted_markup(partials::AddCustomCss(base_css));
      // Written after the base styles so that custom rules of equal specificity win; left out when
      // switched off or empty.
      if (custom_css && !custom_stylesheet.empty()) w.trusted_markup(partials::AddCustomCss(custom_stylesheet));
    });
    w.tag("body").children([&] {
      partials::Recovery(w, {}, true, false);
      // The first probe runs at once, the next ones every 3 s. A reply with an error status counts
      // as still down, since only r.ok reloads the page.
      w.trusted_markup(kProbeScript);
    });
    return w.status();
  });
}

}  // namespace tavlo::views
