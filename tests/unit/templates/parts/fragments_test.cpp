// The page fragments that stand on their own arguments: param inputs, refresh
// check, notices, status corner, offline overlay, clock, sleep, live photo,
// weather box and redirects panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dom.hpp"
#include "templates/partials/clock.hpp"
#include "templates/partials/frames.hpp"
#include "templates/partials/live_photo.hpp"
#include "templates/partials/page_params.hpp"
#include "templates/partials/query.hpp"
#include "templates/partials/recovery.hpp"
#include "templates/partials/redirects.hpp"
#include "templates/partials/sleep.hpp"
#include "templates/partials/status.hpp"
#include "templates/partials/weather.hpp"
#include "utils/log.hpp"

namespace tavlo::partials {
namespace {

using testing::ClassIs;
using testing::Dom;

// Renders each fragment into a writer of its own, parses the markup and checks the attributes that
// htmx and the page scripts act on: triggers, stream addresses, swap modes and ids. Query data
// goes in through one helper and comes back out in links and hidden inputs, so encoding and key
// order are checked there. This constant closes an attribute and opens an image tag; if a fragment
// wrote it unescaped, the parsed page would hold an img element, which the tests count.
const std::string kHostile = "\"><img src=x onerror=alert(1)>";

// The callable must return a result that tests as a boolean and has an error. A failed rendering
// is reported without stopping, and the text written so far is still returned for the checks that
// follow. The message is read only on failure, since a successful result holds no error.
template <class F>
std::string Render(F&& render) {
  html::Writer w;
  auto st = render(w);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return w.take();
}

utils::Values Query(std::initializer_list<std::pair<std::string, std::vector<std::string>>> items) {
  utils::Values v;
  for (const auto& [k, list] : items) {
    for (const auto& x : list) v.Add(k, x);
    // Indexing creates the key with no values, so a query can hold a key that is present but
    // empty. The albums test needs this to tell it from a missing key.
    if (list.empty()) v.items[k];
  }
  return v;
}

TEST(Params, OneHiddenInputPerValueAndHostileValuesStayValues) {
  // Two values under one key must give two inputs with the same name, in the order they were
  // added, followed by the input for the next key.
  auto out = Render([&](html::Writer& w) { return Params(w, Query({{"person", {"a", "b"}}, {"tag", {kHostile}}})); });
  Dom dom(out);
  auto inputs = dom.All("//form[@id='tavlo-params']/input[" + ClassIs("tavlo-param") + "]");
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].Attr("name"), "person");
  EXPECT_EQ(inputs[0].Attr("value"), "a");
  EXPECT_EQ(inputs[1].Attr("value"), "b");
  EXPECT_EQ(inputs[2].Attr("type"), "hidden");
  // The parser undoes the escaping, so the attribute must equal the raw text again; the count of
  // images then shows that nothing broke out of it.
  EXPECT_EQ(inputs[2].Attr("value"), kHostile);
  EXPECT_EQ(dom.Count("//img"), 0u) << out;

  Dom empty(Render([](html::Writer& w) { return Params(w, {}); }));
  EXPECT_EQ(empty.Count("//form[@id='tavlo-params']/*"), 0u);
}

TEST(RefreshCheck, PostsEverySevenSecondsWithVersionAndReloadStamp) {
  Dom dom(Render([](html::Writer& w) { return RefreshCheck(w, "0.47.1", "2024-05-01T10:00:00+02:00"); }));
  auto form = dom.One("//form[@hx-post='/refresh/check']");
  ASSERT_TRUE(form.Valid());
  EXPECT_EQ(form.Attr("hx-trigger"), "every 7s");
  // htmx reads this attribute as JSON, so it is parsed here as well: quotes that were wrongly
  // escaped would fail the parse instead of passing a text comparison.
  auto headers = nlohmann::json::parse(form.Attr("hx-headers"));
  EXPECT_EQ(headers["tavlo-version"], "0.47.1");
  EXPECT_EQ(headers["tavlo-reload-timestamp"], "2024-05-01T10:00:00+02:00");
}

TEST(ProgressAndSpinner, CarryTheClassesTheClientScales) {
  // Both fragments go into the same writer one after the other and are looked up in one parsed
  // page.
  Dom dom(Render([](html::Writer& w) {
    ProgressBar(w, "bottom");
    return SpinnerRotate(w);
  }));
  auto bar = dom.One("//div[@class='progress progress-bottom']/div");
  EXPECT_EQ(bar.Attr("class"), "progress--bar");
  auto spinner = dom.One("//img[@class='tavlo--spinner-rotate']");
  EXPECT_EQ(spinner.Attr("src"), "/assets/images/spinner_rotate.gif");
  EXPECT_EQ(spinner.Attr("alt"), "Loading spinner");
}

