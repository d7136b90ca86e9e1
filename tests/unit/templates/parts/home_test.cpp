// The slideshow page: root settings, main element, the boxes around it, the
// iframe entries, the client-data element and hostile query values; and the
// navigation menu it holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "dom.hpp"
#include "fixtures.hpp"
#include "templates/partials/menu.hpp"
#include "templates/partials/query.hpp"
#include "templates/views/home.hpp"
#include "utils/log.hpp"

namespace tavlo::views {
namespace {

using testing::ClassIs;
using testing::Dom;
using testing::View;

// The leading quote and angle bracket would end a quoted attribute and its tag. Written without
// escaping, the rest would parse as a real img element with an event handler, which is what the
// hostile test searches the tree for.
const std::string kHostile = "\"><img src=x onerror=alert(1)>";

// Renders the whole page with a fixed secret. A failed status is reported through EXPECT, so the
// caller still receives whatever was written. The error is read only when the status is false,
// since a success holds none.
std::string Page(const common::ViewData& view) {
  html::Writer w;
  auto st = Home(w, "secret", view);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return w.take();
}

TEST(SlideshowPage, RootSettingsAndMainElement) {
  common::ViewData view = View();
  view.Tavlo.HTTPTimeout = 20;
  std::string out = Page(view);
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test. A
  // failure prints the first 200 characters instead of the whole page.
  EXPECT_EQ(out.rfind("<!doctype html><html class=\"notranslate\" hx-include=", 0), 0u) << out.substr(0, 200);
  Dom dom(out);
  auto root = dom.One("/html");
  // Comparing the vectors pins both the names and their order, so an attribute added, dropped or
  // moved fails here.
  EXPECT_EQ(root.AttrNames(), (std::vector<std::string>{"class", "hx-include", "hx-request", "hx-vals", "lang"}));
  // The 20 seconds set above become 20 * 4 * 1000 = 80000 milliseconds.
  EXPECT_EQ(root.Attr("hx-request"), "{\"timeout\":80000}");
  // The parsed tree has its entities decoded already, so the escaped form of the quotes has to be
  // looked for in the raw output.
  EXPECT_NE(out.find("hx-request=\"{&#34;timeout&#34;:80000}\""), std::string::npos);
  EXPECT_EQ(root.Attr("hx-include"), ".tavlo-param, .tavlo-history--entry");
  EXPECT_EQ(root.Attr("hx-vals"), "js:{...tavlo.clientData()}");
  EXPECT_EQ(root.Attr("lang"), "en");
  EXPECT_EQ(dom.One("//body").Attr("class"), "notranslate");
  auto main = dom.One("//body/div[@id='tavlo-container']/main[@id='tavlo']");
  ASSERT_TRUE(main.Valid());
  EXPECT_EQ(main.AttrNames(),
            (std::vector<std::string>{"id", "hx-post", "hx-trigger", "hx-on::before-send", "hx-on::after-swap"}));
  EXPECT_EQ(main.Attr("hx-post"), "/asset/new");
  EXPECT_EQ(main.Attr("hx-on::after-swap"), "tavlo.releaseRequestLock(), tavlo.cleanupFrames()");
  EXPECT_TRUE(dom.One("img[@class='tavlo--spinner-rotate']", main).Valid());
  EXPECT_NE(out.find("keyup[key==&#39;ArrowRight&#39;]"), std::string::npos);
  // The script bundle comes last in the container.
  auto last = dom.One("//div[@id='tavlo-container']/*[last()]");
  EXPECT_EQ(last.Name(), "script");
  EXPECT_EQ(last.Attr("src"), "/assets/js/tavlo.0.47.1.js");
  // A count of exactly one rejects a missing element as well as a duplicated id.
  for (const char* id : {"tavlo-params", "tavlo-history", "status", "tavlo-offline-overlay", "navigation-interaction-area"}) {
    EXPECT_EQ(dom.Count(std::string("//*[@id='") + id + "']"), 1u) << id;
  }
}

// Calls the two helpers directly, without rendering a page: first the conversion of the timeout,
// then the trigger list built from the configuration.
TEST(SlideshowPage, TimeoutAndTriggers) {
  // 20 gives 20 * 4000 = 80000. Zero stays zero, and a negative value is raised to zero so that no
  // negative timeout reaches the page.
  for (auto [seconds, ms] : std::vector<std::pair<int64_t, int64_t>>{{20, 80000}, {0, 0}, {-5, 0}}) {
    EXPECT_EQ(formatTimeout(seconds), ms);
  }
  struct Case {
    std::string transition;
    bool no_navigation;
    std::string trigger;
  };
  // These two triggers remain when navigation is disabled. The comparison below is exact, so the
  // line breaks and tabs belong to the expected value.
  const std::string tail = "tavlo-new-asset throttle:1s,\n\t\ttavlo-new-offline-asset from:body\n\t";
  // Builds the list expected with navigation on: the same throttle for the next area, the menu's
  // next button and the right arrow key, followed by the common tail.
  auto full = [&](const std::string& t) {
    return "load,\n\t\tclick from:#navigation-interaction-area--next-asset throttle:" + t +
           "s,\n\t\tclick from:.navigation--next-asset throttle:" + t + "s,\n\t\tkeyup[key=='ArrowRight'] from:body throttle:" +
           t + "s,\n\t\t" + tail;
  };
  // A name such as slide-left takes the slide duration and push-random the push duration. The bare
  // name slide, like fade and the empty name, falls back to one second. Durations are printed with
  // six decimals, so 2 becomes 2.000000.
  for (const Case& c : std::vector<Case>{{"slide-left", false, full("2.000000")},
                                         {"push-random", false, full("3.000000")},
                                         {"fade", false, full("1.000000")},
                                         {"slide", false, full("1.000000")},
                                         {"", false, full("1.000000")},
                                         {"slide-left", true, "load,\n\t\t" + tail}}) {
    config::Config cfg = config::New();
    cfg.Transition = c.transition;
    // The two durations differ from each other and from the one-second fallback, so picking the
    // wrong one changes the expected text.
    cfg.SlideTransitionDuration = 2;
    cfg.PushTransitionDuration = 3;
    cfg.DisableNavigation = c.no_navigation;
    EXPECT_EQ(triggers(cfg), c.trigger) << c.transition;
  }
}

TEST(SlideshowPage, SettingsDecideTheBoxes) {
  // Every row starts from a fresh default view: set changes it, the page is rendered and parsed,
  // and check looks at the resulting tree.
  struct Case {
    std::string name;
    std::function<void(common::ViewData&)> set;
    std::function<void(const Dom&)> check;
  };
  for (const Case& c : std::vector<Case>{
           {"offline mode enabled but not in use",
            [](common::ViewData& v) { v.OfflineMode.Enabled = true; },
            [](const Dom& d) { EXPECT_EQ(d.One("//main").Attr("hx-post"), "/asset/new"); }},
           {"offline mode in use",
            [](common::ViewData& v) {
              // The row before sets Enabled alone and keeps /asset/new, so it is UseOfflineMode
              // that moves the route here.
              v.OfflineMode.Enabled = true;
              v.UseOfflineMode = true;
            },
            [](const Dom& d) { EXPECT_EQ(d.One("//main").Attr("hx-post"), "/asset/offline"); }},
           {"navigation off",
            [](common::ViewData& v) { v.DisableNavigation = true; },
            [](const Dom& d) {
              EXPECT_EQ(d.Count("//*[@id='navigation-interaction-area']"), 0u);
              EXPECT_EQ(d.Count("//nav"), 0u);
            }},
           {"ui off",
            [](common::ViewData& v) {
              // ShowTime asks for a clock, but DisableUI outranks it and the whole section is left
              // out.
              v.DisableUI = true;
              v.ShowTime = true;
            },
            [](const Dom& d) { EXPECT_EQ(d.Count("//section[@id='clock-weather-container']"), 0u); }},
           {"weather without clock",
            [](common::ViewData& v) { v.Queries["weather"] = {"rotate"}; },
            [](const Dom& d) {
              auto divs = d.All("//section[@id='clock-weather-container']/div");
              // An ASSERT inside a lambda returns from that lambda alone. It protects the indexing
              // below, and the loop still goes on to the next row.
              ASSERT_EQ(divs.size(), 2u);
              // The clock's box is written even without a clock, which keeps the weather in the
              // second box.
              EXPECT_TRUE(divs[0].Children().empty());
              // The exact value rotate adds a one-second delay before htmx swaps in the answer.
              // The next row shows that the match respects case.
              EXPECT_EQ(d.One("//div[@id='weather-container']").Attr("hx-swap"), "innerHTML swap:1s");
            }},
           {"weather Rotate with a capital does not rotate",
            [](common::ViewData& v) { v.Queries["weather"] = {"Rotate"}; },
            [](const Dom& d) { EXPECT_EQ(d.One("//div[@id='weather-container']").Attr("hx-swap"), "innerHTML"); }},
           {"clock",
            [](common::ViewData& v) { v.ShowDate = true; },
            [](const Dom& d) {
              // XPath counts from one, so div[1] is the first box, the one left empty in the
              // weather row.
              EXPECT_EQ(d.Count("//section[@id='clock-weather-container']/div[1]/div[@id='clock']"), 1u);
              EXPECT_EQ(d.Count("//div[@id='weather-container']"), 0u);
            }},
           {"progress bar and sleep",
            [](common::ViewData& v) {
              v.ShowProgressBar = true;
              v.ProgressBarPosition = "bottom";
              v.SleepStart = "22";
              v.SleepEnd = "07";
            },
            [](const Dom& d) {
              EXPECT_EQ(d.Count("//div[@class='progress progress-bottom']"), 1u);
              EXPECT_EQ(d.Count("//div[@id='sleep-controller']"), 1u);
            }},
           {"maintenance",
            [](common::ViewData& v) { v.Tavlo.MaintenanceFile = "maintenance.txt"; },
            [](const Dom& d) {
              // The overlay element is on the page without maintenance too. The setting empties
              // its class attribute and puts the element for the maintenance event inside it.
              EXPECT_EQ(d.One("//div[@id='tavlo-offline-overlay']").Attr("class"), "");
              EXPECT_EQ(d.Count("//div[@id='tavlo-offline-overlay']//div[@sse-swap='maintenance']"), 1u);
            }},
       }) {
    // Failures inside the check lambdas report only the lambda's own line, so the trace supplies
    // the name of the row.
    SCOPED_TRACE(c.name);
    common::ViewData view = View();
    c.set(view);
    Dom dom(Page(view));
    c.check(dom);
  }
}

// Parses the JSON that the page embeds for its script and checks the key set, the unit conversions
// and which query values are passed on.
TEST(SlideshowPage, ClientDataHoldsTheTwentySixSettings) {
  common::ViewData view = View();
  // The units change on the way out: a delay of 2 becomes 2000, seconds to milliseconds, and an
  // interval of 5 becomes 300, minutes to seconds.
  view.LivePhotoLoopDelay = 2;
  view.BurnInInterval = 5;
  // A name with two values turns into an array in params, while one with a single value turns into
  // a plain string.
  view.Queries["tag"] = {"a", "b"};
  view.Queries["person"] = {"x & y"};
  // The password, the authsecret and the entry with an empty name must all be missing from params.
  // The exact comparison below fails if one of them reaches the page.
  view.Queries["password"] = {"secret"};
  view.Queries["authsecret"] = {"secret"};
  view.Queries[""] = {"empty"};
  std::string out = Page(view);
  Dom dom(out);
  auto element = dom.One("//script[@id='tavlo-data'][@type='application/json']");
  ASSERT_TRUE(element.Valid());
  auto data = nlohmann::json::parse(element.Text());
  std::vector<std::string> keys;
  // The JSON library keeps object members sorted by key, so the expected list is alphabetical
  // whatever order the page writes.
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "burnInDuration", "burnInInterval", "burnInOpacity", "clockSource", "dateFormat", "debug",
                      "debugVerbose", "disableNavigation", "disableScreensaver", "downArrowAction", "duration",
                      "httpTimeout", "langCode", "livePhotoLoopDelay", "livePhotos", "params", "showAmPm",
                      "showDate", "showMoreInfo", "showRedirects", "showSeconds", "showTime", "timeFormat",
                      "transition", "upArrowAction", "version"}));
  EXPECT_EQ(data["livePhotoLoopDelay"], 2000);
  EXPECT_EQ(data["burnInInterval"], 300);
  EXPECT_EQ(data["showRedirects"], false);
  EXPECT_EQ(data["version"], "0.47.1");
  EXPECT_EQ(data["params"], (nlohmann::json{{"tag", {"a", "b"}}, {"person", "x &amp; y"}}));
  // Ties the page's script to the element: the script finds the data by this id, so renaming it on
  // one side alone would break the client.
  EXPECT_NE(out.find("JSON.parse(document.getElementById('tavlo-data').textContent)"), std::string::npos);

  config::RedirectItem item;
  item.Name = "family";
  view.Redirects.Items.push_back(item);
  // The temporary Dom lives until the end of the full expression, so the node taken from it can
  // still be read within this statement.
  EXPECT_EQ(nlohmann::json::parse(Dom(Page(view)).One("//script[@id='tavlo-data']").Text())["showRedirects"], true);
}

