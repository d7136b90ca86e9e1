/*
 * Checks the page route and its helpers: deriving a device ID from a request, adding a default
 * weather location, merging a redirect target with the request's query, and parsing URL text. The
 * expected IDs are not written out: a base request is varied one part at a time and must give the
 * same ID or another one. The page test calls generateDeviceID on the query it expects the handler
 * to have used, which ties the ID to the order of steps inside Home.
 */
#include "routes/home.hpp"

#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "routes/url.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

// The defaults describe one fixed browser. An empty device header or agent leaves that header
// unset, whereas an empty address is stored as it is and makes two equal requests get different
// IDs.
server::Request pageRequest(std::vector<std::pair<std::string, std::string>> query, std::string device_header = "",
                            std::string client_ip = "192.0.2.10", std::string agent = "Frame/1.0") {
  server::Request req;
  req.method = "GET";
  req.path = "/";
  for (auto& [k, v] : query) req.query.Add(k, v);
  if (!device_header.empty()) req.headers.Set("tavlo-device-id", device_header);
  req.client_ip = std::move(client_ip);
  if (!agent.empty()) req.headers.Set("User-Agent", agent);
  return req;
}

TEST(GenerateDeviceID, NamesOneBrowserShowingOnePageURL) {
  auto id = [](const server::Request& r) { return generateDeviceID(r); };
  auto base = id(pageRequest({{"album", "a"}, {"person", "p"}}));
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The query's key order does not matter; its values and the browser do.
  server::Request reordered = pageRequest({});
  // Filling the items directly fixes the stored order to person, then album, without relying on
  // how Add arranges keys.
  reordered.query.items = {{"person", {"p"}}, {"album", {"a"}}};
  EXPECT_EQ(id(reordered), base);
  EXPECT_NE(id(pageRequest({{"album", "a"}, {"person", "q"}})), base);
  EXPECT_NE(id(pageRequest({{"album", "a"}, {"person", "p"}}, "", "192.0.2.11")), base);
  EXPECT_NE(id(pageRequest({{"album", "a"}, {"person", "p"}}, "", "192.0.2.10", "Other/2.0")), base);

  // With the page's own header the address and the browser make no difference.
  auto with_header = id(pageRequest({{"album", "a"}}, "known-device"));
  EXPECT_EQ(id(pageRequest({{"album", "a"}}, "known-device", "198.51.100.7", "Else/3")), with_header);
  EXPECT_NE(id(pageRequest({{"album", "b"}}, "known-device")), with_header);

  // Without an address every call stands alone.
  EXPECT_NE(id(pageRequest({}, "", "")), id(pageRequest({}, "", "")));
}

TEST(Home, ADefaultWeatherLocationJoinsThePageQueryBeforeTheDeviceIsNamed) {
  struct Case {
    const char* name;
    bool has_default;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> named_by;  // the query the device id is made of
    const char* weather_input;  // nullptr: none
  };
  // A weather key with an empty value counts as given: the second row keeps its empty input
  // although a default exists.
  for (const auto& c : std::vector<Case>{
           {"default added", true, {{"album", "a"}}, {{"album", "a"}, {"weather", "Oslo"}}, "Oslo"},
           {"own value kept", true, {{"weather", ""}}, {{"weather", ""}}, ""},
           {"no default", false, {{"album", "a"}}, {{"album", "a"}}, nullptr},
       }) {
    config::Config cfg = config::New();
    cfg.ImmichURL = "http://immich.invalid";
    cfg.ImmichAPIKey = "key";
    cfg.Weather.HasDefault = c.has_default;
    config::ConfigStore store(cfg);
    // The callback offers Oslo in each row, so only HasDefault and the query decide whether it
    // reaches the page.
    auto home = Home(store, testing::TestCommon(), [] { return std::string("Oslo"); });
    server::Request req = pageRequest(c.query);
    server::Response res;
    res.SetHeader("X-Request-Id", "0123456789abcdef");
    home(req, res);
    ASSERT_EQ(res.status, 200) << c.name;
    std::string input = R"(name="weather" value=")";
    if (c.weather_input) {
      EXPECT_NE(res.body.find(input + c.weather_input + "\""), std::string::npos) << c.name;
    } else {
      // Only the start of the input is searched for, so one with an empty value would be caught as
      // well.
      EXPECT_EQ(res.body.find(input), std::string::npos) << c.name;
    }
    // Had the handler named the device before adding the weather, the first row would show the ID
    // of album=a alone and this comparison would fail. The quotes around the ID are searched in
    // their HTML-escaped form.
    std::string device = generateDeviceID(pageRequest(c.named_by));
    EXPECT_NE(res.body.find("&#34;tavlo-device-id&#34;:&#34;" + device + "&#34;"), std::string::npos) << c.name;
  }
}

