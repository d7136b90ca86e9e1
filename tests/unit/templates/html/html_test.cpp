/*
 * Checks that values written through the HTML writer cannot leave the text, attribute, URL, style
 * or script they are put into. Most tests render into a Writer and compare its string, either with
 * exact markup or, for the list of hostile values, with rules such as no raw angle bracket. The
 * helpers cut a part out of the markup and undo its escaping, so that a test can show the value
 * survived unchanged. Misuse is read from the writer's status after rendering.
 */
#include "templates/html/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::html {
namespace {

// Values that try to leave the context they are written into.
const std::vector<std::string> kHostile = {
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "' onmouseover='alert(1)",
    "</div></body>",
    "&lt;already escaped&gt; &amp;",
    std::string("nul\0byte", 8),
    "javascript:alert(1)",
    "}</style><script>alert(1)</script>",
    "\\u003c/script>",
    "plain text with blanks",
};

// Reverses the escaping; with the check that no markup character is left raw
// this shows the browser reads back exactly the value and nothing more.
std::string Unescape(std::string_view s) {
  // Makes a single pass and moves beyond each entity it decodes, so the result is not decoded
  // again: &amp;lt; becomes &lt; and not a bare angle bracket.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    struct Entity {
      std::string_view text;
      std::string_view value;
    };
    bool matched = false;
    for (const Entity& e : {Entity{"&amp;", "&"}, Entity{"&#39;", "'"}, Entity{"&lt;", "<"}, Entity{"&gt;", ">"},
                            Entity{"&#34;", "\""}}) {
      // Near the end substr returns fewer characters, which then simply do not match.
      if (s.substr(i, e.text.size()) == e.text) {
        out += e.value;
        i += e.text.size();
        matched = true;
        break;
      }
    }
    // Anything that is not one of the five entities is copied as it stands, a lone ampersand
    // included.
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

// Takes the text from the first opening to the last closing marker. A value that smuggled in the
// closing marker thus stays inside the result, where the checks can find it.
std::string Inner(const std::string& doc, std::string_view open, std::string_view close) {
  size_t b = doc.find(open);
  size_t e = doc.rfind(close);
  // The size comparison keeps the unsigned length below from wrapping when the markers overlap or
  // come in the wrong order.
  if (b == std::string::npos || e == std::string::npos || e < b + open.size()) return "<missing>";
  return doc.substr(b + open.size(), e - b - open.size());
}

TEST(Escape, TextAndAttributesHoldEveryHostileValue) {
  for (const std::string& v : kHostile) {
    Writer w;
    w.tag("div").attr("title", v).attr("data-x", v).text(v);
    const std::string& out = w.str();
    std::string title = Inner(out, "<div title=\"", "\" data-x=");
    // The first quote followed by a bracket is the end of the start tag, provided both attribute
    // values are escaped.
    std::string text = Inner(out, "\">", "</div>");
    for (const std::string& part : {title, text}) {
      EXPECT_EQ(part.find_first_of("<>\"'"), std::string::npos) << out;
      std::string expected = v;
      // A NUL cannot be restored, as it is written as U+FFFD. The literal is split because the b
      // of byte is a hex digit and would be read as part of the escape before it.
      if (v.find('\0') != std::string::npos) expected = std::string("nul\xEF\xBF\xBD") + "byte";
      EXPECT_EQ(Unescape(part), expected) << out;
    }
    EXPECT_TRUE(w.ok());
  }
}

TEST(Escape, WritesTheFiveEntitiesAndKeepsEverythingBetween) {
  // The explicit length keeps the NUL, where a plain literal would end at it. The long run puts
  // the only special character between two stretches of 100000 plain ones.
  const std::string nul("a\0b", 3), long_run(100000, 'Q');
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a&b'c<d>e\"f", "a&amp;b&#39;c&lt;d&gt;e&#34;f"},
           {"", ""},
           {"plain", "plain"},
           {"<start", "&lt;start"},
           {"end>", "end&gt;"},
           {"&&''", "&amp;&amp;&#39;&#39;"},
           {nul, "a\xEF\xBF\xBD" "b"},
           {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x85", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x85"},
           {long_run + "\"" + long_run, long_run + "&#34;" + long_run},
       }) {
    EXPECT_EQ(Escape(c.in), c.out) << c.in.substr(0, 20);
    // EscapeTo adds to what is there and must leave it alone: the bracket already in the string
    // stays raw.
    std::string appended = "kept<";
    EscapeTo(appended, c.in);
    EXPECT_EQ(appended, "kept<" + c.out) << c.in.substr(0, 20);
  }
}