TEST(SlideshowPage, HostileQueryValuesStayInert) {
  common::ViewData view = View();
  // The hostile text goes in as a value, as a parameter name and as the weather setting, because
  // these reach different places on the page.
  view.Queries["person"] = {kHostile};
  view.Queries[kHostile] = {"x"};
  view.Queries["weather"] = {kHostile};
  view.ShowTime = true;
  view.ClockSource = "server";
  std::string out = Page(view);
  Dom dom(out);
  // Looks at the parsed tree rather than the raw text: the words may appear as text, but neither
  // an element nor an attribute may have come from them.
  EXPECT_EQ(dom.Count("//img[@src='x']"), 0u);
  EXPECT_EQ(dom.Count("//*[@onerror]"), 0u);
  auto inputs = dom.All("//form[@id='tavlo-params']/input");
  bool found = false;
  // The decoded value must equal the input exactly, which shows that it was escaped and not
  // stripped or altered.
  for (const auto& input : inputs) found |= input.Attr("name") == "person" && input.Attr("value") == kHostile;
  EXPECT_TRUE(found);
  // In the client data the value is escaped twice: as HTML, then as JSON.
  auto element = dom.One("//script[@id='tavlo-data']");
  // An HTML parser reads script content as raw text up to a closing tag, so a bare angle bracket
  // in the data could end the element early.
  EXPECT_EQ(element.Text().find('<'), std::string::npos);
  auto params = nlohmann::json::parse(element.Text())["params"];
  EXPECT_EQ(params["person"], "&#34;&gt;&lt;img src=x onerror=alert(1)&gt;");
  // No other script carries the value.
  for (const auto& s : dom.All("//script[not(@id)]")) EXPECT_EQ(s.Text().find("onerror"), std::string::npos);
}

