// The about page's sections.
#include <gtest/gtest.h>

#include "dom.hpp"
#include "fixtures.hpp"
#include "templates/views/about.hpp"

namespace tavlo::views {
namespace {

using testing::Dom;

// Renders the about page once with releases known and the server online, and once with empty
// versions, debug on and a script link as the Immich release. Each rendering is parsed again, so
// the checks read the elements of the statistics rows and not the exact markup. Only the debug
// case may link to /config, and that link must stay out of the Immich section.
TEST(AboutPage, SectionsShowVersionsReleasesAndState) {
  struct Case {
    bool debug;
    AboutData data;
    std::string immich_current, tavlo_latest, immich_latest, immich_state;
  };
  for (const Case& c : std::vector<Case>{
           {false,
            {{"1.2.3", "https://releases.example/tavlo/tag/1.2.3"}, {"v2.0.0", "https://releases.example/immich"}, "3.3.0",
             true},
            "v3.3.0", "v1.2.3", "v2.0.0", "service-online"},
           {true, {{"", "https://releases.example/tavlo"}, {"", "javascript:alert(1)"}, "", false}, "Unknown", "Unknown",
            "Unknown", "service-offline"},
       }) {
    common::ViewData view = testing::View();
    view.Tavlo.Debug = c.debug;
    html::Writer w;
    ASSERT_TRUE(About(w, view, c.data));
    Dom dom(w.str());
    EXPECT_EQ(dom.One("//body").Attr("id"), "about");
    // XPath counts rows from 1: current version, latest release, then state. An element that isn't
    // found reads as empty text.
    auto value = [&](const std::string& key, int row) {
      return dom.One("//section[@class='about-container--" + key + "']//div[@class='stats']/div[" + std::to_string(row) +
                     "]/div[2]");
    };
    // The fixture holds "0.47.1"; the page adds the "v", but doesn't double it on "v2.0.0".
    EXPECT_EQ(value("tavlo", 1).Text(), "v0.47.1");
    EXPECT_EQ(value("immich", 1).Text(), c.immich_current);
    EXPECT_EQ(value("tavlo", 2).Text(), c.tavlo_latest);
    EXPECT_EQ(dom.One("a", value("tavlo", 2)).Attr("href"), c.data.TavloRelease.Link);
    EXPECT_EQ(value("immich", 2).Text(), c.immich_latest);
    EXPECT_EQ(dom.One("span", value("immich", 3)).Attr("class"), c.immich_state);
    EXPECT_EQ(dom.Count("//a[@href='/config']"), c.debug ? 1u : 0u);
    EXPECT_EQ(dom.Count("//section[@class='about-container--immich']//a[@href='/config']"), 0u);
    EXPECT_EQ(dom.Count("//a[starts-with(@href, 'javascript:')]"), 0u);
    EXPECT_EQ(dom.One("//section[@class='about-container--immich']//h1").Text(), "Immich");
  }
}

}  // namespace
}  // namespace tavlo::views
