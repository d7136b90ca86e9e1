/*
 * Renders the slideshow page and the data its script starts from. Home nests head, body and
 * container, and in the container places the main element that requests assets, the configured
 * iframes, the optional parts, the pollers and finally the script data and the script itself. The
 * configuration decides which optional parts appear, and several parts also receive the query
 * parameters. Iframe entries are resolved while the page is rendered, and a failure there becomes
 * an error page inside the frame, not a failed page.
 */
#include "templates/views/home.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "templates/partials/clock.hpp"
#include "templates/partials/container.hpp"
#include "templates/partials/frames.hpp"
#include "templates/partials/head.hpp"
#include "templates/partials/history.hpp"
#include "templates/partials/menu.hpp"
#include "templates/partials/page_params.hpp"
#include "templates/partials/query.hpp"
#include "templates/partials/recovery.hpp"
#include "templates/partials/sleep.hpp"
#include "templates/partials/status.hpp"
#include "templates/partials/weather.hpp"
#include "templates/views/html_tag.hpp"
#include "utils/dates.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::views {

namespace {

// Looks up the element with the id tavlo-data, so it has to run after that element is in the page.
constexpr std::string_view kBanner =
    "<script>const tavloData = JSON.parse(document.getElementById('tavlo-data').textContent);"
    "console.log('\\nImmich Tavlo version: %c' + tavloData.version + '%c\\n\\n', "
    "'color: white; font-weight:600; background-color:#1e83f7; padding:0.3rem 1rem; border-radius:4px;', '');"
    "</script>";

// An absolute URL with a scheme and a host, as a request would carry it.
bool IsAbsoluteURL(std::string_view entry) {
  size_t colon = entry.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  // A scheme starts with a letter; digits, plus, minus and dot may follow, so h2 passes and 2h
  // does not.
  for (size_t i = 0; i < colon; ++i) {
    char c = entry[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string_view rest = entry.substr(colon + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // User information up to the last @ is not part of the host; if nothing follows it, the host is
  // empty and the entry is not taken as a URL.
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return !host.empty() && entry.find_first_of(" \t\r\n") == std::string_view::npos;
}

// The error page gets a Writer of its own because it ends up in a srcdoc attribute, not directly
// in the page; if rendering it fails, the text is empty.
std::string IframeErrorText(std::string_view message) {
  html::Writer page;
  if (auto st = partials::IframeError(page, "Error loading iframe content", message); !st) {
    log::Error("Rendering iFrame error", {{"err", st.error().message}});
    return "";
  }
  return page.take();
}

void Iframes(html::Writer& w, const config::Config& cfg) {
  for (const std::string& entry : cfg.Iframe) {
    IframeEntry frame = isIframeUrl(entry);
    auto iframe = w.tag("iframe");
    if (frame.is_url) {
      iframe.url("src", entry).attr("title", "External content from " + entry);
    } else {
      iframe.attr("srcdoc", frame.html).attr("title", "Embedded local content");
    }
    iframe.attr("allowtransparency", "true").attr("frameborder", "0").end();
  }
}

void ClockAndWeather(html::Writer& w, const common::ViewData& view, const utils::Values& queries) {
  const config::Config& cfg = view;
  w.tag("section").id("clock-weather-container").children([&] {
    w.tag("div").children([&] {
      if (cfg.ShowTime || cfg.ShowDate) partials::ClockContainer(w, cfg.ClockSource, cfg.Theme, queries);
    });
    w.tag("div").children([&] {
      // Either the parameter or the configured default brings up the box; it rotates only for the
      // exact value rotate or in demo mode.
      if (queries.Has("weather") || cfg.Weather.HasDefault) {
        bool rotate = queries.Get("weather") == "rotate" || cfg.Tavlo.DemoMode;
        partials::Weather(w, cfg.Theme, rotate, cfg.Weather.RotationInterval);
      }
    });
  });
}

}  // namespace

// Converts to milliseconds with a factor of four on top: 10 seconds give 40000. Zero and below
// give 0.
int64_t formatTimeout(int64_t seconds) { return seconds > 0 ? seconds * 4000 : 0; }

std::string triggers(const config::Config& cfg) {
  const std::string throttle = fmt::format("throttle:{:f}s", partials::navigationThrottle(cfg));
  std::vector<std::string> specs = {"load"};
  if (!cfg.DisableNavigation) {
    specs.push_back("click from:#navigation-interaction-area--next-asset " + throttle);
    specs.push_back("click from:.navigation--next-asset " + throttle);
    specs.push_back("keyup[key=='ArrowRight'] from:body " + throttle);
  }
  // These two stay when navigation is disabled, so events of these names can still request an
  // asset.
  specs.push_back("tavlo-new-asset throttle:1s");
  specs.push_back("tavlo-new-offline-asset from:body");
  std::string out;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (i > 0) out += ",\n\t\t";
    out += specs[i];
  }
  return out + "\n\t";
}

// Gives the caller no error to handle: what is not a URL comes back as HTML for srcdoc, either the
// file's content or an error page. The file is read anew on every call.
IframeEntry isIframeUrl(const std::string& entry) {
  if (IsAbsoluteURL(entry)) return {true, ""};
  // This also stops an empty entry, so entry.front() below has a character to read.
  if (!utils::ToLower(entry).ends_with(".html")) {
    log::Warn("Non-HTML file requested for iframe", {{"path", entry}});
    return {false, IframeErrorText("Non-HTML file requested for iframe: " + entry)};
  }
  std::filesystem::path path(entry);
  std::string cleaned = path.lexically_normal().generic_string();
  // Normalising first folds a/../b.html into b.html, which passes, while ../b.html keeps its dots
  // and is refused. The search is for two bare dots, so a file named a..b.html is refused too. The
  // leading slash is tested apart because not every platform calls such a path absolute.
  if (path.is_absolute() || entry.front() == '/' || cleaned.find("..") != std::string::npos) {
    log::Warn("Potential directory traversal attempt", {{"path", entry}});
    return {false, IframeErrorText("Security Error: Invalid file path: " + entry)};
  }
  std::error_code ec;
  auto status = std::filesystem::status(cleaned, ec);
  // A missing file can show in the type alone with ec clear, hence both tests and the substitute
  // message.
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    log::Error("Error accessing iframe file", {{"err", ec ? ec.message() : "no such file or directory"}});
    return {false, IframeErrorText("Error accessing iframe file: " + entry)};
  }
  auto content = utils::ReadFile(cleaned);
  if (!content) {
    log::Error("Error reading iframe file", {{"err", content.error().message}});
    return {false, IframeErrorText("Error reading iframe file: " + entry)};
  }
  return {false, *content};
}

nlohmann::json queriesToJson(const utils::Values& queries) {
  nlohmann::json params = nlohmann::json::object();
  for (const auto& [key, values] : queries.items) {
    // The access password must not end up in the page's data.
    if (key.empty() || key == "password" || key == "authsecret") continue;
    // One value becomes a plain string, several an array: album=a gives a, album=a&album=b gives a
    // list of both. The reader has to handle both shapes.
    if (values.size() == 1) {
      params[html::Escape(key)] = html::Escape(values.front());
    } else {
      nlohmann::json list = nlohmann::json::array();
      for (const std::string& v : values) list.push_back(html::Escape(v));
      params[html::Escape(key)] = list;
    }
  }
  return params;
}

nlohmann::json clientData(const common::ViewData& view) {
  const config::Config& cfg = view;
  // Every entry is a pair starting with a string, which is how nlohmann::json recognises an
  // object; one entry of another shape would make it all an array. The loop delay is sent times
  // 1000 and the burn-in interval times 60, so 2 becomes 2000 and 5 becomes 300.
  return {
      {"debug", cfg.Tavlo.Debug},
      {"debugVerbose", cfg.Tavlo.DebugVerbose},
      {"langCode", cfg.SystemLang},
      {"version", view.TavloVersion},
      {"params", queriesToJson(partials::ToValues(view.Queries))},
      {"duration", cfg.Duration},
      {"disableNavigation", cfg.DisableNavigation},
      {"disableScreensaver", cfg.DisableScreensaver},
      {"showDate", cfg.ShowDate},
      {"dateFormat", utils::DateToJavascriptLayout(cfg.DateFormat)},
      {"showTime", cfg.ShowTime},
      {"timeFormat", cfg.TimeFormat},
      {"showSeconds", cfg.ShowSeconds},
      {"showAmPm", cfg.ShowAmPm},
      {"clockSource", cfg.ClockSource},
      {"transition", cfg.Transition},
      {"showMoreInfo", cfg.MoreInfo.Display},
      {"showRedirects", !cfg.Redirects.Items.empty() || cfg.Redirects.ShowAlbums},
      {"livePhotos", cfg.LivePhotos},
      {"livePhotoLoopDelay", cfg.LivePhotoLoopDelay * 1000},
      {"burnInInterval", cfg.BurnInInterval * 60},
      {"burnInDuration", cfg.BurnInDuration},
      {"burnInOpacity", cfg.BurnInOpacity},
      {"httpTimeout", cfg.Tavlo.HTTPTimeout},
      {"upArrowAction", cfg.UpArrowAction},
      {"downArrowAction", cfg.DownArrowAction},
  };
}

tavlo::Status tavloData(html::Writer& w, const nlohmann::json& data) {
  w.json_script("tavlo-data", data);
  w.trusted_markup(kBanner);
  return w.status();
}

tavlo::Status Home(html::Writer& w, std::string_view secret, const common::ViewData& view) {
  const config::Config& cfg = view;
  const utils::Values queries = partials::ToValues(view.Queries);
  // htmx lets child elements inherit these attributes, so on the root they apply to requests from
  // anywhere in the page unless an element overrides them.
  const std::vector<html::Attrs> root = {
      {{"hx-request", fmt::format("{{\"timeout\":{}}}", formatTimeout(cfg.Tavlo.HTTPTimeout))}},
      {{"hx-include", ".tavlo-param, .tavlo-history--entry"}},
      {{"hx-vals", "js:{...tavlo.clientData()}"}},
  };
  return HTMLTag(w, cfg.SystemLang, root, [&]() -> tavlo::Status {
    w.tag("head").children([&] { return partials::Head(w, view); });
    w.tag("body").cls({"notranslate"}).children([&] {
      return partials::TavloContainer(w, secret, view, [&]() -> tavlo::Status {
        const bool offline = cfg.UseOfflineMode && cfg.OfflineMode.Enabled;
        w.tag("main")
            .id("tavlo")
            .attr("hx-post", offline ? "/asset/offline" : "/asset/new")
            .attr("hx-trigger", triggers(cfg))
            .attr("hx-on::before-send", "tavlo.setRequestLock(event)")
            .attr("hx-on::after-swap", "tavlo.releaseRequestLock(), tavlo.cleanupFrames()")
            .children([&] { return partials::SpinnerRotate(w); });
        Iframes(w, cfg);
        if (cfg.ShowProgressBar) partials::ProgressBar(w, cfg.ProgressBarPosition);
        if (!cfg.DisableUI) ClockAndWeather(w, view, queries);
        if (!cfg.DisableNavigation) partials::Menu(w, queries, secret, view);
        partials::Params(w, queries);
        partials::Sleep(w, cfg.SleepStart, cfg.SleepEnd, cfg.DisableSleep);
        partials::History(w);
        partials::RefreshCheck(w, view.TavloVersion, cfg.ReloadTimeStamp);
        partials::Status(w);
        partials::Recovery(w, queries, false, !cfg.Tavlo.MaintenanceFile.empty());
        tavloData(w, clientData(view));
        // The version in the file name changes the address with each version, so a cached older
        // script is not reused.
        w.tag("script").url("src", fmt::format("/assets/js/tavlo.{}.js", view.TavloVersion)).end();
        return w.status();
      });
    });
    return w.status();
  });
}

}  // namespace tavlo::views
