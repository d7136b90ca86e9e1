// The URL builder's routes over the double's library: the pages with their
// field sets and choices, and the build endpoint from posted form to URL.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "routes/register.hpp"
#include "routes/url_builder.hpp"

namespace tavlo::routes::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fixture for the builder's pages and its build endpoint. A test first adjusts cfg, then calls
// ServeBuilder, then sends requests with Send or Build.
class URLBuilderTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    cfg.Tavlo.EnableURLBuilder = true;
  }

  // Makes a new store and server from cfg as it is now. A later change to cfg, such as a password,
  // needs another call before it shows in the answers.
  void ServeBuilder() {
    store = std::make_unique<config::ConfigStore>(cfg);
    srv = std::make_unique<server::Server>();
    srv->Use(server::RequestID());
    AddRoutes(*srv, *store, TestCommon(), cfg);
  }

  // Posts a form without a socket. The headers argument replaces the default one instead of adding
  // to it, so a caller that passes its own must include Host.
  Answer Build(const Pairs& form, const Pairs& headers = {{"Host", "frame.local:3000"}}) {
    server::Request req;
    req.method = "POST";
    req.target = req.path = "/url-builder/build";
    // The fields go in already parsed, so decoding the body is not part of these tests. Adding
    // instead of setting keeps repeated names, which list fields such as people rely on.
    for (const auto& [k, v] : form) req.form.Add(k, v);
    req.body = "form";
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [k, v] : headers) req.headers.Set(k, v);
    server::Response res;
    srv->Handle(req, res);
    return {res.status, res.body, res.headers};
  }

  // The built URL as the result box shows it.
  static std::string URLOf(const std::string& body) {
    // Matches the first link whose sole attribute is href; a page without one gives an empty
    // string.
    static const std::regex link(R"re(<a href="([^"]*)">)re");
    std::smatch m;
    if (!std::regex_search(body, m, link)) return "";
    std::string url = m[1];
    // The page writes "&" as "&amp;" inside the attribute. Undoing that lets tests compare with
    // the plain URL and count its true length.
    for (size_t at; (at = url.find("&amp;")) != std::string::npos;) url.replace(at, 5, "&");
    return url;
  }

  // The search moves on by one character after a hit, so overlapping matches count as well.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(URLBuilderTest, TurnsThePostedFormIntoADisplayURL) {
  ServeBuilder();
  struct Case {
    const char* what;
    Pairs form;
    Pairs headers;
    const char* url;
  };
  const Pairs host = {{"Host", "frame.local:3000"}};
  // The parameters come out sorted by URL key whatever the posted order, as with live_photos,
  // show_date and show_time. Values under one key keep their posted order, so p2 stays before p1.
  // Several list fields are posted under a plural name and leave under another key: albums becomes
  // album, people becomes person.
  for (const auto& c : std::vector<Case>{
           {"every field blank or at its default", {{"duration", ""}, {"theme", ""}, {"memories", ""}}, host,
            "http://frame.local:3000"},
           {"duration 0 is left out, burn-in 0 kept", {{"duration", "0"}, {"burn_in_interval", "0"}}, host,
            "http://frame.local:3000?burn_in_interval=0"},
           {"a False radio", {{"memories", "false"}}, host, "http://frame.local:3000?memories=false"},
           {"boolean words in any case", {{"show_time", "TRUE"}, {"show_date", "f"}, {"live_photos", "1"}}, host,
            "http://frame.local:3000?live_photos=true&show_date=false&show_time=true"},
           {"lists under their URL keys in posted order",
            {{"people", "p2"}, {"people", "p1"}, {"albums", "a1"}, {"excluded_tags", "t1"}}, host,
            "http://frame.local:3000?album=a1&exclude_tag=t1&person=p2&person=p1"},
           {"a negative rating", {{"rating", "-1"}}, host, "http://frame.local:3000?rating=-1"},
           {"texts escaped as query components", {{"date_format", "d MMM & y"}}, host,
            "http://frame.local:3000?date_format=d+MMM+%26+y"},
           {"forwarded host and scheme",
            {{"duration", "30"}},
            {{"Host", "inner:3000"}, {"X-Forwarded-Host", "frame.example"}, {"X-Forwarded-Proto", "HTTPS"}},
            "https://frame.example?duration=30"},
           {"a forwarded scheme other than http or https is ignored",
            {},
            {{"Host", "inner:3000"}, {"X-Forwarded-Proto", "ftp"}},
            "http://inner:3000"},
       }) {
    auto a = Build(c.form, c.headers);
    EXPECT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(URLOf(a.body), c.url) << c.what;
    // The notice about a trimmed URL must not show for these short ones.
    EXPECT_EQ(Count(a.body, "url-result--error"), 0) << c.what;
  }
}

TEST_F(URLBuilderTest, RefusesValuesThatDoNotFitTheirField) {
  ServeBuilder();
  // Numbers must be plain digits with nothing around them, so even "+5" is refused, and font_size
  // takes no minus sign although rating does. "yes" is not among the accepted boolean words. The
  // last value is 2 to the power of 64, one more than a 64-bit unsigned integer can hold, and must
  // be refused instead of wrapping to 0.
  for (const Pairs& form : std::vector<Pairs>{{{"duration", "abc"}}, {{"font_size", "-5"}}, {{"duration", "+5"}},
                                              {{"show_time", "yes"}}, {{"rating", "2.5"}},
                                              {{"duration", "18446744073709551616"}}}) {
    auto a = Build(form);
    EXPECT_EQ(a.status, 422) << form[0].first << "=" << form[0].second;
    // The body is a fixed text that doesn't repeat the posted value.
    EXPECT_EQ(a.body, "parsing form");
  }
  // The form is empty, so the host alone can cause this failure. It has its own status and text,
  // apart from those of a bad field.
  auto bad_host = Build({}, {{"Host", "bad host\r\n"}});
  EXPECT_EQ(bad_host.status, 500);
  EXPECT_EQ(bad_host.body, "parsing url from request");
}

TEST_F(URLBuilderTest, KeepsThePasswordWhenALongURLIsCut) {
  // The base URL http://frame.local:3000 is 23 characters; "?" and "duration=5" add 11.
  const std::string base = "http://frame.local:3000";
  auto album_of = [](size_t length) { return std::string(length, 'a'); };
  // Everything in the URL but the album's letters: 23 for the base, 1 for "?" and 17 for
  // "duration=5&album=", 41 in all. An album of 2007 letters therefore makes exactly 2048.
  const size_t fixed = base.size() + 1 + std::string("duration=5&album=").size();

  ServeBuilder();
  // Exactly 2048 characters: whole, no notice; one more: cut, with the notice.
  auto exact = Build({{"duration", "5"}, {"albums", album_of(2048 - fixed)}});
  EXPECT_EQ(URLOf(exact.body).size(), 2048u);
  EXPECT_EQ(Count(exact.body, "url-result--error"), 0);
  auto over = Build({{"duration", "5"}, {"albums", album_of(2049 - fixed)}});
  // album sorts before duration, so the cut takes "duration=5" off the end and the album survives
  // whole, although it is by far the longer of the two.
  EXPECT_EQ(URLOf(over.body), base + "?album=" + album_of(2049 - fixed));
  EXPECT_NE(over.body.find("Tavlo has trimmed it"), std::string::npos);
  EXPECT_NE(over.body.find(R"(class="with-error" aria-describedby="url-result--error")"), std::string::npos);

  // With a password of blanks, "&" and "+", sorted last: it stays whenever a cut is made.
  cfg.Tavlo.Password = "a b&c+d";
  // Served again so that the routes see the password just set.
  ServeBuilder();
  auto short_url = Build({{"duration", "5"}});
  // An uncut URL keeps the sorted order, with the password last. The blank becomes "+", while the
  // real "&" and "+" are percent-encoded so they can't be read as separators or blanks.
  EXPECT_EQ(URLOf(short_url.body), base + "?duration=5&password=a+b%26c%2Bd");
  // For a cut the password moves to the front. Base and password take 44 characters and "&album="
  // with its 2040 letters another 2047, which is too much. The cut falls there and takes all that
  // follows, so "duration=5" goes too although it would have fitted.
  auto cut = Build({{"duration", "5"}, {"albums", album_of(2040)}, {"tags", "t"}});
  EXPECT_EQ(URLOf(cut.body), base + "?password=a+b%26c%2Bd");
  // Here duration sorts before the long tag and fits, at 55 characters, so it stays behind the
  // password.
  auto cut_later = Build({{"duration", "5"}, {"tags", album_of(2040)}});
  EXPECT_EQ(URLOf(cut_later.body), base + "?password=a+b%26c%2Bd&duration=5");
  EXPECT_NE(cut.body.find("Tavlo has trimmed it"), std::string::npos);
}

TEST(TruncateURLQueries, CutsByWholeParametersKeepingTheFirst) {
  struct Case {
    const char* url;
    const char* cut;
  };
  // The limit is 10. A base that fills it alone loses its whole query. Otherwise the first
  // parameter stays even when too long, as in the third case with 17 characters. In the fourth,
  // "ab?a=1" has 6 and the next parameter would make 16, so the cut falls there; "&c=3" would fit
  // but goes as well. The last URL has 9 characters and is returned untouched, empty parameter
  // included.
  for (const auto& c : std::vector<Case>{
           {"ab", "ab"},
           {"abcdefghij?x=1", "abcdefghij"},
           {"abc?xxxxxxxxxxx=1&y=2", "abc?xxxxxxxxxxx=1"},
           {"ab?a=1&bbbbbbb=2&c=3", "ab?a=1"},
           {"ab?a=1&&c", "ab?a=1&&c"},
       }) {
    EXPECT_EQ(truncateURLQueries(c.url, 10), c.cut) << c.url;
  }
}

TEST_F(URLBuilderTest, PagesShowTheirFieldSetsAndTheLibrarysChoices) {
  cfg.Weather.Locations = {config::WeatherLocation{}, config::WeatherLocation{}};
  // The blanks around the name are there to be trimmed in the choices checked below.
  cfg.Weather.Locations[0].Name = " Home ";
  cfg.Weather.Locations[1].Name = "Cabin";
  ServeBuilder();
  auto basic = Send("GET", "/url-builder");
  ASSERT_EQ(basic.status, 200) << basic.body;
  auto extended = Send("GET", "/url-builder/extended");
  ASSERT_EQ(extended.status, 200) << extended.body;

  // Collects the section headings in page order, so the comparisons below check the order as well
  // as the names.
  auto headings = [](const std::string& body) {
    std::vector<std::string> out;
    static const std::regex h2("<h2>([^<]*)</h2>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), h2); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  };
  EXPECT_EQ(headings(basic.body),
            (std::vector<std::string>{"Behaviour", "Buckets", "Clock", "User Interface", "Transitions"}));
  EXPECT_EQ(headings(extended.body),
            (std::vector<std::string>{"Behaviour", "Buckets", "Video", "Clock", "User Interface", "Transitions",
                                      "Image Display Options", "Metadata", "Weather", "More Information Overlay"}));
  // Location group, then the fields: radio groups by their legend, the rest by their label.
  auto fields = [&](const std::string& body) { return Count(body, "<legend>") + Count(body, "<label for=\"url-builder-"); };
  // Adding a field to a page or removing one changes these totals, so they must be updated along
  // with the templates.
  EXPECT_EQ(fields(basic.body), 14);
  EXPECT_EQ(fields(extended.body), 74);

  // Choices from the double: albums then the keyword albums; no skip tag in any case.
  EXPECT_NE(extended.body.find(">Holidays</option>"), std::string::npos);
  // The closing select tag is part of the match, which pins the keyword album to the last place in
  // its list.
  EXPECT_NE(extended.body.find(R"(<option value="favorites">~ Favorites</option></select>)"), std::string::npos);
  EXPECT_EQ(Count(extended.body, ">rome</option>"), 2);
  EXPECT_EQ(Count(utils::ToLower(extended.body), ">tavlo-skip</option>"), 0);
  // Weather: Rotate, then the trimmed names.
  EXPECT_NE(extended.body.find(R"(<option value="" selected="selected">default</option><option value="rotate">Rotate</option><option value="Home">Home</option><option value="Cabin">Cabin</option>)"),
            std::string::npos);
  // The picker calls carry their arguments as JSON strings.
  EXPECT_NE(basic.body.find(R"(<script>urlBuilder.initMultiselect("url-builder-people","People")</script>)"),
            std::string::npos);
  // Without a password: no query on the variant link, no header on the form.
  EXPECT_NE(basic.body.find(R"(<a class="extended-link" href="/url-builder/extended">)"), std::string::npos);
  EXPECT_EQ(Count(basic.body, "hx-headers"), 0);
}

TEST_F(URLBuilderTest, PagesCarryThePasswordAndTheRequestsSettings) {
  cfg.Tavlo.Password = "a b&c";
  cfg.Rating = 2.5f;
  ServeBuilder();
  // The query brings both the password and a setting, and the page has to reflect each.
  auto page = Send("GET", "/url-builder/extended?password=a+b%26c&duration=30");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find(R"(href="/url-builder?password=a+b%26c")"), std::string::npos);
  EXPECT_NE(page.body.find(R"(hx-headers="{&#34;Authorization&#34;:&#34;Bearer a b\u0026c&#34;}")"), std::string::npos);
  // The request's setting appears as a placeholder, not as the field's value. The field stays
  // blank, and a blank field is left out of the built URL.
  EXPECT_NE(page.body.find(R"(name="duration" min="0" placeholder="30")"), std::string::npos);
  // The configured 2.5 is shown as 2, in keeping with a field that refuses fractions.
  EXPECT_NE(page.body.find(R"(name="rating" min="-1" max="5" placeholder="2")"), std::string::npos);
  // No weather location configured.
  EXPECT_NE(page.body.find("<h2>Weather</h2><div class=\"form-group\"><span>No weather locations configured.</span></div>"),
            std::string::npos);
}

TEST_F(URLBuilderTest, RoutesExistOnlyWhenEnabled) {
  cfg.Tavlo.EnableURLBuilder = false;
  ServeBuilder();
  // Checks for the missing form instead of a status, so the test doesn't depend on what else
  // answers this path.
  EXPECT_EQ(Send("GET", "/url-builder").body.find("url-builder-form"), std::string::npos);
  EXPECT_NE(Build({{"duration", "5"}}).status, 200);
}

}  // namespace
}  // namespace tavlo::routes::testing