TEST(MergeRequestQueries, TargetValuesFirstAndNoPasswordCarried) {
  struct Case {
    const char* url;
    std::vector<std::pair<std::string, std::string>> request;
    const char* want;
  };
  // A key in both places keeps both values, the target's first (a=1&a=2), but an equal pair is not
  // repeated. The password and authsecret keys are dropped, and if nothing else is left no bare
  // question mark is added. Added values are encoded, a space as a plus and an ampersand as %26,
  // and the fragment stays at the end.
  for (const auto& c : std::vector<Case>{
           {"https://example.com/show?a=1", {{"a", "2"}, {"b", "3"}, {"password", "x"}}, "https://example.com/show?a=1&a=2&b=3"},
           {"https://example.com/show?a=1", {{"a", "1"}}, "https://example.com/show?a=1"},
           {"https://example.com:8443/p/q#top", {{"authsecret", "s"}, {"k", "v w"}}, "https://example.com:8443/p/q?k=v+w#top"},
           {"https://user@example.com/?z=1", {}, "https://user@example.com/?z=1"},
           {"http://example.com", {{"password", "x"}}, "http://example.com"},
           {"/local?album=a", {{"tag", "t&u"}}, "/local?album=a&tag=t%26u"},
       }) {
    utils::Values q;
    for (const auto& [k, v] : c.request) q.Add(k, v);
    config::RedirectItem item{"name", c.url, "EXTERNAL", "cat"};
    auto merged = mergeRequestQueries(q, item);
    EXPECT_EQ(merged.URL, c.want) << c.url;
    EXPECT_EQ(merged.Name, "name");
    EXPECT_EQ(merged.Type, "EXTERNAL");
    EXPECT_EQ(merged.Category, "cat");
  }
}

TEST(MergeRequestQueries, AnUnreadableURLStaysAsItIs) {
  log::Capture logs;
  utils::Values q;
  q.Add("a", "1");
  // "port" is not a number, so parsing fails; the target is then returned without the request's
  // a=1 and the failure is logged.
  config::RedirectItem item{"bad", "http://host:port/x", "EXTERNAL", ""};
  EXPECT_EQ(mergeRequestQueries(q, item).URL, "http://host:port/x");
  EXPECT_TRUE(logs.Has(log::Level::Error, "parse redirect URL"));
}

TEST(ParseURL, ReadsReferencesAndRefusesBrokenOnes) {
  struct Case {
    const char* text;
    bool ok;
    // Parts a row leaves out must come back empty; for refused texts they are not compared.
    const char* scheme = "";
    const char* host = "";
    const char* path = "";
    const char* query = "";
    const char* fragment = "";
  };
  // The scheme is lower-cased but the host keeps its case, and the path is percent-decoded while
  // the query stays raw. Without a slash after the scheme, the rest lands in the path, as in
  // "a:b/c". A scheme cannot begin with a digit, and control characters such as a line break or
  // 0x7f refuse the whole text.
  for (const auto& c : std::vector<Case>{
           {"https://Example.com:8080/a%20b?x=1&y#frag", true, "https", "Example.com:8080", "/a b", "x=1&y", "frag"},
           {"HTTP://host", true, "http", "host"},
           {"/?album=a", true, "", "", "/", "album=a"},
           {"?album=a", true, "", "", "", "album=a"},
           {"//cdn.example/x", true, "", "cdn.example", "/x"},
           {"http://[::1]:3000/", true, "http", "[::1]:3000", "/"},
           {"mailto:someone@example.com", true, "mailto", "", "someone@example.com"},
           {"http://host:port/", false},
           {":nothing", false},
           {"a:b/c", true, "a", "", "b/c"},
           {"1a:b", false},
           {"/bad%zzescape", false},
           {"http://host/\nHeader: injected", false},
           {"http://host/\x7f", false},
       }) {
    auto u = parseURL(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(u->Scheme, c.scheme) << c.text;
    EXPECT_EQ(u->Host, c.host) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->RawQuery, c.query) << c.text;
    EXPECT_EQ(u->Fragment, c.fragment) << c.text;
  }
}

}  // namespace
}  // namespace tavlo::routes