TEST(URL, AllowsOnlyTheListedSchemesAndRelativeURLs) {
  struct Case {
    std::string url;
    bool safe;
  };
  // A colon after a slash or question mark does not start a scheme, so relative/path:with-colon
  // passes. Blanks, control characters and upper case must not hide a scheme, as browsers ignore
  // them there. Two leading slashes name another host, and a backslash counts as a slash.
  for (const Case& c : std::vector<Case>{
           {"https://example.com/a?b=c#d", true},
           {"HTTP://EXAMPLE.COM", true},
           {"mailto:someone@example.com", true},
           {"tel:+4912345", true},
           {"ftp://files.example.com/x", true},
           {"FtPs://files.example.com/x", true},
           {"/assets/manifest.json", true},
           {"/?album=1&password=a:b", true},
           {"relative/path:with-colon", true},
           {"?a=1", true},
           {"#top", true},
           {"", true},
           {"javascript:alert(1)", false},
           {"JaVaScRiPt:alert(1)", false},
           {" \x01javascript:alert(1)", false},
           {"java\tscr\nipt:alert(1)", false},
           {"vbscript:msgbox(1)", false},
           {"data:text/html,<script>alert(1)</script>", false},
           {"data:image/png;base64,AAAA", false},
           {"file:///etc/passwd", false},
           {"blob:https://example.com/x", false},
           {"//evil.example/x", false},
           {"\\\\evil.example", false},
           {"/\\evil.example", false},
           {" //evil.example", false},
       }) {
    EXPECT_EQ(IsSafeURL(c.url), c.safe) << c.url;
    // An accepted URL comes back unchanged, not normalised; a refused one is replaced as a whole.
    EXPECT_EQ(SanitizeURL(c.url), c.safe ? c.url : std::string(kInvalidURL)) << c.url;
  }
}

TEST(URL, URLAttributesAreSanitisedUnlessTheServerMadeThem) {
  Writer w;
  // attr itself knows that href holds a URL, and SRC below shows that case does not matter. hx-get
  // goes through url, which sanitises whatever the attribute is called.
  w.tag("a").attr("href", "javascript:alert(1)");
  w.tag("a").url("hx-get", "javascript:alert(1)");
  w.tag("img").attr("SRC", "data:image/png;base64,AA");
  // trusted_url skips the scheme check but not the escaping, so the quote in the value still
  // cannot end the attribute.
  w.tag("img").trusted_url("src", "data:image/png;base64,AA\"x");
  w.tag("iframe").url("src", "https://example.com/?a=1&b=\"2\"");
  EXPECT_EQ(w.str(),
            "<a href=\"about:invalid#zTavloz\"></a>"
            "<a hx-get=\"about:invalid#zTavloz\"></a>"
            "<img SRC=\"about:invalid#zTavloz\">"
            "<img src=\"data:image/png;base64,AA&#34;x\">"
            "<iframe src=\"https://example.com/?a=1&amp;b=&#34;2&#34;\"></iframe>");
}

TEST(CSS, ChecksPropertiesAndValues) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Functions such as calc pass when their parentheses balance, while url, expression and
  // image-set are refused. So are quotes, backslashes, line breaks, semicolons and braces. One bad
  // part replaces the complete value.
  for (const Case& c : std::vector<Case>{
           {"contain", "contain"},
           {"90.00s", "90.00s"},
           {"41.250000% 37.500000%", "41.250000% 37.500000%"},
           {"#1ed2bb", "#1ed2bb"},
           {"scale3d(1.20, 1.20, 1.20)", "scale3d(1.20, 1.20, 1.20)"},
           {"calc((100% - 2rem) / 2)", "calc((100% - 2rem) / 2)"},
           {"10px !important", "10px !important"},
           {"red;background:url(https://evil.example/x)", "zTavloz"},
           {"red}</style><script>alert(1)</script>", "zTavloz"},
           {"url(https://evil.example/track)", "zTavloz"},
           {"expression(alert(1))", "zTavloz"},
           {"image-set(\"x.png\" 1x)", "zTavloz"},
           {"\\75rl(x)", "zTavloz"},
           {"\"quoted\"", "zTavloz"},
           {"rgb(1,2,3", "zTavloz"},
           {"1)", "zTavloz"},
           {"red\nblue", "zTavloz"},
       }) {
    EXPECT_EQ(SanitizeCSSValue(c.in), c.out) << c.in;
  }
  // Property names are lower-cased. Two leading hyphens mark a custom property and are allowed;
  // three are not.
  EXPECT_EQ(SanitizeCSSProperty("Animation-Duration"), "animation-duration");
  EXPECT_EQ(SanitizeCSSProperty("--burn-in-opacity"), "--burn-in-opacity");
  for (const char* bad : {"", "color:red", "x{", "1abc", "back ground", "---x"}) {
    EXPECT_EQ(SanitizeCSSProperty(bad), kInvalidCSS) << bad;
  }
}

