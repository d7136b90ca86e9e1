// The page root and the two pages without the browser client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dom.hpp"
#include "templates/views/html_tag.hpp"
#include "templates/views/reload.hpp"

namespace tavlo::views {
namespace {

using testing::Dom;

TEST(PageRoot, MergesTheAttributeMaps) {
  struct Case {
    std::string locale;
    std::vector<html::Attrs> maps;
    std::string lang;
    std::string cls;
  };
  // The language is the part before the first underscore, and "en" stands in when that part is
  // empty. A "lang" in a map wins over the locale. Among several maps the last class replaces the
  // earlier ones, and "notranslate" is then appended to the trimmed result; an empty class
  // therefore leaves a leading blank.
  for (const Case& c : std::vector<Case>{
           {"de", {}, "de", "notranslate"},
           {"", {}, "en", "notranslate"},
           {"_GB", {}, "en", "notranslate"},
           {"zh_Hant_TW", {}, "zh", "notranslate"},
           {"en_GB", {{{"lang", "fr"}}}, "fr", "notranslate"},
           {"en_GB", {{{"class", "  banner "}}}, "en", "banner notranslate"},
           {"en_GB", {{{"class", ""}}}, "en", " notranslate"},
           {"en_GB", {{{"class", "a"}}, {{"class", "b"}}}, "en", "b notranslate"},
       }) {
    html::Attrs merged = mergeAttributes(c.locale, c.maps);
    EXPECT_EQ(merged["lang"], c.lang) << c.locale;
    EXPECT_EQ(merged["class"], c.cls) << c.locale;
  }
  html::Writer w;
  ASSERT_TRUE(HTMLTag(w, "en_GB", {}, [&] {
    w.tag("body").end();
    return w.status();
  }));
  // The whole string is compared to pin the doctype and the attribute order, which the parsed form
  // would not show.
  EXPECT_EQ(w.str(), "<!doctype html><html class=\"notranslate\" lang=\"en\"><body></body></html>");
}

TEST(ImageReloadPage, BodyClassFollowsFitAndQuery) {
  config::Config cfg = config::New();
  cfg.ImageFit = "cover";
  cfg.Duration = 30;
  auto render = [&](std::string_view queries) {
    html::Writer w;
    EXPECT_TRUE(ImageWithReload(w, queries, "0.47.1", cfg));
    return w.take();
  };
  std::string a = render("album=x&duration=30");
  Dom dom(a);
  auto body = dom.One("//body");
  ASSERT_EQ(body.Classes().size(), 2u);
  EXPECT_EQ(body.Classes()[0], "notranslate");
  // The second class is generated, so only its prefix is fixed. The full name is kept to find the
  // rule that belongs to it.
  const std::string name = body.Classes()[1];
  EXPECT_EQ(name.rfind("ReloadBody_", 0), 0u);
  EXPECT_NE(a.find("." + name + "{background-size:cover;background-image:url(/image?album=x&duration=30);}"),
            std::string::npos)
      << a;
  auto data = nlohmann::json::parse(dom.One("//script[@id='tavlo-data']").Text());
  EXPECT_EQ(data["queries"], "album=x&duration=30");
  EXPECT_EQ(data["duration"], 30);
  EXPECT_NE(a.find("{\"queries\":\"album=x\\u0026duration=30\",\"duration\":30}\n</script>"), std::string::npos)
      << "the page data keeps its members in their order";
  EXPECT_EQ(dom.One("//meta[@name='version']").Attr("content"), "0.47.1");
  EXPECT_EQ(dom.Count("//link[@rel='stylesheet']"), 0u);

  // Equal input must give the same class name and another query a different one, so the name
  // depends on the content and not on a counter or chance.
  EXPECT_EQ(Dom(render("album=x&duration=30")).One("//body").Classes()[1], name);
  EXPECT_NE(Dom(render("album=y")).One("//body").Classes()[1], name);
}

TEST(RecoveringPage, InlinesTheStyleSheetsAndShowsTheOverlay) {
  struct Case {
    bool custom_on;
    std::string custom;
    size_t styles;
  };
  // The main style sheet carries the counted id as well, so the count is 1 without a custom sheet
  // and 2 with one. An empty custom sheet adds no block, nor does one that is switched off.
  for (const Case& c : std::vector<Case>{{true, "", 1}, {true, std::string("body{}\0x", 8), 2}, {false, "body{}", 1}}) {
    html::Writer w;
    ASSERT_TRUE(Recovering(w, "de_DE", ".frame{color:red}", c.custom_on, c.custom));
    std::string out = w.take();
    Dom dom(out);
    EXPECT_EQ(dom.One("//html").Attr("lang"), "de");
    EXPECT_EQ(dom.Count("//head/style[@id='custom-css-style-tag']"), c.styles) << out.substr(0, 2000);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    EXPECT_EQ(dom.One("//div[@id='tavlo-offline-overlay']").Attr("class"), "visible");
    EXPECT_EQ(dom.Count("//script[@src]"), 0u);
    // With no external script on the page, the call to the health address has to be part of the
    // inline code.
    EXPECT_NE(out.find("fetch('/health'"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavlo::views
