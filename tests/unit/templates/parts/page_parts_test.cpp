// The slideshow page's container, history form, head and menu.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dom.hpp"
#include "fixtures.hpp"
#include "templates/partials/container.hpp"
#include "templates/partials/head.hpp"
#include "templates/partials/history.hpp"
#include "templates/partials/menu.hpp"
#include "templates/partials/page_params.hpp"
#include "utils/crypto.hpp"

namespace tavlo::partials {
namespace {

using testing::Dom;
using testing::Picture;
using testing::View;
using Entries = std::vector<std::string>;

// Renders the container around one empty main element and hands back the markup. The key "secret"
// must stay the one used to recompute the signature further down. Failures use EXPECT, because
// ASSERT cannot be used in a function that returns a value.
std::string Contained(const common::ViewData& view) {
  html::Writer w;
  // The child callback writes into the same writer as the container, so its output lands between
  // the container's opening and closing tags, and its status is passed back to the container.
  auto st = TavloContainer(w, "secret", view, [&] {
    w.tag("main").id("tavlo").end();
    return w.status();
  });
  EXPECT_TRUE(st);
  return w.take();
}

TEST(SlideContainer, SwapModeClassesAndStylePerTransition) {
  struct Case {
    std::string transition;
    std::string swap;
    std::string classes;
    std::string style;  // "" for none
  };
  // The empty transition and "none" must give the same result. Slide and push rows carry two
  // classes, the family and the exact transition, and their style rules are keyed on the family
  // class alone.
  for (const Case& c : std::vector<Case>{
           {"", "beforeend", "transition-none layout-single", ""},
           {"none", "beforeend", "transition-none layout-single", ""},
           {"fade", "innerHTML swap:1.0s", "transition-fade layout-single",
            ".transition-fade #tavlo.htmx-swapping{transition: opacity 1.0s ease-out;}"},
           {"cross-fade", "beforeend", "transition-cross-fade layout-single",
            ".transition-cross-fade .frame{animation-duration: 1.0s;}"},
           {"slide-left", "beforeend settle:2.0s", "transition-slide transition-slide-left layout-single",
            ".transition-slide .frame{animation-duration: 2.0s;}"},
           {"slide-random", "beforeend settle:2.0s", "transition-slide transition-slide-random layout-single",
            ".transition-slide .frame{animation-duration: 2.0s;}"},
           {"push-random", "afterbegin settle:2.5s", "transition-push transition-push-random layout-single",
            ".transition-push .frame.htmx-added,.transition-push .frame.htmx-added ~ .frame{animation-duration: "
            "2.5s;}"},
       }) {
    common::ViewData view = View();
    view.Transition = c.transition;
    // Set for every row, but only the push row may show it: 2.5 turns into "settle:2.5s" and
    // "animation-duration: 2.5s;". The 1.0s and 2.0s of the other rows come from the fixture's
    // view.
    view.PushTransitionDuration = 2.5f;
    std::string out = Contained(view);
    Dom dom(out);
    auto box = dom.One("//div[@id='tavlo-container']");
    EXPECT_EQ(box.Attr("hx-swap"), c.swap) << c.transition;
    EXPECT_EQ(box.Attr("class"), c.classes) << c.transition;
    auto style = dom.One("//div[@id='tavlo-container']/style");
    // A missing style element reads as "", which is how the rows without a rule are compared.
    EXPECT_EQ(style.Valid() ? style.Text() : "", c.style) << c.transition;
    EXPECT_TRUE(dom.One("//div[@id='tavlo-container']/main").Valid());
  }
}

TEST(SlideContainer, LayoutFramelessAndCustomClassesEachOnce) {
  common::ViewData view = View();
  view.Layout = "splitview";
  view.Frameless = true;
  // The stray blanks and the repeated "frameless" are deliberate. The name is already added by the
  // Frameless setting, so it keeps that place and is dropped from the custom list, which leaves
  // "my-wall extra" at the end.
  view.CustomCSSClass = " my-wall  frameless extra ";
  EXPECT_EQ(Dom(Contained(view)).One("//div[@id='tavlo-container']").Attr("class"),
            "transition-none layout-splitview frameless my-wall extra");
}

TEST(SlideContainer, SignedHeadersAndWebhookTriggerOnlyForAMatchingEvent) {
  common::ViewData view = View();
  // The quotes have to survive two layers, the JSON string and the HTML attribute around it.
  // Missing either one makes the parse below fail or changes the value.
  view.DeviceID = "device \"1\"";
  auto box = Dom(Contained(view)).One("//div[@id='tavlo-container']");
  EXPECT_FALSE(box.Has("hx-post"));
  auto headers = nlohmann::json::parse(box.Attr("hx-headers"));
  // The exact count makes an additional header fail the test, not just a missing one.
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers["tavlo-version"], "0.47.1");
  EXPECT_EQ(headers["tavlo-device-id"], "device \"1\"");
  ASSERT_TRUE(headers["X-Timestamp"].is_number_integer());
  // The time of rendering is not known here, so the expected signature is computed from the
  // timestamp the header itself carries. This also proves that the two belong together.
  EXPECT_EQ(headers["X-Signature"], utils::CalculateSignature("secret", std::to_string(headers["X-Timestamp"].get<int64_t>())));

