// The information overlays: icon rows, the rating widget, the like and hide
// buttons, the metadata block over each asset and the more-information panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dom.hpp"
#include "fixtures.hpp"
#include "templates/partials/action_buttons.hpp"
#include "templates/partials/icon_rows.hpp"
#include "templates/partials/metadata.hpp"
#include "templates/partials/rating.hpp"
#include "utils/crypto.hpp"

namespace tavlo::partials {
namespace {

using html::Markup;
using testing::ClassIs;
using testing::Dom;
using testing::Node;
using testing::Picture;
using testing::View;

// Runs any callable that writes to a writer and returns a status, then hands back the text. A
// failure is reported but does not stop the test, so the text may be incomplete.
template <class F>
std::string Rendered(F&& component) {
  html::Writer w;
  auto st = component(w);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return w.take();
}

TEST(IconRows, EachKindWrapsItsTextAndAnEmptyTextWritesNothing) {
  using Row = tavlo::Status (*)(html::Writer&, const Markup&);
  // The wrapper is an XPath step below the row, sometimes with a class condition, and the width is
  // that of the icon's drawing.
  struct Case {
    const char* name;
    Row row;
    const char* modifier;
    std::string wrapper;  // the text's element below the row
    int width;
  };
  for (const Case& c : std::vector<Case>{
           {"camera", cameraIcon, "asset--metadata--exif", "div", 512},
           {"exif", exifIcon, "asset--metadata--exif", "div", 512},
           {"location", locationIcon, "asset--metadata--location", "div", 384},
           {"image", imageIcon, "", "div", 512},
           {"description", descriptionIcon, "asset--metadata--description", "div/small", 448},
           {"id", idIcon, "asset--metadata--id", "div", 448},
           {"calendar", calendarIcon, "", "div[@class='asset--metadata--datetime']", 448},
           {"album", albumIcon, "", "div/span", 576},
           {"memory", memoryIcon, "", "div/span", 512},
           {"user", userIcon, "", "div/span", 512},
           {"upload", uploadIcon, "", "div/span", 448},
           {"person", personIcon, "", "div", 448},
           {"tag", tagIcon, "", "div[@class='more-info--tag-wrapper']", 448},
       }) {
    SCOPED_TRACE(c.name);
    // Without text there must be no output at all, not even an empty row or a lone icon.
    EXPECT_EQ(Rendered([&](html::Writer& w) { return c.row(w, Markup()); }), "");
    const std::string out = Rendered([&](html::Writer& w) {
      // Joins two kinds of markup: Text is escaped on writing, Fixed passes through as it stands.
      // A row has to keep that difference.
      return c.row(w, Markup::Text("a <b> & c") + Markup::Fixed("<br class=\"responsive-break\"/>"));
    });
    Dom dom(out);
    // The parser wraps the fragment in html and body elements, hence the absolute path.
    auto row = dom.One("/html/body/div");
    ASSERT_TRUE(row.Valid()) << out;
    // A row without a modifier must not leave a trailing blank in its class attribute.
    EXPECT_EQ(row.Attr("class"), std::string("asset--metadata--has-icon") + (*c.modifier ? " " : "") + c.modifier);
    auto svg = dom.One("div[@class='asset--metadata--icon']/svg", row);
    EXPECT_EQ(svg.Attr("width"), std::to_string(c.width));
    // The parsed tree holds attribute names in lower case, so viewBox has to be looked up as
    // viewbox.
    EXPECT_EQ(svg.Attr("viewbox"), "0 0 " + std::to_string(c.width) + " 512");
    // The icon's box is a div as well. For rows whose wrapper is a plain div, last() selects the
    // text's box, which follows the icon.
    auto text = dom.One(c.wrapper + "[last()]", row);
    ASSERT_TRUE(text.Valid()) << out;
    // The escaped text stays text, the fixed markup becomes an element.
    EXPECT_EQ(text.Text(), "a <b> & c");
    EXPECT_EQ(dom.Count(".//br[@class='responsive-break']", text), 1u);
  }
  // A blank is a text.
  EXPECT_NE(Rendered([](html::Writer& w) { return idIcon(w, Markup::Text(" ")); }), "");
  // An empty row is a success with an empty string, so callers can tell a missing text from a
  // failed rendering.
  auto [empty, st] = TemplString([](html::Writer& w) { return tagIcon(w, Markup()); });
  EXPECT_TRUE(st);
  EXPECT_TRUE(empty.empty());
}

std::string Stars(std::string_view id, std::string_view user, int64_t rating, bool editable, bool oob) {
  return Rendered([&](html::Writer& w) { return RatingStars(w, id, user, rating, editable, oob); });
}

// Ratings are limited to the range 0 to 5: -1 shows no filled star and 9 shows five. The class
// suffix and the counts of filled and empty stars must agree on the limited value.
TEST(RatingWidget, StarsFollowTheClampedRating) {
  struct Case {
    int64_t rating;
    size_t filled;
  };
  for (const Case& c : std::vector<Case>{{-1, 0}, {0, 0}, {3, 3}, {5, 5}, {9, 5}}) {
    Dom dom(Stars("a1", "", c.rating, true, false));
    auto box = dom.One("//div[@id]");
    EXPECT_EQ(box.Attr("class"),
              "asset--metadata--icon asset--metadata--rating-stars rating-stars-" + std::to_string(c.filled));
    EXPECT_EQ(dom.Count("//*[" + ClassIs("is-filled") + "]"), c.filled) << c.rating;
    EXPECT_EQ(dom.Count("//*[" + ClassIs("is-empty") + "]"), 5 - c.filled) << c.rating;
    // At zero there is nothing to clear, so the button is left out.
    EXPECT_EQ(dom.Count("//button[@class='clear-rating']"), c.filled == 0 ? 0u : 1u) << c.rating;
  }
}

TEST(RatingWidget, EditableStarsPostTheirNumberAndTheAnswerReplacesEveryCopy) {
  // The quote would end a JSON string and the ampersand could start an HTML entity, so the name
  // returns intact only if both layers escape it.
  const std::string user = R"(an"n&a)";
  Dom dom(Stars("a1", user, 3, true, true));
  auto wrapper = dom.One("/html/body/div");
  EXPECT_EQ(wrapper.Attr("class"), "rating-a1");
  // The target is a class and not an id, so one answer can replace several widgets of the same
  // asset on the page.
  EXPECT_EQ(wrapper.Attr("hx-swap-oob"), "outerHTML:.rating-a1");
  auto stars = dom.All("//span[@class='rating-star-container']");
  ASSERT_EQ(stars.size(), 5u);
  // The index counts from zero and the rating from one, so the star with index 2 posts a rating of
  // 3.
  EXPECT_EQ(stars[2].Attr("data-star-index"), "2");
  EXPECT_EQ(stars[2].Attr("hx-post"), "/asset/rating");
  EXPECT_EQ(stars[2].Attr("hx-trigger"), "click throttle:2s");
  // The rating and the edit flag travel as strings; a JSON number or boolean would fail this
  // comparison.
  EXPECT_EQ(nlohmann::json::parse(stars[2].Attr("hx-vals")),
            (nlohmann::json{{"assetID", "a1"}, {"user", user}, {"rating", "3"}, {"allowEdit", "true"}}));
  auto clear = dom.One("//button[@class='clear-rating']");
  EXPECT_EQ(clear.Attr("hx-post"), "/asset/rating/clear");
  // No rating is sent here, since the route itself says what to do.
  EXPECT_EQ(nlohmann::json::parse(clear.Attr("hx-vals")),
            (nlohmann::json{{"assetID", "a1"}, {"user", user}, {"allowEdit", "true"}}));
  EXPECT_EQ(clear.Text(), "Clear rating");

