// The URL builder's form widgets and result box, as markup.
#include <gtest/gtest.h>

#include "templates/partials/url_result.hpp"
#include "templates/views/url_builder.hpp"
#include "templates/views/url_builder_widgets.hpp"

namespace tavlo::views {
namespace {

// Runs the callable on a fresh writer and returns what it wrote. The status is checked after the
// call, so a failed write is reported even where the markup happens to match. The lambdas take
// auto&, which keeps the writer's type in one place.
template <class F>
std::string render(F&& f) {
  html::Writer w;
  f(w);
  EXPECT_TRUE(w.status());
  return w.str();
}

TEST(URLBuilderWidgets, WriteEachControlWithItsDefaultChoice) {
  // The markup is rendered while the table is being built, so every widget has run before the
  // first comparison. A failed status check inside render is therefore reported without the case
  // name that the loop adds.
  struct Case {
    const char* what;
    std::string markup;
    const char* expected;
  };
  // The choices are a flat list read two at a time, so four strings make two options, and the
  // default option is put in front of them. The radio group title-cases its labels (true becomes
  // True) while the select leaves them as given (fade stays fade). Help text is trimmed and ends
  // in one full stop: "  Seconds " becomes "Seconds." and "Look." gets no second one. With both
  // number bounds at 0 the minimum is still written but the maximum is left out; bounds of -1 and
  // 5 write both.
  for (const auto& c : std::vector<Case>{
           {"radio", render([](auto& w) { URLBuilderRadio(w, "Memories", "memories", "", {"true", "true", "false", "false"}); }),
            R"(<div class="form-group"><legend>Memories</legend><div class="form-group--description"></div>)"
            R"(<div class="form-group--radio-group"><div class="form-group--radio"><input type="radio" id="memories_" name="memories" value="" checked="checked"> <label for="memories_">Default</label></div>)"
            R"(<div class="form-group--radio"><input type="radio" id="memories_true" name="memories" value="true"> <label for="memories_true">True</label></div>)"
            R"(<div class="form-group--radio"><input type="radio" id="memories_false" name="memories" value="false"> <label for="memories_false">False</label></div></div></div>)"},
           {"select", render([](auto& w) { URLBuilderSelect(w, "Theme", "theme", "Look.", {"fade", "fade", "solid", "solid"}); }),
            R"(<div class="form-group"><label for="url-builder-theme">Theme</label><div class="form-group--description">Look.</div>)"
            R"(<select id="url-builder-theme" name="theme"><option value="" selected="selected">default</option><option value="fade">fade</option><option value="solid">solid</option></select></div>)"},
           {"number without a maximum", render([](auto& w) { URLBuilderNumber(w, "Duration", "duration", "  Seconds ", 0, 0, "60"); }),
            R"(<div class="form-group"><label for="url-builder-duration">Duration</label><div class="form-group--description">Seconds.</div>)"
            R"(<input type="number" id="url-builder-duration" name="duration" min="0" placeholder="60"></div>)"},
           {"number with both bounds", render([](auto& w) { URLBuilderNumber(w, "Rating", "rating", "", -1, 5, "-1"); }),
            R"(<div class="form-group"><label for="url-builder-rating">Rating</label><div class="form-group--description"></div>)"
            R"(<input type="number" id="url-builder-rating" name="rating" min="-1" max="5" placeholder="-1"></div>)"},
           {"text", render([](auto& w) { URLBuilderText(w, "Date format", "date_format", "", "YYYY-MM-DD"); }),
            R"(<div class="form-group"><label for="url-builder-date_format">Date format</label><div class="form-group--description"></div>)"
            R"(<input type="text" id="url-builder-date_format" name="date_format" placeholder="YYYY-MM-DD" value=""></div>)"},
           {"hostile label and help", render([](auto& w) {
              URLBuilderMultiSelect(w, "</script><b>", "people", "a < b & c", [&]() -> Status {
                w.tag("option").attr("value", "1").text("<i>");
                return Ok();
              });
            }),
            R"(<div class="form-group"><label for="url-builder-people">&lt;/script&gt;&lt;b&gt;</label><div class="form-group--description">a &lt; b &amp; c.</div>)"
            R"(<select name="people" id="url-builder-people" multiple><option value="1">&lt;i&gt;</option></select></div>)"
            R"(<script>urlBuilder.initMultiselect("url-builder-people","\u003c/script\u003e\u003cb\u003e")</script>)"},
       }) {
    EXPECT_EQ(c.markup, c.expected) << c.what;
  }
}

// The letters after a word's first one are lowered as well, which is why CROSS-FADE turns into
// Cross-Fade. A digit can start a word and stays as it is, so in "24 hour" only the h changes.
TEST(URLBuilderWidgets, TitleCaseStartsAWordAfterABlankOrHyphen) {
  EXPECT_EQ(urlBuilderTitle("default"), "Default");
  EXPECT_EQ(urlBuilderTitle("24 hour"), "24 Hour");
  EXPECT_EQ(urlBuilderTitle("smart-zoom"), "Smart-Zoom");
  EXPECT_EQ(urlBuilderTitle("CROSS-FADE"), "Cross-Fade");
}

// Names are trimmed and blank ones dropped, so three locations leave two named choices. Rotate is
// put in front there but not for a single location, where there is nothing to rotate through. In
// the link the password is query-encoded: the blank becomes a plus and the ampersand %26, so it
// can't start another parameter.
TEST(URLBuilderWidgets, WeatherChoicesAndNavigationLinks) {
  std::vector<config::WeatherLocation> one(1), three(3);
  one[0].Name = " Home ";
  three[0].Name = "Home";
  three[1].Name = "  ";
  three[2].Name = "Cabin";
  EXPECT_EQ(weatherLocationOptions({}), ChoicePairs{});
  EXPECT_EQ(weatherLocationOptions(one), (ChoicePairs{"Home", "Home"}));
  EXPECT_EQ(weatherLocationOptions(three), (ChoicePairs{"Rotate", "rotate", "Home", "Home", "Cabin", "Cabin"}));
  EXPECT_EQ(urlBuilderNavLink("/url-builder", ""), "/url-builder");
  EXPECT_EQ(urlBuilderNavLink("/url-builder", "a b&c"), "/url-builder?password=a+b%26c");
}

// The link is escaped both in the attribute and in the visible text. When there is a notice, its
// box comes first and the url box refers to it through aria-describedby, so the two ids have to
// stay the same.
TEST(URLResult, ShowsTheLinkAndTheNotice) {
  EXPECT_EQ(render([](auto& w) { partials::URLResult(w, "http://h?a=1&b=2", ""); }),
            R"(<div id="url-result"><div id="url-result--url" class=""><a href="http://h?a=1&amp;b=2">http://h?a=1&amp;b=2</a></div></div>)");
  EXPECT_EQ(render([](auto& w) { partials::URLResult(w, "", "Cut <short>"); }),
            R"(<div id="url-result"><div id="url-result--error" role="alert" aria-live="polite">Cut &lt;short&gt;</div>)"
            R"(<div id="url-result--url" class="with-error" aria-describedby="url-result--error"></div></div>)");
}

}  // namespace
}  // namespace tavlo::views
