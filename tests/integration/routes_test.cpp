// The slideshow's small routes seen through the real binary: the reload reply,
// named redirects with their counter cookie, the about page with its release
// check, webhook deliveries, the sleep and refresh checks and the recovering page.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "double/immich_double.hpp"
#include "integration/page_reader.hpp"
#include "integration/releases_double.hpp"
#include "integration/tavlo_process.hpp"
#include "integration/webhook_sink.hpp"

namespace tavlo::testing {
namespace {

using Texts = std::vector<std::string>;

// Starts a fresh server in each test, sends it requests over HTTP and checks status, headers,
// cookies and the markup, which is read with XPath. Local doubles take the place of the photo
// server, the releases API and webhook receivers; they come up before the server, because their
// addresses go into its configuration or environment. Within a test the order of requests can
// matter, since cached release tags and a stopped photo server affect the answers that follow. Log
// checks that need the complete output come after Stop.
constexpr const char* kVersion = TAVLO_VERSION;

// With the default, a request looks like one from a page of the running version.
httplib::Headers pageHeaders(const std::string& version = kVersion) { return {{"tavlo-version", version}}; }

// Gives an empty string when no cookie is set. It dereferences the result, so callers assert that
// there is one first.
std::string setCookie(const httplib::Result& r) { return r->get_header_value("Set-Cookie"); }

TEST(Routes, PagesOfAnotherVersionAreToldToReload) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();
  struct Case {
    const char* method;
    const char* path;
  };
  for (const auto& c : std::vector<Case>{{"POST", "/clock"}, {"GET", "/sleep"}, {"GET", "/about"}, {"GET", "/"}}) {
    // Has to differ from the version being built, or the server would serve these requests.
    httplib::Headers old = pageHeaders("0.46.0");
    auto r = std::string(c.method) == "GET" ? cli.Get(c.path, old) : cli.Post(c.path, old, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 204) << c.path;
    // A 204 makes htmx swap nothing, and this header makes it reload the whole page.
    EXPECT_EQ(r->get_header_value("HX-Refresh"), "true") << c.path;
    EXPECT_TRUE(r->body.empty()) << c.path;
  }
  // The same page of this version, and a plain request without the header, are served.
  for (const httplib::Headers& h : {pageHeaders(), httplib::Headers{}}) {
    // The two settings arrive by different ways, one in the query and one in the form.
    auto r = cli.Post("/clock?show_time=true", h, "show_date=false", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("HX-Refresh"));
    EXPECT_NE(r->body.find("clock--time"), std::string::npos) << r->body;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, RefreshCheckReloadsUnlessVersionAndConfigurationMatch) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // The page's refresh-check form carries what this server expects back.
  PageReader reader(page->body);
  // If the form were missing, the reader would give an empty string and parse would throw, which
  // fails the test.
  auto headers = nlohmann::json::parse(reader.Value("//form[@hx-post='/refresh/check']/@hx-headers"));
  std::string stamp = headers["tavlo-reload-timestamp"];
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(headers["tavlo-version"], kVersion);