  // Read-only and in place: no requests, no clear button; a fresh star box each time.
  const std::string plain = Stars("a1", "", 4, false, false);
  Dom read_only(plain);
  EXPECT_FALSE(read_only.One("/html/body/div").Has("hx-swap-oob"));
  EXPECT_EQ(read_only.Count("//*[@hx-post or @hx-vals or @hx-trigger]"), 0u);
  // Two renderings of the same input must differ in the id of the star box, so that copies on one
  // page do not share an id.
  EXPECT_NE(read_only.One("//div[@id]").Attr("id"), Dom(Stars("a1", "", 4, false, false)).One("//div[@id]").Attr("id"));
}

// Decodes the request values of a node. Malformed JSON throws, which fails the test.
nlohmann::json Vals(const Node& n) { return nlohmann::json::parse(n.Attr("hx-vals")); }

TEST(ActionButtons, StateDecidesRouteTitleClassAndEvent) {
  // The flag like selects the button and on its present state. Route, title and event name the
  // action that a click will take, while the class shows the state as it is.
  struct Case {
    bool like, on;
    const char* route;
    const char* title;
    const char* cls;
    const char* event;
    const char* label;
  };
  // The label follows the state for likes alone: a liked asset reads Liked, whereas the hide
  // button reads Hide in both states.
  for (const Case& c : std::vector<Case>{
           {true, false, "/asset/like", "Like asset", "more-info--like-asset", "user.like.info_overlay", "Like"},
           {true, true, "/asset/unlike", "Unlike asset", "more-info--like-asset is-liked", "user.unlike.info_overlay",
            "Liked"},
           {false, false, "/asset/hide", "Hide asset", "more-info--hide-asset", "user.hide.info_overlay", "Hide"},
           {false, true, "/asset/unhide", "Unhide asset", "more-info--hide-asset hidden", "user.unhide.info_overlay",
            "Hide"},
       }) {
    SCOPED_TRACE(c.route);
    const std::string out = Rendered([&](html::Writer& w) {
      return c.like ? LikeButton(w, "a1", "anna", c.on, false, true, "secret")
                    : HideButton(w, "a1", "anna", c.on, true, "secret");
    });
    Dom dom(out);
    auto button = dom.One("//button");
    EXPECT_EQ(button.Attr("hx-post"), c.route);
    EXPECT_EQ(button.Attr("title"), c.title);
    EXPECT_EQ(button.Attr("class"), c.cls);
    EXPECT_EQ(button.Attr("hx-swap"), "outerHTML");
    EXPECT_EQ(button.Attr("hx-trigger"), "click throttle:2s");
    EXPECT_FALSE(button.Has("disabled"));
    EXPECT_EQ(dom.One("span", button).Text(), c.label);
    // A hidden child of the button carries the webhook. It listens for clicks on the enclosing
    // button, so one click sends both requests, and the webhook's answer is swapped nowhere.
    auto hook = dom.One("div[@hx-post='/webhooks']", button);
    ASSERT_TRUE(hook.Valid());
    EXPECT_EQ(hook.Attr("hx-swap"), "none");
    EXPECT_EQ(hook.Attr("style"), "display: none");
    EXPECT_EQ(hook.Attr("hx-trigger"), std::string("click from:closest .") + (c.like ? "more-info--like-asset"
                                                                                     : "more-info--hide-asset"));
    auto headers = nlohmann::json::parse(hook.Attr("hx-headers"));
    EXPECT_EQ(headers["tavlo-webhook-event"], c.event);
    ASSERT_TRUE(headers["X-Timestamp"].is_string());
    // The time differs on every run, so the expected signature is computed from the timestamp that
    // the header itself carries.
    EXPECT_EQ(headers["X-Signature"], utils::CalculateSignature("secret", headers["X-Timestamp"].get<std::string>()));
    if (c.like) {
      EXPECT_EQ(Vals(button), (nlohmann::json{{"assetID", "a1"}, {"user", "anna"}}));
      // Parsing would hide the layout, so the raw text pins the key order, the blanks after the
      // colons and the escaped quotes.
      EXPECT_NE(out.find(R"(hx-vals="{&#34;assetID&#34;: &#34;a1&#34;, &#34;user&#34;: &#34;anna&#34;}")"),
                std::string::npos)
          << out;
    } else {
      // Hiding works through a tag, so this button sends the tag's name along with the asset and
      // the user.
      EXPECT_EQ(Vals(button), (nlohmann::json{{"assetID", "a1"}, {"tagName", "tavlo-skip"}, {"user", "anna"}}));
    }
  }
}

TEST(ActionButtons, DisabledBurstAndHostileValues) {
  // Both flags are the reverse of those in the table above; this button is disabled and holds the
  // burst.
  const std::string liked = Rendered([](html::Writer& w) { return LikeButton(w, "a1", "", true, true, false, "s"); });
  // Compares raw text because the order of the attributes counts here, with the bare disabled
  // attribute at the very end.
  EXPECT_EQ(liked.rfind(R"(<button hx-post="/asset/unlike" title="Unlike asset" class="more-info--like-asset is-liked" hx-trigger="click throttle:2s")", 0), 0u) << liked;
  EXPECT_NE(liked.find(R"(hx-swap="outerHTML" disabled>)"), std::string::npos) << liked;
  Dom dom(liked);
  auto burst = dom.One("//button/div[@class='liked']");
  ASSERT_TRUE(burst.Valid());
  EXPECT_EQ(burst.Children().size(), 8u);
  auto children = dom.One("//button").Children();
  // The order of the children is fixed as webhook, burst, icon. The guard keeps the indexing below
  // within the list.
  ASSERT_GE(children.size(), 3u);
  EXPECT_EQ(children[0].Attr("hx-post"), "/webhooks");
  EXPECT_EQ(children[1].Attr("class"), "liked");
  EXPECT_EQ(children[2].Name(), "svg");
  // An empty user still gets its key; it is not dropped from the request.
  EXPECT_EQ(Vals(dom.One("//button"))["user"], "");

  // A quote and a backslash both need escaping in JSON, and the angle brackets and quote of the
  // user need it in HTML. The parsed values must equal the originals.
  const std::string id = R"(a"1\)";
  const std::string user = "<anna>\"";
  const std::string hide = Rendered([&](html::Writer& w) { return HideButton(w, id, user, false, true, "s"); });
  EXPECT_EQ(Vals(Dom(hide).One("//button")),
            (nlohmann::json{{"assetID", id}, {"tagName", "tavlo-skip"}, {"user", user}}));
}

// Gives a view with one richly described asset. Several texts contain markup, so a missing escape
// would add elements to the tree. The display switches stay at their defaults and are set by the
// tests.
common::ViewData Described() {
  common::ViewData view = View({Picture("a1", false, "ANNE MARIE")});
  immich::Asset& a = view.Assets[0].ImmichAsset;
  a.Owner.Name = "<owner>";
  a.MemoryTitle = "3 years ago";
  a.ExifInfo.Description = "<script>alert(1)</script>";
  a.ExifInfo.City = "<img src=x onerror=alert(1)>";
  a.ExifInfo.Country = "Norway";
  a.ExifInfo.Make = "Canon";
  a.ExifInfo.Model = "EOS <R5>";
  a.ExifInfo.FNumber = 2.8;
  a.ExifInfo.Rating = 2;
  // Parse gives a result that has to be checked or dereferenced; this literal is known to be
  // valid.
  a.LocalDateTime = *immich::Time::Parse("2024-03-10T14:05:00Z");
  immich::Album album;
  album.AlbumName = "<b>Trips</b>";
  a.AppearsIn.push_back(album);
  immich::Person p;
  p.Name = "<i>Ben</i>";
  // The birthday falls on the day of the photo, exactly four years earlier, so the age shown is 4.
  // One day later and it would be 3.
  p.BirthDate = "2020-03-10";
  a.People.push_back(p);
  return view;
}

std::string Metadata(const common::ViewData& view, size_t index = 0) {
  return Rendered([&](html::Writer& w) { return AssetMetadata(w, view, index); });
}

// The rows of the block, as the browser reads their texts.
std::vector<std::string> RowTexts(const std::string& html) {
  std::vector<std::string> out;
  Dom dom(html);
  // Takes the direct children of the block, so a row gives one entry however deeply it nests. A
  // block without rows gives an empty list.
  for (const Node& n : dom.All("//div[" + ClassIs("asset--metadata") + "]/div")) out.push_back(n.Text());
  return out;
}

// Checks the order of the rows with every switch on, then that a switch adds nothing when its fact
// is missing.
TEST(MetadataOverlay, EverySwitchAddsItsRowInOrderAndOutsideTextStaysText) {
  common::ViewData view = Described();
  EXPECT_EQ(RowTexts(Metadata(view)), (std::vector<std::string>{"3 years ago"})) << "only the memory title by default";

  view.ShowImageRating = view.ShowUser = view.ShowOwner = view.ShowPersonName = view.ShowPersonAge = true;
  view.ShowAlbumName = view.ShowImageDate = view.ShowImageTime = view.ShowImageDescription = true;
  view.ShowImageCamera = view.ShowImageExif = view.ShowImageLocation = view.ShowImageID = true;
  view.SystemLang = "en_GB";
  const std::string out = Metadata(view);
  // Thirteen switches give twelve rows: name and age share one, date and time share another, and
  // the memory title comes without a switch. The rating has only the blanks of its five stars as
  // text, and ANNE MARIE is recased to Anne Marie.
  EXPECT_EQ(RowTexts(out), (std::vector<std::string>{std::string(5, ' '), "Anne Marie", "<owner>", "3 years ago", "<i>Ben</i> (4)",
                                                      "<b>Trips</b>", "10/03/2024 14:05", "<script>alert(1)</script>",
                                                      "Canon EOS <R5>", "ƒ/2.8", "<img src=x onerror=alert(1)>, Norway",
                                                      "a1"}));
  Dom dom(out);
  // Looks for the very elements that the hostile texts name. One match would mean that a text had
  // been written as markup.
  EXPECT_EQ(dom.Count("//script | //img | //b | //i"), 0u) << out;
  // The read-only rating of the overlay.
  auto rating = dom.One("//div[@class='metadata--rating']/div[@class='rating-a1']");
  ASSERT_TRUE(rating.Valid());
  EXPECT_EQ(dom.Count(".//*[@hx-post]", rating), 0u);
  EXPECT_EQ(dom.Count(".//*[" + ClassIs("is-filled") + "]", rating), 2u);

  // Switches whose fact is missing give no row.
  view = Described();
  // Taken after the assignment to view, since that replaces the asset list into which the
  // reference points.
  immich::Asset& a = view.Assets[0].ImmichAsset;
  // The memory title is shown by default, so it has to be cleared for the list to come out empty.
  a.MemoryTitle.clear();
  a.AppearsIn.clear();
  // Resetting the whole block removes camera, exposure, place and description together.
  a.ExifInfo = {};
  a.LocalDateTime = {};
  view.ShowAlbumName = view.ShowImageDate = view.ShowImageCamera = view.ShowImageExif = true;
  view.ShowImageLocation = view.ShowImageDescription = true;
  // The user name is stored beside the asset and not inside it, so it needs clearing separately.
  view.Assets[0].User.clear();
  view.ShowUser = true;
  EXPECT_EQ(RowTexts(Metadata(view)), std::vector<std::string>{});
}

TEST(MetadataOverlay, SplitViewAlignmentAndBubbleTint) {
  common::ViewData view = View({Picture("a"), Picture("b")});
  view.Theme = "fade";
  // The colour is set while the theme is still fade, which must produce no style element; the
  // bubble theme further down uses it.
  view.Assets[1].ImageDominantColor = {10, 20, 30};
  const std::string first = Metadata(view, 0);
  const std::string second = Metadata(view, 1);
  // Reads the classes of the outermost element; with no output there is no such element and the
  // list is empty.
  auto classes = [](const std::string& html) { return Dom(html).One("/html/body/div").Classes(); };
  ASSERT_EQ(classes(first).size(), 3u);
  EXPECT_EQ(classes(first)[0], "asset--metadata");
  EXPECT_EQ(classes(first)[1], "asset--metadata--theme-fade");
  EXPECT_EQ(classes(second)[2], "right-align-icons");
  EXPECT_EQ(first.find("<style"), std::string::npos);
  EXPECT_EQ(classes(Metadata(View({Picture("a")}), 1)).size(), 0u) << "an index outside the list writes nothing";
  auto single = classes(Metadata(View({Picture("a")}), 0));
  // Right alignment belongs to the second picture of a split view, so a picture on its own must
  // not get it.
  EXPECT_EQ(std::count(single.begin(), single.end(), "right-align-icons"), 0);

  view.Theme = "bubble";
  const std::string tinted = Metadata(view, 1);
  // The bubble theme appends its frame class last. A rule written against that class tints this
  // block and leaves the others alone.
  const std::string frame = classes(tinted).back();
  ASSERT_EQ(frame.rfind("frame-", 0), 0u);
  // Six characters for the prefix and 36 for the generated part.
  EXPECT_EQ(frame.size(), 6u + 36u);
  // The three numbers are the second asset's dominant colour, followed by a fixed opacity of 0.6.
  EXPECT_NE(tinted.find("." + frame + " .asset--metadata--has-icon { background-color: rgba(10, 20, 30, 0.6); }"),
            std::string::npos)
      << tinted;
  EXPECT_NE(classes(Metadata(view, 1)).back(), frame) << "every block its own frame class";
}

// Renders the panel for all assets of the view; the secret signs the webhook requests within it.
std::string Panel(const common::ViewData& view) {
  return Rendered([&](html::Writer& w) { return RenderMoreInfo(w, view, "secret"); });
}

TEST(MoreInfoPanel, BlocksSectionsAndControls) {
  // A default view gives just the empty shell. It is still marked for an out-of-band swap, so it
  // replaces a panel filled earlier.
  EXPECT_EQ(Panel(View()), R"(<div id="more-info" hx-swap-oob="true"></div>)");

  common::ViewData view = Described();
  view.Assets.push_back(Picture("a2"));
  view.MenuPosition = "bottom";
  // The path is there to be dropped: the link checked below goes to /photos directly under the
  // host.
  view.ImmichURL = "http://immich:2283/prefix";
  // Taken after the second picture is added, because growing the list may move its elements and
  // leave an earlier reference dangling.
  immich::Asset& a = view.Assets[0].ImmichAsset;
  a.IsFavorite = true;
  a.OriginalFileName = "IMG \"1\".jpg";
  a.ExifInfo.ExifImageWidth = 4032;
  a.ExifInfo.ExifImageHeight = 3024;
  a.ExifInfo.FileSizeInByte = 1234;
  a.ExifInfo.Latitude = 51.5;
  a.ExifInfo.Longitude = -0.12;
  immich::Tag skip;
  // The capitals still count as the skip tag, since the hide button below shows its hidden state.
  skip.Value = "TAVLO-SKIP";
  immich::Tag path;
  path.Value = "a/b&c";
  immich::Tag blank;
  // Three tags go in and two come out: the one without a value is left out, and a/b&c is shown
  // with its whole path.
  a.Tags = {skip, path, blank};
  const std::string out = Panel(view);
  Dom dom(out);
  auto blocks = dom.All("//div[@id='more-info']/div");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Attr("class"), "more-info--image more-info--image-bottom");
  auto data = dom.One("div[@class='more-info--image--data']", blocks[0]);
  // The first group holds the like and hide buttons, the second the link and, when configured, the
  // webhook button.
  auto groups = dom.All("div[@class='more-info--button-group']", data);
  ASSERT_EQ(groups.size(), 2u);
  // Ownership cannot be asked here, so both buttons are disabled.
  auto like = dom.One("button[" + ClassIs("more-info--like-asset") + "]", groups[0]);
  EXPECT_TRUE(like.HasClass("is-liked"));
  EXPECT_TRUE(like.Has("disabled"));
  EXPECT_TRUE(dom.One("button[" + ClassIs("more-info--hide-asset") + "]", groups[0]).HasClass("hidden"));
  // The stars stay editable although the like button is disabled, so all five carry a request.
  auto stars = dom.All(".//div[@class='more-info--rating']//span[@hx-post='/asset/rating']", data);
  EXPECT_EQ(stars.size(), 5u);
  EXPECT_EQ(dom.One(".//h3", data).Text(), "10/03/2024 14:05");
  auto map = dom.One(".//a[@class='more-info--image--maps-link']", data);
  // Coordinates are printed with six decimals, so 51.5 becomes 51.500000.
  EXPECT_EQ(map.Attr("href"), "https://www.google.com/maps?q=51.500000,-0.120000");
  EXPECT_EQ(map.Attr("target"), "_blank");
  EXPECT_EQ(dom.Count(".//img[@src='x']", data), 0u);
  // The size is rounded to one decimal: 1234 bytes are shown as 1.2 kB.
  EXPECT_NE(data.Text().find("4032 x 3024 | 1.2 kB"), std::string::npos) << data.Text();
  EXPECT_NE(data.Text().find("IMG \"1\".jpg"), std::string::npos);
  EXPECT_NE(data.Text().find("<i>Ben</i> (4)"), std::string::npos) << "the panel always shows known ages";
  auto tags = dom.All(".//div[@class='more-info--tag']//div[@class='more-info--tag-wrapper']/span", data);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[1].Text(), "a/b&c");
  auto link = dom.One("a[@class='more-info--image-link']", groups[1]);
  EXPECT_EQ(link.Attr("href"), "http://immich:2283/photos/a1");
  EXPECT_EQ(link.Text(), "View in Immich");
  EXPECT_EQ(dom.Count("button", groups[1]), 0u) << "no webhook with the trigger event";
  auto qr = dom.One("div[@class='more-info--image--qr-code']/img", blocks[0]);
  EXPECT_EQ(qr.Attr("src").rfind("data:image/png;base64,", 0), 0u);