  // Only the URL is filled in, so the event name stays empty.
  config::Webhook empty_event;
  empty_event.URL = "http://127.0.0.1:1/hook";
  view.Webhooks.push_back(empty_event);
  box = Dom(Contained(view)).One("//div[@id='tavlo-container']");
  // A webhook without an event must not turn every click on the page into a post.
  EXPECT_FALSE(box.Has("hx-post"));
  EXPECT_FALSE(box.Has("hx-trigger"));
  EXPECT_FALSE(nlohmann::json::parse(box.Attr("hx-headers")).contains("tavlo-webhook-event"));

  // The same webhook is asked for directly with a named event. An empty event matches no name, so
  // there is still nothing to post.
  html::Attrs custom = webhookAttributes("user.navigation.custom", "secret", view);
  EXPECT_FALSE(custom.contains("hx-post"));
  // Naming the event is the only change between the two calls, so the attributes that appear now
  // are due to the match.
  view.Webhooks[0].Event = "user.navigation.custom";
  custom = webhookAttributes("user.navigation.custom", "secret", view);
  EXPECT_EQ(custom["hx-post"], "/webhooks");
  EXPECT_EQ(nlohmann::json::parse(custom["hx-headers"])["tavlo-webhook-event"], "user.navigation.custom");
}

TEST(RefreshCheck, HeaderTextKeepsItsFormAndQuotedValuesStayInside) {
  // Renders the check form and returns its header attribute as the parser decodes it, so the
  // assertions see the text that a browser client would read.
  auto headers = [](std::string_view version, std::string_view stamp) {
    html::Writer w;
    EXPECT_TRUE(RefreshCheck(w, version, stamp));
    return Dom(w.str()).One("//form[@hx-post='/refresh/check']").Attr("hx-headers");
  };
  // Compared as text and not as JSON, since the uneven spacing is part of what is pinned: there is
  // a blank after the first colon but none after the second.
  EXPECT_EQ(headers("0.47.1", "2024-05-01T10:00:00+02:00"),
            R"({"tavlo-version": "0.47.1", "tavlo-reload-timestamp":"2024-05-01T10:00:00+02:00"})");

  // Pasted in unescaped, this value would close its string and open a member "x", and its last
  // backslash would swallow the closing quote. Escaped properly, it leaves two members and comes
  // back unchanged.
  const std::string hostile = R"(1", "x": "<b>\)";
  auto parsed = nlohmann::json::parse(headers(hostile, "t"));
  EXPECT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed["tavlo-version"], hostile);
}

// Renders the history form and returns the entry values in document order, checking on the way
// that each input has the name, class and type the form relies on. The form must occur once and be
// marked for an out-of-band swap.
std::vector<std::string> Posted(const common::ViewData& view) {
  html::Writer w;
  EXPECT_TRUE(RenderHistory(w, view));
  Dom dom(w.str());
  EXPECT_EQ(dom.Count("//form[@id='tavlo-history'][@hx-swap-oob='true']"), 1u);
  std::vector<std::string> values;
  for (const auto& input : dom.All("//form[@id='tavlo-history']/input")) {
    EXPECT_EQ(input.Attr("name"), "history");
    EXPECT_EQ(input.Attr("class"), "tavlo-history--entry");
    EXPECT_EQ(input.Attr("type"), "hidden");
    values.push_back(input.Attr("value"));
  }
  return values;
}

