// The web-app manifest and the service worker script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "routes/web_app.hpp"

namespace tavlo::routes {
namespace {

// Calls the handler directly on a request that has only a method and the given headers; path and
// body stay unset.
server::Response get(const server::Handler& h, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  server::Request req;
  req.method = "GET";
  for (const auto& [k, v] : headers) req.headers.Set(k, v);
  server::Response res;
  h(req, res);
  return res;
}

TEST(Manifest, StartsAtThePathOfThePageThatLinksIt) {
  struct Case {
    const char* referer;  // nullptr: no header
    const char* start_url;
  };
  // Only the path of the referer is kept: "/display/two?person=y#top" becomes "/display/two". A
  // missing header gives "/", but a referer without a path gives an empty start_url.
  for (const auto& c : std::vector<Case>{{nullptr, "/"},
                                         {"http://frame:3000/?album=x", "/"},
                                         {"http://frame:3000/display/two?person=y#top", "/display/two"},
                                         {"http://frame:3000", ""}}) {
    // The header is left out altogether for a null referer, since a std::string must not be built
    // from a null pointer.
    auto res = c.referer ? get(Manifest(), {{"Referer", c.referer}}) : get(Manifest());
    ASSERT_EQ(res.status, 200) << (c.referer ? c.referer : "none");
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    // The ordered variant keeps the keys as they were written; the plain json type would sort
    // them, and the order checked below would be lost.
    auto m = nlohmann::ordered_json::parse(res.body);
    EXPECT_EQ(m["start_url"], c.start_url) << (c.referer ? c.referer : "none");
    std::vector<std::string> keys;
    for (const auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "short_name", "description", "start_url", "scope", "display",
                                              "background_color", "theme_color", "icons"}));
    EXPECT_EQ(m["icons"][1]["src"], "/assets/images/android-chrome-512x512.png");
  }
  // "%zz" is not a valid percent escape, so the referer cannot be parsed and the handler answers
  // with an error instead of falling back to "/".
  auto bad = get(Manifest(), {{"Referer", "http://frame/%zz"}});
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, "could not read URL. Is it formatted correctly?");
}

TEST(ServiceWorker, CarriesItsVersionsCacheAndTheRecoveringPage) {
  config::Config cfg = config::New();
  // Set before the store is built from cfg; the version ends up in the cache's name, so another
  // version uses another cache.
  cfg.Tavlo.Version = "9.8.7";
  config::ConfigStore store(cfg);
  auto res = get(ServiceWorker(store));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "application/javascript");
  EXPECT_EQ(res.Header("Service-Worker-Allowed"), "/");
  EXPECT_EQ(res.Header("Cache-Control"), "no-cache");
  EXPECT_NE(res.body.find("const CACHE = \"immich-tavlo-9.8.7\";"), std::string::npos);
  // The page stands in the script as one string literal: no raw markup.
  const size_t page = res.body.find("const FALLBACK_HTML = \"\\u003c!doctype html\\u003e");
  EXPECT_NE(page, std::string::npos);
  EXPECT_EQ(res.body.find("<!doctype"), std::string::npos);
  // Searching from page ties the overlay to the embedded string. If page was not found, this
  // search finds nothing either and the test fails without reading out of range.
  EXPECT_NE(res.body.find("tavlo-offline-overlay", page), std::string::npos);
}

TEST(ServiceWorker, TemplateFieldsAreFilledAndUnknownOnesRefused) {
  struct Case {
    const char* tmpl;
    const char* out;  // nullptr: an error
  };
  for (const auto& c : std::vector<Case>{
           {"a={{.CacheName}};b={{ .FallbackHtml }};", R"(a="immich-tavlo-1.0";b="\u003cp\u003ex \u0026 \"y\"\u003c/p\u003e";)"},
           {"no fields", "no fields"},
           {"{{.Other}}", nullptr},
           {"x {{.CacheName", nullptr},
       }) {
    std::string out;
    auto st = renderServiceWorker(out, c.tmpl, "1.0", "<p>x & \"y\"</p>");
    if (c.out) {
      // Stops at an unexpected error, before the output is compared.
      ASSERT_TRUE(st) << c.tmpl << ": " << st.error().message;
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_FALSE(st) << c.tmpl;
    }
  }
}

}  // namespace
}  // namespace tavlo::routes