TEST(ErrorFrame, ShowsHintsAndTheErrorAsTextAndAdvancesOnlyWithRetry) {
  struct Case {
    ErrorData data;
    bool hook;
    bool heading;
  };
  // The two cases differ in title and retry flag: with the flag the frame asks for a new asset
  // after 5000 ms, without it the error stays, and an empty title writes no heading.
  for (const Case& c : std::vector<Case>{{{"Error selecting asset", "<b>boom</b> & more", true}, true, true},
                                         {{"", "plain", false}, false, false}}) {
    std::string out = Render([&](html::Writer& w) { return Error(w, c.data); });
    Dom dom(out);
    auto frame = dom.One("//div[@class='frame frame-error']");
    ASSERT_TRUE(frame.Valid()) << out;
    EXPECT_EQ(frame.Has("hx-on:htmx:load"), c.hook);
    if (c.hook) {
      EXPECT_EQ(frame.Attr("hx-on:htmx:load"), "setTimeout(function() { tavlo.triggerNewAsset(); }, 5000);");
    }
    EXPECT_EQ(dom.Count("//h2[@class='error--title']"), c.heading ? 1u : 0u);
    EXPECT_EQ(dom.Count("//li"), 4u);
    // The message has to come back with its tags as plain characters, while the count below shows
    // that no b element was made of them.
    EXPECT_EQ(dom.One("//code").Text(), c.data.Message);
    EXPECT_EQ(dom.Count("//b"), 0u);
  }
}

TEST(MessageFrame, DownloadingAddsTheHookAndThePollingIndicator) {
  std::string out = Render(
      [](html::Writer& w) { return Message(w, {"Downloading", "<ul><li>limit: <strong>10</strong></li></ul>", true}); });
  Dom dom(out);
  auto frame = dom.One("//div[@class='frame frame-message']");
  EXPECT_TRUE(frame.Has("hx-on:htmx:load"));
  // Unlike the error frame, this one takes its body as markup, so the strong element must survive.
  // Callers have to escape any outside text before passing it in.
  EXPECT_EQ(dom.One("//div[@class='message']//strong").Text(), "10");
  auto download = dom.One("//div[@id='download']");
  // The list is compared in order and in full, so adding an attribute to the indicator means
  // changing this test. The idle indicator in the status corner has only the last three, and so
  // never polls.
  EXPECT_EQ(download.AttrNames(),
            (std::vector<std::string>{"hx-post", "hx-trigger", "hx-swap", "id", "class", "hx-swap-oob"}));
  EXPECT_EQ(download.Attr("class"), "downloading");
  // The poll's empty answer must not be swapped into the indicator.
  EXPECT_EQ(download.Attr("hx-swap"), "none");
  // The sibling axis also fixes the order: the icon must come after the spinner within the same
  // figure.
  EXPECT_EQ(dom.Count("//div[@id='download']/figure/*[@id='downloading-spinner']/following-sibling::*"
                      "[@id='downloading--icon']"),
            1u);

  Dom idle(Render([](html::Writer& w) { return Message(w, {"", "x", false}); }));
  EXPECT_FALSE(idle.One("//div[@class='frame frame-message']").Has("hx-on:htmx:load"));
  EXPECT_EQ(idle.Count("//div[@id='download']"), 0u);
  EXPECT_EQ(idle.Count("//h2"), 0u);
}

TEST(IframeError, IsADocumentOfItsOwnWithEscapedTexts) {
  std::string out = Render([&](html::Writer& w) { return IframeError(w, "Error loading iframe content", kHostile); });
  // Searching backwards from position 0 can match only at the very start, so this means "begins
  // with". Even a blank before the doctype would fail.
  EXPECT_EQ(out.rfind("<!doctype html>", 0), 0u);
  Dom dom(out);
  EXPECT_EQ(dom.One("//html").Attr("lang"), "en");
  EXPECT_EQ(dom.One("//title").Text(), "iFrame demo");
  EXPECT_EQ(dom.One("//body").Attr("class"), "notranslate");
  EXPECT_EQ(dom.One("//div[@class='iframe-error']/h1").Text(), "Error loading iframe content");
  EXPECT_EQ(dom.One("//div[@class='iframe-error']/p").Text(), kHostile);
  EXPECT_EQ(dom.Count("//img"), 0u);
}