  // The second asset knows nothing: the unknown texts stand in.
  const std::string unknown = blocks[1].Text();
  for (const char* text : {"Unknown date and time", "Unknown location", "Unknown make", "Unknown stats"}) {
    EXPECT_NE(unknown.find(text), std::string::npos) << text;
  }
  // Missing people and tags drop their whole section, heading included, instead of showing a text
  // for the unknown.
  EXPECT_EQ(unknown.find("People"), std::string::npos);
  EXPECT_EQ(unknown.find("Tags"), std::string::npos);
}

TEST(MoreInfoPanel, SwitchesOfflineModeAndTheWebhookButton) {
  common::ViewData view = View({Picture("a1")});
  view.Assets[0].ImmichAsset.ExifInfo.City = "Oslo";
  // The latitude stays 0, which counts as unknown. The city still gives its row, but there is no
  // map link.
  view.Assets[0].ImmichAsset.ExifInfo.Longitude = 10;
  // Resetting the switches turns the optional parts off, so the checks below find neither buttons
  // nor code nor rating.
  view.MoreInfo.Show = {};
  // Two near misses, one with a trailing blank and one in capitals. The event must match exactly,
  // so neither brings a button.
  for (const char* event : {"user.webhook.trigger.info_overlay ", "USER.WEBHOOK.TRIGGER.INFO_OVERLAY"}) {
    config::Webhook hook;
    hook.URL = "http://127.0.0.1:1/";
    hook.Event = event;
    view.Webhooks.push_back(hook);
  }
  Dom dom(Panel(view));
  auto groups = dom.All("//div[@class='more-info--button-group']");
  ASSERT_EQ(groups.size(), 2u);
  // Both group elements are written even when they have nothing to hold.
  EXPECT_TRUE(groups[0].Children().empty());
  EXPECT_TRUE(groups[1].Children().empty());
  EXPECT_EQ(dom.Count("//div[@class='more-info--rating'] | //div[@class='more-info--image--qr-code']"), 0u);
  EXPECT_EQ(dom.Count("//a[@class='more-info--image--maps-link']"), 0u) << "a coordinate is 0";
  EXPECT_EQ(dom.Count("//div[" + ClassIs("asset--metadata--location") + "]"), 1u);

  view.Webhooks[0].Event = "user.webhook.trigger.info_overlay";
  view.UseOfflineMode = true;
  view.MoreInfo.Show.Rating = true;
  view.Assets[0].ImmichAsset.ExifInfo.Rating = 3;
  // The earlier nodes in groups came from the previous tree and are not read again after this.
  dom = Dom(Panel(view));
  EXPECT_EQ(dom.Count("//div[@class='more-info--button-group']"), 1u) << "offline: no like or hide group";
  // The rating is switched on and set to 3, yet in offline mode no star may post and no clear
  // button may appear.
  EXPECT_EQ(dom.Count("//div[@class='more-info--rating']//*[@hx-post] | //button[@class='clear-rating']"), 0u);
  auto hook = dom.One("//button[@class='more-info--webhook']");
  ASSERT_TRUE(hook.Valid());
  EXPECT_EQ(hook.Attr("hx-post"), "/webhooks");
  // The answer replaces the button's text, so the button itself stays in place.
  EXPECT_EQ(hook.Attr("hx-swap"), "textContent");
  EXPECT_EQ(hook.Text(), "Trigger webhook");
  auto headers = nlohmann::json::parse(hook.Attr("hx-headers"));
  EXPECT_EQ(headers["tavlo-webhook-event"], "user.webhook.trigger.info_overlay");
  EXPECT_EQ(headers["X-Signature"], utils::CalculateSignature("secret", headers["X-Timestamp"].get<std::string>()));
}

}  // namespace
}  // namespace tavlo::partials