// Runs in a directory of its own: local iframe files are read from the working directory.
class IframeEntries : public ::testing::Test {
 protected:
  // The old directory is saved before the change. The process id in the name keeps parallel runs
  // apart. The file is written after the change, so its relative name lands in the new directory,
  // and the temporary stream closes at once, which flushes it before a test reads it.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("tavlo-iframe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::current_path(dir_);
    std::ofstream("Local.HTML") << "<p>local <b>content</b></p>";
  }
  // The working directory is restored before the removal, so the process never stands in a deleted
  // directory.
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

// A table of entries is rendered one page at a time. Every entry must yield an iframe, including
// the refused ones, whose message is shown as the embedded document.
TEST_F(IframeEntries, URLsByAddressLocalFilesInlineErrorsAsPages) {
  struct Case {
    std::string entry;
    std::string src;       // when shown by address
    std::string contains;  // in the srcdoc otherwise
  };
  // Opened before the loop and kept beyond it, because the log is checked once for the whole
  // table.
  log::Capture capture;
  // Path checks refuse parent steps, absolute paths and even two dots within a name, as in
  // my..page.html. The extension test ignores case, so Local.HTML passes, while the directory a is
  // stopped for having no HTML extension. The absent a.html passes both checks and fails at the
  // file access.
  for (const Case& c : std::vector<Case>{
           {"https://example.com/board", "https://example.com/board", ""},
           {"JAVASCRIPT://host/%0aalert(1)", "about:invalid#zTavloz", ""},
           {"Local.HTML", "", "<p>local <b>content</b></p>"},
           {"../x.html", "", "Security Error: Invalid file path: ../x.html"},
           {"a/../../x.html", "", "Security Error: Invalid file path: a/../../x.html"},
           {"/srv/x.html", "", "Security Error: Invalid file path: /srv/x.html"},
           {"my..page.html", "", "Security Error: Invalid file path: my..page.html"},
           {"notes.txt", "", "Non-HTML file requested for iframe: notes.txt"},
           {"a.html", "", "Error accessing iframe file: a.html"},
           {"a", "", "Non-HTML file requested for iframe: a"},
       }) {
    common::ViewData view = View();
    view.Iframe = {c.entry};
    Dom dom(Page(view));
    auto iframe = dom.One("//iframe");
    ASSERT_TRUE(iframe.Valid()) << c.entry;
    EXPECT_EQ(iframe.Attr("allowtransparency"), "true");
    EXPECT_EQ(iframe.Attr("frameborder"), "0");
    if (!c.src.empty()) {
      EXPECT_EQ(iframe.Attr("src"), c.src) << c.entry;
      // The title names the entry as configured, even where the address itself was replaced by
      // about:invalid.
      EXPECT_EQ(iframe.Attr("title"), "External content from " + c.entry);
    } else {
      // Asks for the presence of the attribute, so an empty src would fail as well.
      EXPECT_FALSE(iframe.Has("src"));
      EXPECT_EQ(iframe.Attr("title"), "Embedded local content");
      EXPECT_NE(iframe.Attr("srcdoc").find(c.contains), std::string::npos) << c.entry << ": " << iframe.Attr("srcdoc");
    }
  }
  // Each message has to occur somewhere in the table's run; these checks do not tie it to a
  // particular row.
  EXPECT_TRUE(capture.Has(log::Level::Warn, "Potential directory traversal attempt"));
  EXPECT_TRUE(capture.Has(log::Level::Warn, "Non-HTML file requested for iframe"));
  EXPECT_TRUE(capture.Has(log::Level::Error, "Error accessing iframe file"));
}

