/*
 * Answers two requests: a JSON manifest whose start_url comes from the Referer, and a worker
 * script filled in from an embedded template. For the script, the handler copies the settings it
 * needs out of the store, renders the recovering page into memory and passes that page and the
 * version to the template filler. The script is sent after both renderings have succeeded, so a
 * failure gives a 500 and not half a script. The script handler keeps a reference to the store,
 * which must outlive it.
 */
#include "routes/web_app.hpp"

#include <nlohmann/json.hpp>

#include "embed/embed.hpp"
#include "routes/request_data.hpp"
#include "routes/static_files.hpp"
#include "templates/html/html.hpp"
#include "templates/views/reload.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

constexpr std::string_view kTemplatePath = "frontend/public/assets/js/sw.js.tmpl";
constexpr std::string_view kCacheNamePrefix = "immich-tavlo-";

// The path of an absolute or relative URL: what lies between the authority
// and the query or fragment. Control bytes and broken escapes do not read.
Result<std::string> urlPath(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f) return Fail("invalid control character in URL");
    // The length test comes before the two digit reads: for "%4", i + 2 equals the size, and the
    // short circuit stops before a read past the end.
    if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
      return Fail("invalid URL escape \"" + std::string(url.substr(i, 3)) + "\"");
    }
  }
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  }
  return std::string(rest);
}

// ordered_json keeps the keys in the order written here; the plain json type would sort them.
nlohmann::ordered_json manifest(const std::string& start_url) {
  nlohmann::ordered_json icons = nlohmann::ordered_json::array();
  for (const char* size : {"192x192", "512x512"}) {
    icons.push_back({{"src", std::string("/assets/images/android-chrome-") + size + ".png"},
                     {"sizes", size},
                     {"type", "image/png"}});
  }
  return {{"name", "Immich Tavlo"},
          {"short_name", "Tavlo"},
          {"description",
           "Immich Tavlo is a lightweight slideshow for running on tavlo devices and browsers that uses Immich as a "
           "data source."},
          {"start_url", start_url},
          {"scope", "/"},
          {"display", "fullscreen"},
          {"background_color", "#000000"},
          {"theme_color", "#1f262f"},
          {"icons", icons}};
}

}  // namespace

Status renderServiceWorker(std::string& out, std::string_view tmpl, std::string_view version,
                           std::string_view fallbackHtml) {
  // Both values bring their own quotes, so the template must write its fields bare.
  const std::string cache_name = html::JSON(std::string(kCacheNamePrefix) + std::string(version));
  const std::string page = html::JSON(std::string(fallbackHtml));
  out.reserve(out.size() + tmpl.size() + page.size());
  size_t at = 0;
  // at is the first template byte not yet handled. For "a{{ .CacheName }}b" the first turn writes
  // "a" and the name and moves at behind the braces; the second finds no opening, and "b" is
  // appended after the loop. Inserted values are not scanned again, so braces inside the page stay
  // as they are.
  while (true) {
    const size_t open = tmpl.find("{{", at);
    if (open == std::string_view::npos) break;
    const size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) return Fail("template: sw: unclosed action");
    out.append(tmpl.substr(at, open - at));
    const std::string_view field = utils::TrimSpace(tmpl.substr(open + 2, close - open - 2));
    if (field == ".CacheName") {
      out += cache_name;
    } else if (field == ".FallbackHtml") {
      out += page;
    } else {
      // On an error out may already hold part of the script, so the caller has to discard it.
      return Fail("template: sw: can't evaluate field " + std::string(field));
    }
    at = close + 2;
  }
  out.append(tmpl.substr(at));
  return Ok();
}

server::Handler Manifest() {
  return [](server::Request& req, server::Response& res) {
    const std::string referer = req.headers.Has("Referer") ? req.Header("Referer") : "/";
    auto path = urlPath(referer);
    if (!path) {
      log::Error("parsing URL", {{"url", referer}, {"err", path.error().message}});
      return HTTPError(res, 500, "could not read URL. Is it formatted correctly?");
    }
    res.Send(200, "application/json", manifest(*path).dump());
  };
}

server::Handler ServiceWorker(const config::ConfigStore& store) {
  return [&store](server::Request&, server::Response& res) {
    auto tmpl = embed::File(kTemplatePath);
    auto base_css = embed::File(std::string(kAssetRoot) + "/css/tavlo.css");
    if (!tmpl || !base_css) return HTTPError(res, 500, "Internal Server Error");
    struct Settings {
      std::string lang, version;
      bool custom_css = false;
    };
    // The values are copied out, so the rendering below works on its own strings after Read has
    // returned.
    const Settings cfg = store.Read([](const config::Config& c) {
      return Settings{c.SystemLang, c.Tavlo.Version, c.CustomCSS};
    });
    std::string custom_css;
    if (auto css = utils::LoadCustomCSS()) {
      custom_css = std::move(*css);
    } else {
      // Not fatal: the page is then rendered with an empty custom stylesheet.
      log::Error("ServiceWorker: loading custom css", {{"err", css.error().message}});
    }

    html::Writer page;
    if (auto st = views::Recovering(page, cfg.lang, *base_css, cfg.custom_css, custom_css); !st) {
      log::Error("ServiceWorker: rendering the recovering page", {{"err", st.error().message}});
      return HTTPError(res, 500, "Internal Server Error");
    }
    std::string script;
    if (auto st = renderServiceWorker(script, *tmpl, cfg.version, page.str()); !st) {
      log::Error("ServiceWorker: rendering", {{"err", st.error().message}});
      return HTTPError(res, 500, "Internal Server Error");
    }
    res.Send(200, "application/javascript", std::move(script));
    // By default a worker's scope ends at its script's own directory, here /assets/js/; this
    // header lets it be registered for the whole site.
    res.SetHeader("Service-Worker-Allowed", "/");
    // Fetched again at every page load: a new version or style brings a new worker.
    res.SetHeader("Cache-Control", "no-cache");
  };
}

}  // namespace tavlo::routes