TEST(HistoryForm, UpdateRules) {
  struct Case {
    Entries history;
    std::vector<common::ViewImageData> assets;
    Entries expected;
  };
  auto a = Picture("a", false, "u");
  auto b = Picture("b", false, "u");
  // A star marks the current entry. New assets are appended, and take over the star, when the
  // history is empty or its last entry is marked and differs from them: "*a:u" with b shown
  // becomes "a:u", "*b:u". A star further up, or none at all, leaves the list as it is. Several
  // assets share one entry, joined by commas. When an entry is added, stars inside older ones are
  // removed too, so "x*y:u" becomes "xy:u". With no history and no assets one empty value remains.
  for (const Case& c : std::vector<Case>{
           {{}, {a}, {"*a:u"}},
           {{}, {a, b}, {"*a:u,b:u"}},
           {{"*a:u"}, {b}, {"a:u", "*b:u"}},
           {{"a:u", "*b:u"}, {b}, {"a:u", "*b:u"}},
           {{"a:u", "*b:u", "c:u"}, {a}, {"a:u", "*b:u", "c:u"}},
           {{"a:u", "b:u"}, {a}, {"a:u", "b:u"}},
           {{"a:u", ""}, {a}, {"a:u", ""}},
           {{"x*y:u", "*c:u"}, {b}, {"xy:u", "c:u", "*b:u"}},
           {{}, {}, {""}},
       }) {
    common::ViewData view = View(c.assets);
    view.History = c.history;
    EXPECT_EQ(Posted(view), c.expected) << ::testing::PrintToString(c.history);
  }
}

TEST(HistoryForm, KeepsTheLastTwentyEntries) {
  common::ViewData view = View({Picture("new", false, "u")});
  // Entries id0 to id21 with the star on the last one, so the new picture is appended and makes
  // 23. Cutting to twenty drops id0 to id2 and leaves id3 to id21 plus the new one.
  for (int i = 0; i < 22; ++i) view.History.push_back((i == 21 ? "*" : "") + std::string("id") + std::to_string(i) + ":u");
  Entries posted = Posted(view);
  ASSERT_EQ(posted.size(), 20u);
  EXPECT_EQ(posted.front(), "id3:u");
  EXPECT_EQ(posted.back(), "*new:u");

  // A long history whose marker stands early keeps the marked entry.
  view.History.clear();
  // Now the star is on id1, so nothing is appended to the 22 entries. The plain last twenty would
  // begin at id2 and lose the star, so the window starts at id1 instead and ends at id20.
  for (int i = 0; i < 22; ++i) view.History.push_back((i == 1 ? "*" : "") + std::string("id") + std::to_string(i) + ":u");
  posted = Posted(view);
  ASSERT_EQ(posted.size(), 20u);
  EXPECT_EQ(posted.front(), "*id1:u");
  EXPECT_EQ(posted.back(), "id20:u");
}

TEST(HistoryForm, UserNamesTravelEscapedAndThePageStartsWithOnePlaceholder) {
  common::ViewData view = View({Picture("a", false, "Tom & \"Jerry\"")});
  // The parser has already undone the attribute's own escaping, so the entities still seen here
  // belong to the value itself. The name is posted back in that escaped form.
  EXPECT_EQ(Posted(view), (std::vector<std::string>{"*a:Tom &amp; &#34;Jerry&#34;"}));

  html::Writer w;
  ASSERT_TRUE(History(w));
  Dom dom(w.str());
  auto inputs = dom.All("//form[@id='tavlo-history'][@hx-swap-oob='true']/input");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].Attr("class"), "tavlo-history--entry");
  // A form control without a name is not submitted, so the placeholder keeps its place in the form
  // without posting an empty entry.
  EXPECT_FALSE(inputs[0].Has("name"));
  EXPECT_EQ(inputs[0].Attr("value"), "");
}

// Returns the text of each style block in order. Head writes only the content of the element, so
// the head tags are added here before parsing.
std::vector<std::string> HeadStyles(const common::ViewData& view) {
  html::Writer w;
  EXPECT_TRUE(Head(w, view));
  std::vector<std::string> styles;
  for (const auto& s : Dom("<head>" + w.str() + "</head>").All("//style")) styles.push_back(s.Text());
  return styles;
}