TEST(StatusCorner, StartsIdleWithoutPolling) {
  Dom dom(Render([](html::Writer& w) { return Status(w); }));
  EXPECT_TRUE(dom.One("//div[@id='status']/figure[@id='offline']/*[@class='offline--icon']").Valid());
  auto download = dom.One("//div[@id='status']/div[@id='download']");
  // Without hx-post and hx-trigger nothing is requested. The id and hx-swap-oob remain, so that a
  // later response can replace this element out of band with the polling one.
  EXPECT_EQ(download.AttrNames(), (std::vector<std::string>{"id", "class", "hx-swap-oob"}));
  EXPECT_EQ(download.Attr("class"), "");
  EXPECT_EQ(dom.Count("//*[@id='downloading-spinner']"), 0u);
  EXPECT_EQ(dom.Count("//*[@id='downloading--icon']"), 1u);
}

TEST(OfflineOverlay, VisibilityAndMaintenanceBox) {
  struct Case {
    bool visible;
    bool maintenance;
  };
  for (const Case& c : std::vector<Case>{{false, true}, {true, false}}) {
    std::string out = Render([&](html::Writer& w) {
      // The query is built out of order and already names a stream. The address must list the keys
      // sorted and carry "maintenance" in place of "clock", or the box would listen to the wrong
      // stream.
      return Recovery(w, Query({{"b", {"2"}}, {"a", {"1 x"}}, {"stream", {"clock"}}}), c.visible, c.maintenance);
    });
    Dom dom(out);
    auto overlay = dom.One("//div[@id='tavlo-offline-overlay']");
    EXPECT_EQ(overlay.Attr("role"), "alert");
    EXPECT_EQ(overlay.Attr("class"), c.visible ? "visible" : "");
    EXPECT_EQ(dom.Count("//div[@id='reconnect-animation']/div"), 8u);
    EXPECT_TRUE(dom.One("//div[@id='tavlo-offline-overlay-noise']").Valid());
    auto box = dom.One("//div[@hx-ext='sse']");
    EXPECT_EQ(box.Valid(), c.maintenance);
    if (c.maintenance) {
      EXPECT_EQ(box.Attr("sse-connect"), "/sse?a=1+x&b=2&stream=maintenance");
      EXPECT_EQ(box.Attr("sse-swap"), "maintenance");
      // The parsed attribute above shows plain ampersands, so the raw output is searched to see
      // that they were written as entities.
      EXPECT_NE(out.find("a=1+x&amp;b=2&amp;stream=maintenance"), std::string::npos);
    }
    auto scripts = dom.All("//script");
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts[0].Text().find("window.reconnectAnimation"), std::string::npos);
    // The first script defines the animation in both cases; the last one starts it, and only when
    // the overlay is visible from the outset.
    EXPECT_EQ(scripts.back().Text() == "window.reconnectAnimation()", c.visible);
  }
}

TEST(ClockBox, SubscribesToTheStreamOnlyForTheServerSource) {
  // The page's own stream value "x" is replaced by "clock", while its other keys are passed on.
  Dom server(Render(
      [](html::Writer& w) { return ClockContainer(w, "server", "bubble", Query({{"stream", {"x"}}, {"a", {"1"}}})); }));
  auto box = server.One("//div[@id='clock']");
  EXPECT_EQ(box.Attr("class"), "clock--theme-bubble");
  EXPECT_EQ(box.Attr("sse-connect"), "/sse?a=1&stream=clock");
  EXPECT_EQ(box.Attr("sse-swap"), "clock");
  EXPECT_EQ(server.Count("//div[@id='clock']/div[@class='clock--date']"), 1u);
  EXPECT_EQ(server.Count("//div[@id='clock']/div[@class='clock--time']"), 1u);

  Dom client(Render([](html::Writer& w) { return ClockContainer(w, "client", "fade", {}); }));
  // With the client as source there must be no subscription, since the server then has no time to
  // send to this box.
  EXPECT_FALSE(client.One("//div[@id='clock']").Has("sse-connect"));
}