TEST(CSS, URLValuesAreSanitisedAndEscaped) {
  // The ampersand stays raw because this is CSS and not yet an attribute value.
  EXPECT_EQ(CssURL("background-image", "/image?a=1&b=2").value(), "url(/image?a=1&b=2)");
  EXPECT_EQ(CssURL("background-image", "javascript:alert(1)").value(), "url(about:invalid#zTavloz)");
  // Characters that could end the url or the rule become CSS hex escapes, each closed by a blank:
  // the parenthesis, brace and bracket after a= turn into \29 \7d \3c.
  std::string hostile = CssURL("background-image", "/x?a=)}</style><script>\"'; b").value();
  EXPECT_EQ(hostile.find_first_of("}<>'\";"), std::string::npos) << hostile;
  // The only raw closing parenthesis is the last character, the one that ends url( itself.
  EXPECT_EQ(hostile.find(')'), hostile.size() - 1) << hostile;
  EXPECT_EQ(hostile.rfind("url(/x?a=\\29 \\7d \\3c ", 0), 0u) << hostile;
}

TEST(StyleClass, IsNamedByBlockAndDigestAndWrittenOnceBeforeFirstUse) {
  StyleClass duration = style_class("animationDuration", {Css("animation-duration", "90.00s")});
  StyleClass origin =
      style_class("transformOrigin", {Css("transform-origin", "center"), Css("object-position", "center")});
  // The digest is pinned: the same block and declarations must keep giving the same name, and a
  // change in how it is computed shows up here.
  EXPECT_EQ(duration.name(), "animationDuration_76588bce");
  EXPECT_EQ(duration.rule(), ".animationDuration_76588bce{animation-duration:90.00s;}");
  EXPECT_EQ(origin.name(), "transformOrigin_4877cb39");

  Writer w;
  w.tag("p").text("before");
  // The empty class name is left out. Both rules are new to this writer, so they go into one style
  // element directly before the div; the next div uses a known class and adds none.
  w.tag("div").cls({"frame--image", duration, "", origin}).end();
  w.tag("div").cls({"frame--image", duration}).end();
  EXPECT_EQ(w.str(),
            "<p>before</p>"
            "<style type=\"text/css\">.animationDuration_76588bce{animation-duration:90.00s;}"
            ".transformOrigin_4877cb39{transform-origin:center;object-position:center;}</style>"
            "<div class=\"frame--image animationDuration_76588bce transformOrigin_4877cb39\"></div>"
            "<div class=\"frame--image animationDuration_76588bce\"></div>");

  // A separate response writes the rule again.
  Writer other;
  other.tag("div").cls({duration});
  EXPECT_NE(other.str().find("<style type=\"text/css\">"), std::string::npos);
}

TEST(StyleClass, HostileDeclarationsCannotLeaveTheRule) {
  for (const std::string& v : kHostile) {
    Writer w;
    // Tries the value as a plain value, as a property name and as a URL, so each way into a
    // declaration is covered.
    w.tag("body").cls({style_class("ReloadBody", {Css("background-size", v), Css(v, "cover"),
                                                  CssURL("background-image", v)})});
    std::string style = Inner(w.str(), "<style type=\"text/css\">", "</style>");
    EXPECT_EQ(style.find('<'), std::string::npos) << w.str();
    // One rule with three declarations has one pair of braces and three semicolons. A higher count
    // would mean that the value had added CSS of its own.
    EXPECT_EQ(std::count(style.begin(), style.end(), '{'), 1) << w.str();
    EXPECT_EQ(std::count(style.begin(), style.end(), '}'), 1) << w.str();
    EXPECT_EQ(std::count(style.begin(), style.end(), ';'), 3) << w.str();
  }
}