// Renders the menu alone, converting the view's queries to the form that the menu takes.
std::string MenuOf(const common::ViewData& view) {
  html::Writer w;
  EXPECT_TRUE(partials::Menu(w, partials::ToValues(view.Queries), "secret", view));
  return w.take();
}

TEST(NavigationMenu, AreasButtonsAndThrottles) {
  common::ViewData view = View();
  view.Transition = "slide-left";
  view.SlideTransitionDuration = 2;
  view.MenuPosition = "bottom";
  config::Webhook hook;
  hook.URL = "http://127.0.0.1:1/";
  // The capitals matter: the event is compared exactly, so this webhook adds no fourth area until
  // its name is changed below.
  hook.Event = "User.Navigation.Custom";
  view.Webhooks.push_back(hook);
  Dom dom(MenuOf(view));
  // The order is previous, menu, next. A custom-navigation area comes between the menu and next,
  // which moves next from index 2 to 3.
  auto areas = dom.One("//nav[@id='navigation-interaction-area']").Children();
  ASSERT_EQ(areas.size(), 3u) << "an event in another case is no custom-navigation webhook";
  EXPECT_EQ(areas[1].Attr("class"), "navigation-interaction-area--menu-bottom");
  std::string trigger = areas[0].Attr("hx-trigger");
  // The slide duration of 2 set above throttles all four triggers, including the custom event.
  EXPECT_EQ(trigger,
            "\n\t click throttle:2.000000s,\n\t click from:.navigation--prev-asset throttle:2.000000s,\n\t "
            "keyup[key=='ArrowLeft'] from:body throttle:2.000000s,\n\t tavlo-prev-asset throttle:2.000000s\n\t");
  // The element is found by one of its classes, and the comparison then pins the whole attribute
  // with its order.
  EXPECT_EQ(dom.One("//nav[" + ClassIs("navigation") + "]").Attr("class"), "navigation navigation-hidden navigation-bottom");
  EXPECT_EQ(dom.Count("//div[@id='more-info'][@hx-swap-oob='true']"), 1u);
  // Defaults: media buttons, more information and fullscreen.
  EXPECT_EQ(dom.Count("//div[" + ClassIs("navigation--media-buttons") + "]/div"), 3u);
  EXPECT_EQ(dom.Count("//*[" + ClassIs("navigation--more-info") + "]"), 1u);
  EXPECT_EQ(dom.Count("//*[" + ClassIs("navigation--fullscreen") + "]"), 1u);
  EXPECT_EQ(dom.Count("//*[" + ClassIs("navigation--mute") + "]"), 0u);
  EXPECT_EQ(dom.Count("//*[" + ClassIs("navigation--links") + "]"), 0u);
  EXPECT_EQ(dom.Count("//*[@id='redirects-container']"), 0u);

  view.Webhooks[0].Event = "user.navigation.custom";
  // No redirect items are added, so showing albums is enough by itself to bring the redirects
  // container and the links button.
  view.Redirects.ShowAlbums = true;
  view.ShowVideos = true;
  view.ShowClearCacheButton = true;
  Dom more(MenuOf(view));
  // The variable now holds nodes of the second tree; both trees live to the end of the test.
  areas = more.One("//nav[@id='navigation-interaction-area']").Children();
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_EQ(areas[1].Attr("class"), "navigation-interaction-area--menu-bottom has-custom-navigation");
  EXPECT_EQ(areas[2].Attr("id"), "navigation-interaction-area--custom-navigation");
  EXPECT_EQ(areas[2].Attr("hx-post"), "/webhooks");
  EXPECT_EQ(nlohmann::json::parse(areas[2].Attr("hx-headers"))["tavlo-webhook-event"], "user.navigation.custom");
  EXPECT_EQ(areas[3].Attr("id"), "navigation-interaction-area--next-asset");
  EXPECT_EQ(more.Count("//*[@id='redirects-container']"), 1u);
  EXPECT_EQ(more.One("//*[" + ClassIs("navigation--links") + "]").Attr("aria-expanded"), "false");
  EXPECT_EQ(more.One("//*[" + ClassIs("navigation--flush-cache") + "]").Attr("hx-get"), "/cache/flush");
  // Showing videos brings the mute button, and it starts in the muted state.
  EXPECT_TRUE(more.One("//*[" + ClassIs("navigation--mute") + "]").HasClass("is-muted"));
}

}  // namespace
}  // namespace tavlo::views