TEST(ClockFragment, TimeLayouts) {
  struct Case {
    std::string format;
    bool seconds;
    bool am_pm;
    int hour;
    std::string text;
  };
  const auto* utc = date::locate_zone("UTC");
  // The 12-hour clock has no leading zero and shows midnight as 12, so hour 0 gives "12:05". The
  // 24-hour clock pads the hour, as in "09:05:07", and ignores the am/pm switch.
  for (const Case& c : std::vector<Case>{{"12", true, true, 21, "9:05:07pm"},
                                         {"12", false, true, 9, "9:05am"},
                                         {"12", false, false, 0, "12:05"},
                                         {"24", false, true, 21, "21:05"},
                                         {"24", true, false, 9, "09:05:07"}}) {
    config::Config cfg = config::New();
    cfg.TimeFormat = c.format;
    cfg.ShowSeconds = c.seconds;
    cfg.ShowAmPm = c.am_pm;
    EXPECT_EQ(clockTime(cfg, utils::LocalTime(2024, 3, 9, c.hour, 5, 7, utc)), c.text) << c.format << " " << c.hour;
  }
  config::Config cfg = config::New();
  // An empty format falls back to day/month/year, so 9 March 2024 reads "09/03/2024".
  cfg.DateFormat = "";
  cfg.ShowDate = true;
  cfg.ShowTime = false;
  auto now = utils::LocalTime(2024, 3, 9, 10, 0, 0, utc);
  EXPECT_EQ(clockDate(cfg, now), "09/03/2024");
  Dom dom(Render([&](html::Writer& w) { return Clock(w, cfg, now); }));
  EXPECT_EQ(dom.Count("//div[@class='clock--date']"), 1u);
  EXPECT_EQ(dom.Count("//div[@class='clock--time']"), 0u);
}

TEST(SleepPoller, WrittenOnlyWithBothTimesAndSleepOn) {
  struct Case {
    std::string start, end;
    bool disabled;
    bool written;
  };
  // The poller needs both times: leaving out the end drops it just as the disabling flag does. The
  // form and the controller element it works with must appear or vanish together.
  for (const Case& c : std::vector<Case>{{"22", "07", false, true}, {"22", "", false, false}, {"22", "07", true, false}}) {
    Dom dom(Render([&](html::Writer& w) { return Sleep(w, c.start, c.end, c.disabled); }));
    EXPECT_EQ(dom.Count("//form[@hx-get='/sleep']"), c.written ? 1u : 0u);
    EXPECT_EQ(dom.Count("//div[@id='sleep-controller']"), c.written ? 1u : 0u);
  }
  // The icon is left out here, yet the hidden element still passes the sleep state to the page
  // script when it loads.
  Dom asleep(Render([](html::Writer& w) { return SleepController(w, true, false, true, false); }));
  EXPECT_EQ(asleep.Count("//figure[@id='sleep-icon']"), 0u);
  EXPECT_EQ(asleep.One("//div[@hidden]").Attr("hx-on::load"), "tavlo.sleepMode(true,true,false)");
  Dom icon(Render([](html::Writer& w) { return SleepController(w, true, true, false, false); }));
  EXPECT_EQ(icon.Count("//figure[@id='sleep-icon']/span"), 1u);
}

TEST(LivePhotoPair, SourcesCarryTheEscapedPassword) {
  Dom dom(Render([](html::Writer& w) { return LivePhoto(w, "clip-1", "", "portrait", "a b&c"); }));
  auto videos = dom.All("//video");
  ASSERT_EQ(videos.size(), 2u);
  // Order matters: the bottom video comes first in the document and the top one after it, and only
  // the top one starts by itself.
  EXPECT_EQ(videos[0].Attr("data-live-photo-role"), "bottom");
  EXPECT_FALSE(videos[0].Has("autoplay"));
  EXPECT_EQ(videos[1].Attr("data-live-photo-role"), "top");
  EXPECT_TRUE(videos[1].Has("autoplay"));
  EXPECT_EQ(videos[1].Attr("class"), "frame--video--portrait live-photo live-photo-top");
  for (const auto& v : videos) {
    auto source = dom.One("source", v);
    // In the query a space becomes "+" and "&" becomes "%26"; a bare ampersand would cut the
    // password off after "a b".
    EXPECT_EQ(source.Attr("src"), "/video/clip-1?password=a+b%26c");
    EXPECT_FALSE(source.Has("type"));
  }
  // With no password the address ends at the id, without a stray question mark.
  EXPECT_EQ(VideoSource("clip-1", ""), "/video/clip-1");
}