TEST(JSONScript, KeysAscendAndNothingClosesTheScript) {
  for (const std::string& v : kHostile) {
    // The hostile text appears as a value, inside a nested list and as a key, since keys need the
    // same escaping.
    nlohmann::json value = {{"zeta", v}, {"alpha", {{"list", {v, 1, true}}}}, {v, "as key"}};
    Writer w;
    w.json_script("tavlo-data", value);
    const std::string& out = w.str();
    ASSERT_EQ(out.rfind("<script id=\"tavlo-data\" type=\"application/json\">", 0), 0u) << out;
    std::string body = Inner(out, "application/json\">", "</script>");
    // The ampersand is excluded as well as the brackets, so no character of the body can form a
    // tag, a comment or an entity.
    EXPECT_EQ(body.find_first_of("<>&"), std::string::npos) << out;
    EXPECT_EQ(body.back(), '\n');
    EXPECT_LT(body.find("\"alpha\""), body.find("\"zeta\""));
    // Parsing gives back the same value, so the escapes change only how it is written.
    EXPECT_EQ(nlohmann::json::parse(body), value) << out;
  }
}

TEST(JSONScript, EscapesLikeTheBrowserClientExpects) {
  EXPECT_EQ(JSON({{"b", "<&>"}, {"a", 1}}), R"({"a":1,"b":"\u003c\u0026\u003e"})");
  // These two separators are valid in JSON but were line ends in older JavaScript strings, so they
  // are written as escapes.
  EXPECT_EQ(JSON("line\xE2\x80\xA8sep\xE2\x80\xA9"), R"("line\u2028sep\u2029")");
  // A byte that is not valid UTF-8 becomes U+FFFD. The library's default dump would throw on it.
  EXPECT_EQ(JSON("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(ScriptCall, WritesJSONArgumentsAndRefusesOtherNames) {
  Writer w;
  w.script_call("tavlo.tavloClass", {"transition-slide-left", "</script><script>alert(1)//"});
  w.script_call("tavlo.stopPolling");
  EXPECT_EQ(w.str(),
            "<script>tavlo.tavloClass(\"transition-slide-left\",\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)//\")"
            "</script><script>tavlo.stopPolling()</script>");
  EXPECT_TRUE(w.ok());

  // A name is written as code and cannot be escaped, so it has to be identifiers joined by single
  // dots. Otherwise nothing is written, not even the script tags, and the status names the calling
  // file.
  for (const char* bad : {"", "alert(1);x", "a..b", ".a", "a.", "1a", "a b", "a[0]", "a\n", "tavlo.x;alert"}) {
    Writer bw;
    bw.script_call(bad, {1});
    EXPECT_EQ(bw.str(), "") << bad;
    ASSERT_FALSE(bw.ok()) << bad;
    EXPECT_NE(bw.status().error().message.find("html_test.cpp:"), std::string::npos) << bw.status().error().message;
  }
  for (const char* good : {"f", "tavlo.videoHandler", "__templ_videoHandler_d707", "$x.y_2"}) {
    EXPECT_TRUE(IsScriptName(good)) << good;
  }
}

TEST(Element, AttributesKeepTheirOrderAndMapsAscend) {
  // The video's attributes come out in call order, without those whose condition is false.
  Writer w;
  w.tag("video")
      .id("v1")
      .cls({"frame--video--portrait"})
      .attr_if(false, "data-tags", "x")
      .flag("autoplay")
      .flag("muted")
      .flag("loop", false)
      .attr("x-webkit-airplay", "allow")
      .trusted_url("poster", "data:image/jpeg;base64,AA")
      .children([&] { w.tag("source").trusted_url("src", "/video/abc").attr("type", "video/mp4"); });
  // attrs sorts its names, so lang moves behind class and hx-request.
  w.tag("html").attrs({{"lang", "en"}, {"class", "notranslate"}, {"hx-request", R"({"timeout":80000})"}}).end();
  // JSON keys ascend too, which puts assetID before user. The quote in the value is escaped twice,
  // first for JSON with a backslash and then for the attribute as &#34;.
  w.tag("div").json("hx-vals", {{"user", "a\"b"}, {"assetID", "x"}}).attr("tabindex", 3);
  w.tag("div").call("hx-on::load", "__templ_videoHandler_d707", {"id-1"});
  EXPECT_EQ(w.str(),
            "<video id=\"v1\" class=\"frame--video--portrait\" autoplay muted x-webkit-airplay=\"allow\" "
            "poster=\"data:image/jpeg;base64,AA\"><source src=\"/video/abc\" type=\"video/mp4\"></video>"
            "<html class=\"notranslate\" hx-request=\"{&#34;timeout&#34;:80000}\" lang=\"en\"></html>"
            "<div hx-vals=\"{&#34;assetID&#34;:&#34;x&#34;,&#34;user&#34;:&#34;a\\&#34;b&#34;}\" tabindex=\"3\"></div>"
            "<div hx-on::load=\"__templ_videoHandler_d707(&#34;id-1&#34;)\"></div>");
  EXPECT_TRUE(w.ok());
}

TEST(Element, OpenGuardsChildrenAndVoidElements) {
  Writer w;
  {
    // The guard must be kept in a variable: the div is closed when it leaves the block, after the
    // children are written. A discarded temporary would close it at once.
    auto frame = w.tag("div").cls({"frame"}).open();
    // A void element gets no end tag, whereas the script below gets one even with no content.
    w.tag("br");
    w.tag("h1").text("Tavlo");
  }
  w.tag("script").trusted_url("src", "/assets/js/tavlo.0.47.1.js");
  EXPECT_EQ(w.str(), "<div class=\"frame\"><br><h1>Tavlo</h1></div><script src=\"/assets/js/tavlo.0.47.1.js\"></script>");
  EXPECT_TRUE(w.ok());
}

TEST(Element, MisuseFailsTheWriterWithItsPlace) {
  struct Case {
    const char* what;
    // A plain function pointer suffices, as the lambdas capture nothing and work on the writer
    // they are handed.
    void (*render)(Writer&);
  };
  for (const Case& c : std::vector<Case>{
           {"element name", [](Writer& w) { w.tag("div onclick=x").text("t"); }},
           {"attribute name", [](Writer& w) { w.tag("div").attr("onclick=\"x\" a", "v"); }},
           {"children of a void element", [](Writer& w) { w.tag("img").children([] {}); }},
           {"text in a script", [](Writer& w) { w.tag("script").text("alert(1)"); }},
           {"event call name", [](Writer& w) { w.tag("div").call("hx-on::load", "alert(1)//"); }},
           {"failed body", [](Writer& w) { w.tag("div").children([]() -> Status { return Fail("QR code failed"); }); }},
       }) {
    Writer w;
    c.render(w);
    ASSERT_FALSE(w.ok()) << c.what;
    // The message must point to the place of the misuse, which is in this test file.
    EXPECT_NE(w.status().error().message.find("html_test.cpp:"), std::string::npos) << c.what;
    // Rejected text or names must not reach the output even in part, whatever has been written
    // before the failure.
    EXPECT_EQ(w.str().find("alert"), std::string::npos) << c.what << ": " << w.str();
  }
}

TEST(Style, TextCannotEndTheElement) {
  Writer w;
  // Style text is CSS, where entities are not decoded, so HTML escaping would not do. What counts
  // is that no end tag is left in it.
  w.style(".a{content:\"</style><script>alert(1)</script>\"}");
  std::string body = Inner(w.str(), "<style>", "</style>");
  EXPECT_EQ(body.find("</"), std::string::npos) << w.str();
}

TEST(Markup, OnlyEscapedTextFixedMarkupAndRenderingsBecomeMarkup) {
  // Text is escaped while Fixed is taken as it is, and joining the two escapes nothing a second
  // time.
  Markup m = Markup::Text("<b>a & b</b>") + Markup::Fixed("<br/>");
  EXPECT_EQ(m.str(), "&lt;b&gt;a &amp; b&lt;/b&gt;<br/>");
  // The separator goes only between parts, so an empty list gives empty markup and not a lone
  // comma.
  EXPECT_EQ(Markup::Join({Markup::Text("x"), Markup::Text("y\""), Markup::Text("z")}, Markup::Fixed(", ")).str(),
            "x, y&#34;, z");
  EXPECT_TRUE(Markup::Join({}, Markup::Fixed(", ")).empty());

  auto rendered = Markup::Render([](Writer& w) {
    w.tag("span").text("<i>");
    return w.status();
  });
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->str(), "<span>&lt;i&gt;</span>");
  // The bad attribute name fails the writer while the component itself reports success. Render has
  // to look at both.
  auto failed = Markup::Render([](Writer& w) {
    w.tag("span").attr("bad name", "x");
    return Status{};
  });
  EXPECT_FALSE(failed) << "a writer failure is not hidden by the component's answer";

  Writer w;
  // Markup is already escaped, so the writer adds it unchanged; escaping it again would turn &lt;
  // into &amp;lt;.
  w.markup(m);
  EXPECT_EQ(w.str(), m.str());
  // Only literals make fixed markup: Markup::Fixed(std::string("<b>")) does not compile.
  static_assert(!std::is_constructible_v<Markup, std::string>);
}

}  // namespace
}  // namespace tavlo::html