  struct Case {
    const char* name;
    httplib::Headers headers;
    bool reload;
  };
  // Only the first case has both values right; the others lack or spoil one or both. A missing
  // version counts as a mismatch here, unlike on the routes above, which serve a request without
  // the header.
  for (const auto& c : std::vector<Case>{
           {"current page", {{"tavlo-version", kVersion}, {"tavlo-reload-timestamp", stamp}}, false},
           {"no headers", {}, true},
           {"no version", {{"tavlo-reload-timestamp", stamp}}, true},
           {"older version", {{"tavlo-version", "0.1.0"}, {"tavlo-reload-timestamp", stamp}}, true},
           {"configuration reloaded since", {{"tavlo-version", kVersion}, {"tavlo-reload-timestamp", "2001-01-01T00:00:00Z"}}, true},
       }) {
    auto r = cli.Post("/refresh/check", c.headers, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 204) << c.name;
    // The status is 204 either way, so the header alone tells the page whether to reload.
    EXPECT_EQ(r->has_header("HX-Refresh"), c.reload) << c.name;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

// The external target has a query of its own, to show how values are merged, and the internal one
// is a path on this server. The text ends with a newline so that another top-level block can be
// appended.
constexpr const char* kRedirects =
    "redirects:\n"
    "  items:\n"
    "    - name: photos\n"
    "      url: \"https://photos.example/show?a=1\"\n"
    "      type: external\n"
    "    - name: kitchen\n"
    "      url: \"/?album=a\"\n"
    "      type: internal\n";

TEST(Routes, ExternalRedirectsAreCountedAndTheEleventhRefused) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig(kRedirects)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();

  auto first = cli.Get("/photos?a=2&b=3&password=x");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 307);
  // The visitor's values follow the target's own instead of replacing them: a=1 stays, then come
  // a=2 and b=3. The password is left out, so it does not reach the other site.
  EXPECT_EQ(first->get_header_value("Location"), "https://photos.example/show?a=1&a=2&b=3");
  EXPECT_EQ(setCookie(first), "X-Redirect-Count=1");

  // The browser sends the counter back: ten in a row pass, the eleventh is refused.
  for (int count = 0; count <= 10; ++count) {
    // The cookie is written by hand because the client keeps none. A count of 0 is answered with 1
    // and a count of 9 with 10; a count of 10 is refused.
    auto r = cli.Get("/photos", {{"Cookie", "X-Redirect-Count=" + std::to_string(count)}});
    ASSERT_TRUE(r);
    if (count < 10) {
      EXPECT_EQ(r->status, 307) << count;
      EXPECT_EQ(setCookie(r), "X-Redirect-Count=" + std::to_string(count + 1));
    } else {
      EXPECT_EQ(r->status, 429);
      EXPECT_EQ(r->body, "Too many redirects");
      // The refusal also expires the cookie, so the browser's next try starts from none.
      EXPECT_EQ(setCookie(r), "X-Redirect-Count=; Max-Age=0");
    }
  }
  // A counter that is not a number counts as none.
  auto junk = cli.Get("/photos", {{"Cookie", "theme=dark; X-Redirect-Count=lots"}});
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->status, 307);
  EXPECT_EQ(setCookie(junk), "X-Redirect-Count=1");

  // Loading the slideshow page starts the count again.
  auto home = cli.Get("/", {{"Cookie", "X-Redirect-Count=7"}});
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  EXPECT_EQ(setCookie(home), "X-Redirect-Count=; Max-Age=0");