TEST(WeatherBox, IntervalAndRotation) {
  // An interval of 0 stands for the default of 60 seconds, so it never becomes a trigger of "every
  // 0s".
  Dom plain(Render([](html::Writer& w) { return Weather(w, "fade", false, 0); }));
  auto box = plain.One("//div[@id='weather-container']");
  EXPECT_EQ(box.Attr("hx-trigger"), "load, every 60s");
  EXPECT_EQ(box.Attr("hx-swap"), "innerHTML");
  Dom rotating(Render([](html::Writer& w) { return Weather(w, "fade", true, 30); }));
  box = rotating.One("//div[@id='weather-container']");
  EXPECT_EQ(box.Attr("hx-trigger"), "load, every 30s");
  // Rotation delays the swap by one second and sends the current position with each request, so
  // the server can answer with the next entry.
  EXPECT_EQ(box.Attr("hx-swap"), "innerHTML swap:1s");
  EXPECT_NE(box.Attr("hx-vals").find("tavlo.weatherRotationPosition()"), std::string::npos);
}

config::RedirectItem Item(std::string name, std::string category = "") {
  config::RedirectItem i;
  i.Name = std::move(name);
  i.Category = std::move(category);
  return i;
}

TEST(RedirectsPanel, GroupsByCategoryAndCarriesThePassword) {
  config::Redirects r;
  r.ShowAlbums = true;
  // Items are grouped by category in order of first appearance, and the ones without a category
  // share the first group. That makes "/one" and "five", then "two" and "four" under Family, then
  // "three"; the fourth block is the placeholder that loads the albums.
  r.Items = {Item("/one"), Item("two", "Family"), Item("three", "Trips"), Item("four", "Family"), Item("five")};
  std::string out = Render([&](html::Writer& w) { return Redirects(w, r, Query({{"password", {"a b&c"}}})); });
  Dom dom(out);
  auto groups = dom.All("//div[@class='redirects--shadow']/div");
  ASSERT_EQ(groups.size(), 4u) << out;
  EXPECT_EQ(groups[0].Attr("tabindex"), "0");
  EXPECT_FALSE(groups[0].Has("class"));
  EXPECT_EQ(dom.Count("a", groups[0]), 2u);
  EXPECT_EQ(dom.One("h3", groups[1]).Text(), "Family");
  EXPECT_EQ(dom.Count("a", groups[1]), 2u);
  EXPECT_EQ(groups[2].Attr("tabindex"), "2");
  // The albums get the number of item groups plus one: three groups give 4, and the empty panel
  // below gives 1.
  EXPECT_EQ(groups[3].Attr("hx-get"), "/redirects/albums?password=a+b%26c&tabindex=4");
  auto first = dom.One("a", groups[0]);
  EXPECT_EQ(first.Attr("href"), "/one?password=a+b%26c");
  // The label loses the leading slash of the name, while the link keeps exactly one.
  EXPECT_EQ(first.Text(), "one");

  config::Redirects none;
  none.ShowAlbums = true;
  Dom empty(Render([&](html::Writer& w) { return Redirects(w, none, {}); }));
  // With no query to carry over, the separator still stands before the tab index, and this exact
  // form is expected.
  EXPECT_EQ(empty.One("//div[@hx-trigger='load']").Attr("hx-get"), "/redirects/albums?&tabindex=1");
}

TEST(AlbumsCategory, LinksCarryThePasswordKeyOnly) {
  std::vector<config::RedirectItem> albums = {AlbumRedirectItem("album-1", "Summer <b>"), AlbumRedirectItem("album-2", "B")};
  struct Case {
    utils::Values query;
    std::string href;
  };
  // One key at most is passed on: the password wins when both are present, and the other is used
  // only without it. A password key that holds no value is still written, as "password=".
  for (const Case& c : std::vector<Case>{{Query({{"password", {"p w+"}}, {"authsecret", {"s"}}}), "/?album=album-1&password=p+w%2B"},
                                         {Query({{"authsecret", {"s"}}}), "/?album=album-1&authsecret=s"},
                                         {Query({{"password", {}}}), "/?album=album-1&password="},
                                         {{}, "/?album=album-1"}}) {
    Dom dom(Render([&](html::Writer& w) { return AlbumRedirectsFragment(w, c.query, 3, albums); }));
    auto box = dom.One("//div[@class='redirect-category']");
    EXPECT_EQ(box.Attr("tabindex"), "3");
    EXPECT_EQ(dom.One("h3", box).Text(), "Albums");
    auto links = dom.All("a", box);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].Attr("href"), c.href);
    // Album names are written as text, so the tag in the name has to show up as characters.
    EXPECT_EQ(links[0].Text(), "Summer <b>");
  }
}

}  // namespace
}  // namespace tavlo::partials