// The text has to lie within a single block; a match spread over two blocks does not count.
bool AnyHas(const std::vector<std::string>& styles, const std::string& text) {
  for (const auto& s : styles) {
    if (s.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(PageHead, FixedPartAndVersionedStyleSheet) {
  html::Writer w;
  ASSERT_TRUE(Head(w, View()));
  Dom dom("<head>" + w.str() + "</head>");
  EXPECT_EQ(dom.One("//meta[@name='version']").Attr("content"), "0.47.1");
  // The version is part of the file name, so a new version gives the style sheet a new address.
  EXPECT_EQ(dom.One("//link[@rel='stylesheet']").Attr("href"), "/assets/css/tavlo.0.47.1.css");
  EXPECT_EQ(dom.One("//link[@rel='manifest']").Attr("href"), "/assets/manifest.json");
  EXPECT_EQ(dom.Count("//link[@rel='icon']"), 2u);
  EXPECT_EQ(dom.One("//title").Text(), "Immich Tavlo");
}

TEST(PageHead, StyleBlocksFollowTheSettings) {
  struct Case {
    std::string name;
    std::function<void(common::ViewData&)> set;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Each row starts from a fresh view. Padding takes one to four values, ignores a fifth and
  // raises negative ones to 0. The second font size is 20 points below the first: 100 gives 80,
  // 120 gives 100. Burn-in opacity is a percentage, so 5 becomes 0.05.
  for (const Case& c : std::vector<Case>{
           {"defaults", [](common::ViewData&) {},
            {"font-size: 100%;", "font-size: 80% !important;", "--burn-in-opacity: 0.70;"},
            {"cursor: none", "@keyframes", "padding:", "custom-css"}},
           {"cursor", [](common::ViewData& v) { v.HideCursor = true; }, {"cursor: none !important;"}, {}},
           {"zoom gpu",
            [](common::ViewData& v) {
              v.ImageEffect = "zoom";
              // The amount is a percentage: 150 becomes a scale factor of 1.50.
              v.ImageEffectAmount = 150;
            },
            {"@keyframes image-zoom-in", "@-webkit-keyframes image-zoom-out", "scale3d(1.50, 1.50, 1.50)",
             "scale3d(1, 1, 1)"},
            {"image-smart-zoom"}},
           {"zoom without gpu, any case",
            [](common::ViewData& v) {
              v.ImageEffect = "Zoom";
              v.ImageEffectAmount = 150;
              // Without the GPU the keyframes use the flat scale() form, and no scale3d may
              // remain. The capital letter in the effect name must not matter.
              v.UseGpu = false;
            },
            {"scale(1.50)", "scale(1)"},
            {"scale3d"}},
           {"small amount",
            [](common::ViewData& v) {
              v.ImageEffect = "zoom";
              // Amounts below 100 are raised to 1.00, so the zoom never shrinks the picture.
              v.ImageEffectAmount = 50;
            },
            {"scale3d(1.00, 1.00, 1.00)"},
            {}},
           {"smart zoom", [](common::ViewData& v) { v.ImageEffect = "smart-zoom"; },
            {"@keyframes image-smart-zoom-in", "transform-origin: inherit;"}, {"image-zoom-in"}},
           {"other effect", [](common::ViewData& v) { v.ImageEffect = "sepia"; }, {}, {"@keyframes"}},
           {"one padding", [](common::ViewData& v) { v.FramePadding = {10}; }, {"padding: 10px;"}, {}},
           {"two paddings", [](common::ViewData& v) { v.FramePadding = {10, 20}; }, {"padding: 10px 20px;"}, {}},
           {"five paddings", [](common::ViewData& v) { v.FramePadding = {1, 2, 3, 4, 5}; },
            {"padding: 1px 2px 3px 4px;"}, {}},
           {"negative padding", [](common::ViewData& v) { v.FramePadding = {-5, 3}; }, {"padding: 0px 3px;"}, {}},
           {"font size", [](common::ViewData& v) { v.FontSize = 120; },
            {"font-size: 120%;", "font-size: 100% !important;"}, {}},
           {"burn-in", [](common::ViewData& v) { v.BurnInOpacity = 5; }, {"--burn-in-opacity: 0.05;"}, {}},
       }) {
    common::ViewData view = View();
    c.set(view);
    auto styles = HeadStyles(view);
    for (const auto& p : c.present) EXPECT_TRUE(AnyHas(styles, p)) << c.name << ": " << p;
    // The search is for plain substrings, yet "image-zoom-in" does not occur inside
    // "image-smart-zoom-in", so the two effects can be told apart.
    for (const auto& a : c.absent) EXPECT_FALSE(AnyHas(styles, a)) << c.name << ": " << a;
  }
}

TEST(PageHead, CustomStyleSheetOnlyWhenOnAndNotEmpty) {
  common::ViewData view = View();
  // The length is passed because the literal holds a zero byte, where a conversion from a plain C
  // string would stop and lose the part that matters.
  view.CustomCSS = std::string("body{color:red}\0</style><script>x</script>", 43);
  html::Writer w;
  ASSERT_TRUE(Head(w, view));
  Dom dom("<head>" + w.str() + "</head>");
  auto custom = dom.One("//style[@id='custom-css-style-tag']");
  ASSERT_TRUE(custom.Valid());
  EXPECT_EQ(custom.Text().find('\0'), std::string::npos);
  // The closing style tag inside the setting must not end the block, or the script after it would
  // become an element of the page.
  EXPECT_EQ(dom.Count("//script"), 0u) << w.str();

  // The setting of the same name lives in the configuration part of the view data.
  view.BaseConfig().CustomCSS = false;
  // A second writer is needed, since the first still holds the page with the style block in it.
  html::Writer off;
  ASSERT_TRUE(Head(off, view));
  EXPECT_EQ(off.str().find("custom-css-style-tag"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::partials