  // Unknown names, favicon requests among them, go to the slideshow.
  for (const char* path : {"/favicon.ico", "/nothing", "/Photos"}) {
    // The last path differs from a configured name only in its capital letter: names are matched
    // by case.
    auto r = cli.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 307) << path;
    EXPECT_EQ(r->get_header_value("Location"), "/") << path;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, InternalRedirectRendersThePageWithTheTargetsValuesAdded) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig(kRedirects)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/kitchen?album=b", {{"Cookie", "X-Redirect-Count=4"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The page is rendered in this answer, so the browser is not sent elsewhere and the counter is
  // cleared as on the slideshow page.
  EXPECT_FALSE(r->has_header("Location"));
  EXPECT_EQ(setCookie(r), "X-Redirect-Count=; Max-Age=0");
  PageReader page(r->body);
  // The visitor's b comes before the target's a, the opposite of the order in an external
  // redirect.
  EXPECT_EQ(page.Values("//input[contains(@class,'tavlo-param')][@name='album']/@value"), (Texts{"b", "a"}));
  EXPECT_EQ(page.Count("//main[@id='tavlo']"), 1u);
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, WithURLQueriesDisabledRedirectsGoToTheRootKeepingOnlyThePassword) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig(std::string(kRedirects) + "tavlo:\n  disable_url_queries: true\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/photos?password=x&album=y", {{"Cookie", "X-Redirect-Count=3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  // The target's address and the album are both dropped. The password stays because the redirect
  // leads back to this server, whereas an external redirect removes it.
  EXPECT_EQ(r->get_header_value("Location"), "/?password=x");
  // The counter of 3 is neither raised nor cleared on this path.
  EXPECT_FALSE(r->has_header("Set-Cookie"));
  EXPECT_EQ(tavlo.Stop(), 0);
}

// Declared ahead of the server in the test, so both doubles outlive it. The options are built in a
// lambda called on the spot, because the photo server double takes them on construction.
struct AboutFixture {
  ReleasesDouble releases;
  doubles::ImmichDouble immich{[] {
    doubles::Options o;
    o.api_key = "integration-test-key";
    return o;
  }()};
};

TEST(Routes, AboutPageShowsBothSidesWithTheirLatestReleases) {
  AboutFixture f;
  ASSERT_TRUE(f.immich.Start());
  f.releases.SetTag("tavlo-app/tavlo", "1.2.3");
  f.releases.SetTag("immich-app/immich", "v3.9.0");
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  debug: true\n", f.immich.BaseURL()),
                      .env = {{"TAVLO_RELEASES_API_URL", f.releases.BaseURL()},
                              {"TAVLO_RELEASES_WEB_URL", "https://releases.example"}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();

  auto first = cli.Get("/about");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  PageReader page(first->body);
  const std::string tavlo_stats = "//section[@class='about-container--tavlo']//div[@class='stats']";
  const std::string immich_stats = "//section[@class='about-container--immich']//div[@class='stats']";
  // The tag 1.2.3 gains a v for display, while v3.9.0 below, which has one already, does not get a
  // second.
  EXPECT_EQ(page.Values(tavlo_stats + "/div/div[@class='value']"), (Texts{"v" TAVLO_VERSION, "v1.2.3", "Online"}));
  // The link uses the tag as published, without the added v.
  EXPECT_EQ(page.Value(tavlo_stats + "//a/@href"), "https://releases.example/tavlo-app/tavlo/releases/tag/1.2.3");
  // The test sets no version on the double, so v3.3.0 is its default and has to change along with
  // it.
  EXPECT_EQ(page.Values(immich_stats + "/div/div[@class='value']"), (Texts{"v3.3.0", "v3.9.0", "Online"}));
  EXPECT_EQ(page.Count(immich_stats + "//span[@class='service-online']"), 1u);
  // The configuration link only on this server's side, and only when debugging.
  EXPECT_EQ(page.Value(tavlo_stats + "//div[@class='value config']/a/@href"), "/config");
  EXPECT_EQ(page.Count(immich_stats + "//div[@class='value config']"), 0u);

  // Within five minutes the cached tags serve, linked to the latest-release page.
  auto second = cli.Get("/about");
  ASSERT_TRUE(second);
  PageReader again(second->body);
  EXPECT_EQ(again.Value(tavlo_stats + "//a/@href"), "https://releases.example/tavlo-app/tavlo/releases/latest");
  // Still one request for each repository after two visits, so the second was served from the
  // cache.
  EXPECT_EQ(f.releases.Asked("tavlo-app/tavlo"), 1);
  EXPECT_EQ(f.releases.Asked("immich-app/immich"), 1);

  // A flush makes the next visit ask again.
  auto flush = cli.Get("/cache/flush");
  ASSERT_TRUE(flush);
  EXPECT_EQ(flush->status, 204);
  // Only this visit can raise the count to two; the flush just empties the cache.
  ASSERT_TRUE(cli.Get("/about"));
  EXPECT_EQ(f.releases.Asked("tavlo-app/tavlo"), 2);
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, AboutPageWithoutReleasesOrPhotoServer) {
  ReleasesDouble releases;
  // Set before the server starts, so that no release request succeeds.
  releases.SetStatus(403);
  TavloProcess tavlo({.env = {{"TAVLO_RELEASES_API_URL", releases.BaseURL()}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/about");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  PageReader page(r->body);
  const std::string immich_stats = "//section[@class='about-container--immich']//div[@class='stats']";
  // Nothing is known of the photo server, neither its version nor its latest release, yet the page
  // is still served with a 200.
  EXPECT_EQ(page.Values(immich_stats + "/div/div[@class='value']"), (Texts{"Unknown", "Unknown", "Offline"}));
  // No web address is set in the environment here, so the link goes to GitHub itself, and without
  // a tag it can only name the latest release.
  EXPECT_EQ(page.Value(immich_stats + "//a/@href"), "https://github.com/immich-app/immich/releases/latest");
  // Debugging is not switched on in this configuration, so neither side links to it.
  EXPECT_EQ(page.Count("//div[@class='value config']"), 0u);
  EXPECT_EQ(tavlo.Stop(), 0);
  // Read after Stop, when the process can write no more.
  EXPECT_NE(tavlo.Stderr().find("GitHub API returned status code 403 for " + releases.BaseURL() +
                                "/repos/immich-app/immich/releases/latest"),
            std::string::npos);
}

TEST(Routes, CacheFlushDeliversASignedWebhook) {
  WebhookSink sink;
  // Two hooks for different events: the flush must reach the first and leave the second alone.
  std::string hooks = "webhooks:\n"
                      "  - url: \"" + sink.URL("/flushed") + "\"\n    event: cache.flush\n    secret: s3cret\n"
                      "  - url: \"" + sink.URL("/new") + "\"\n    event: asset.new\n";
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig(hooks)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  // The client name in the query and the device header come back as clientName and deviceID in the
  // delivery.
  auto r = tavlo.Client().Post("/cache/flush?client=hall", {{"tavlo-version", kVersion}, {"tavlo-device-id", "dev-1"}},
                               "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("HX-Refresh"), "true");

  // The reply does not wait for the delivery, so the test has to.
  auto got = sink.WaitFor(1);
  ASSERT_EQ(got.size(), 1u) << tavlo.Stderr();
  EXPECT_EQ(got[0].path, "/flushed");
  EXPECT_TRUE(WebhookSink::SignedWith(got[0], "s3cret")) << got[0].signature;
  auto j = nlohmann::json::parse(got[0].body);
  EXPECT_EQ(j["event"], "cache.flush");
  EXPECT_EQ(j["meta"]["source"], "immich-tavlo");
  EXPECT_EQ(j["meta"]["version"], kVersion);
  EXPECT_EQ(j["deviceID"], "dev-1");
  EXPECT_EQ(j["clientName"], "hall");
  EXPECT_EQ(j["assetCount"], 0);
  EXPECT_TRUE(j["assets"].is_array() && j["assets"].empty());
  // Neither the API key nor the hook's secret may appear in what is delivered; the secret shows
  // only through the signature.
  EXPECT_EQ(got[0].body.find("integration-test-key"), std::string::npos);
  EXPECT_EQ(got[0].body.find("s3cret"), std::string::npos);
  EXPECT_EQ(tavlo.Stop(), 0);
  // Counted again once the process has ended, so a late delivery to the second hook would show up
  // here.
  EXPECT_EQ(sink.Got().size(), 1u);
}

TEST(Routes, ADeliveryInFlightEndsWithTheProcess) {
  WebhookSink sink;
  // Held before the flush, so that the delivery is still open when the server is told to stop.
  sink.Hold();
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("webhooks:\n  - url: \"" + sink.URL() +
                                                            "\"\n    event: cache.flush\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/cache/flush");
  ASSERT_TRUE(r);
  // The reply arrives although the receiver is holding its answer: deliveries do not block the
  // route.
  EXPECT_EQ(r->status, 204);
  // Makes sure the delivery has reached the receiver; otherwise Stop could come before there was
  // anything to cut off.
  ASSERT_EQ(sink.WaitFor(1).size(), 1u);
  // The receiver never answers: the delivery is cut off by the shutdown.
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  EXPECT_NE(tavlo.Stderr().find("webhook post"), std::string::npos) << tavlo.Stderr();
}

// HHMM of the server's local time shifted by the minutes; the server runs
// without TZ, so both sides read the system zone.
std::string localHHMM(int shift_minutes) {
  // The shift is applied before the conversion to local time, so it wraps at midnight: at 23:30 a
  // shift of 60 gives 0030.
  auto now = date::make_zoned(date::current_zone(), std::chrono::system_clock::now() + std::chrono::minutes(shift_minutes));
  return date::format("%H%M", date::floor<std::chrono::minutes>(now.get_local_time()));
}

TEST(Routes, SleepFollowsTheWindowOnTheServerOrTheClientClock) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();
  auto sleeping = [&](const std::string& query) {
    auto r = cli.Get("/sleep?" + query, pageHeaders());
    EXPECT_TRUE(r && r->status == 200) << query;
    // EXPECT does not leave the lambda, and ASSERT cannot be used in one that returns a value, so
    // a missing answer needs its own way out before the body is read.
    if (!r) return false;
    PageReader page(r->body);
    // The attribute is matched by its name as text, because the double colon in hx-on::load cannot
    // be written as an XPath attribute name.
    std::string call = page.Value("//div[@hidden]/@*[name()='hx-on::load']");
    // Without this check, markup that lacks the call would pass for "not sleeping".
    EXPECT_NE(call.find("tavlo.sleepMode("), std::string::npos) << r->body;
    bool on = call.find("tavlo.sleepMode(true") != std::string::npos;
    // The icon must be there exactly when sleep mode is on.
    EXPECT_EQ(page.Count("//figure[@id='sleep-icon']") == 1, on) << query;
    return on;
  };
  // The current time lies an hour from either edge of this window and two hours before the next
  // one, so minutes that pass during the test change nothing.
  std::string around = "sleep_start=" + localHHMM(-60) + "&sleep_end=" + localHHMM(60);
  std::string elsewhere = "sleep_start=" + localHHMM(120) + "&sleep_end=" + localHHMM(180);
  EXPECT_TRUE(sleeping(around));
  EXPECT_FALSE(sleeping(elsewhere));

  // The window crosses midnight, and its start is given as an hour alone.
  std::string night = "sleep_start=22&sleep_end=0700&clock_source=client&client_time=";
  // Judged by the client's own wall clock: 23:30 is inside the window, though the same moment is
  // 18:00 in UTC, outside it. The plus sign is escaped because a bare one in a query means a
  // space.
  EXPECT_TRUE(sleeping(night + "2025-03-07T23:30:00%2B05:30"));
  EXPECT_FALSE(sleeping(night + "2025-03-07T12:00:00-08:00"));
  // An unreadable client time falls back to the server's clock.
  EXPECT_TRUE(sleeping(around + "&clock_source=client&client_time=yesterday"));
  EXPECT_FALSE(sleeping(elsewhere + "&clock_source=client&client_time=yesterday"));
  EXPECT_EQ(tavlo.Stop(), 0);
  EXPECT_NE(tavlo.Stderr().find("Failed to parse client time"), std::string::npos);
}

// Sends one request as written and reads the answer until the server closes.
std::string rawExchange(int port, const std::string& request) {
  int sock = ConnectLoopback(port);
  // An empty reply fails the caller's check of the status line.
  if (sock < 0) return "";
  (void)::send(sock, request.data(), request.size(), 0);
  std::string reply;
  char buf[4096];
  // Ends on 0, when the server closes, or on an error. The request must therefore ask for
  // Connection: close, or this would go on waiting on a connection kept alive.
  for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(sock);
  return reply;
}

TEST(Routes, APostWithoutABodyIsServed) {
  // curl -X POST sends neither Content-Length nor Transfer-Encoding: HTTP/1.1
  // reads that as an empty body, not as one still to come.
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("show_time: true\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  // Written by hand because the HTTP client adds a Content-Length to a POST, which is just what
  // has to be absent here.
  std::string reply = rawExchange(tavlo.Port(),
                                  "POST /clock HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Connection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("clock--time"), std::string::npos) << reply;
  EXPECT_EQ(tavlo.Stop(), 0);
  // The request must also leave no complaint about its data in the log.
  EXPECT_EQ(tavlo.Stderr().find("initialise request data"), std::string::npos) << tavlo.Stderr();
}

TEST(Routes, AFormWithOneBrokenEscapeKeepsItsPassword) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();
  // Only the broken pair is passed over, as in a query; the whole form used to go.
  for (const char* form : {"password=pw", "bad=%zz&password=pw", "password=pw&odd=50%"}) {
    auto r = cli.Post("/asset/previous", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << form;
    // Only 401 is ruled out: the test is about the password, and a step back without any history
    // may be answered in another way.
    EXPECT_NE(r->status, 401) << form;
  }
  auto wrong = cli.Post("/asset/previous", "bad=%zz&password=no", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  // The counterpart: the password is checked on this route, and a broken pair does not excuse a
  // wrong one.
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, RecoveringPageOnlyForTheServiceWorker) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto cli = tavlo.Client();
  // No password is sent although one is configured; the header alone opens this page.
  auto ok = cli.Get("/recover", {{"X-Tavlo-Internal", "1"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  PageReader page(ok->body);
  EXPECT_EQ(page.Count("//*[@id='tavlo-offline-overlay']"), 1u);
  EXPECT_GE(page.Count("//style[@id='custom-css-style-tag']"), 1u);

  // Any value but 1 is refused, even with the right password.
  for (const char* header : {"2", ""}) {
    auto r = cli.Get("/recover?password=pw", {{"X-Tavlo-Internal", header}});
    ASSERT_TRUE(r) << header;
    EXPECT_EQ(r->status, 400) << header;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Routes, AlbumLinksOfTheRedirectsPanel) {
  doubles::Options o;
  o.api_key = "integration-test-key";
  doubles::ImmichDouble immich(o);
  ASSERT_TRUE(immich.Start());
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n", immich.BaseURL())});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/redirects/albums?tabindex=-2&password=pw", pageHeaders());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  PageReader page(r->body);
  // A negative tabindex is passed through as given.
  EXPECT_EQ(page.Value("//div[@class='redirect-category']/@tabindex"), "-2");
  auto links = page.Values("//div[@class='redirect-category']//a/@href");
  ASSERT_FALSE(links.empty()) << r->body;
  // Each link has to carry the password on, or following it would end at the password check.
  std::string big = "/?album=" + immich.AlbumId("big") + "&password=pw";
  // Searched for anywhere in the list, so the order and the other albums do not matter.
  EXPECT_NE(std::find(links.begin(), links.end(), big), links.end()) << r->body;
  EXPECT_GE(immich.Count("getAllAlbums"), 1);

  // From here the photo server is gone: the panel must still render with its heading.
  immich.Stop();
  auto offline = tavlo.Client().Get("/redirects/albums?tabindex=x&password=pw");
  ASSERT_TRUE(offline);
  PageReader empty(offline->body);
  // The x sent as tabindex is not a number, so 0 is used.
  EXPECT_EQ(empty.Value("//div[@class='redirect-category']/@tabindex"), "0");
  EXPECT_EQ(empty.Value("//h3"), "Albums");
  EXPECT_EQ(tavlo.Stop(), 0);
}

}  // namespace
}  // namespace tavlo::testing
