// The image and video slides: layouts and frame cells, fits and zoom effects,
// the background box, live photos, GIF sources, the metadata container and
// the parts that travel out of band.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "dom.hpp"
#include "fixtures.hpp"
#include "templates/components/image.hpp"
#include "templates/components/video.hpp"

namespace tavlo::components {
namespace {

using testing::ClassIs;
using testing::Dom;
using testing::Picture;
using testing::View;

// Renders an image slide with the fixed key and returns its markup. The error message is read only
// on failure, when the result holds one.
std::string RenderImage(const common::ViewData& view, const std::vector<AssetScript>& scripts = {}) {
  html::Writer w;
  auto st = Image(w, view, "secret", scripts);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return w.take();
}

// The slide frame: the first element of the fragment with the class frame.
testing::Node Frame(const Dom& dom) { return dom.One("//div[" + ClassIs("frame") + "]"); }

TEST(ImageSlide, LayoutsGiveTheFramesAndCells) {
  struct Case {
    std::string layout;
    std::vector<common::ViewImageData> assets;
    std::vector<std::string> cells;         // classes of the frame cells
    std::vector<std::string> orientations;  // orientation class of each main image
  };
  // Cells appear only when a split layout has two pictures to place. One portrait in "splitview"
  // is laid out like a single picture, and no assets at all still give a frame, just an empty one.
  for (const Case& c : std::vector<Case>{
           {"single", {Picture("a")}, {}, {"frame--image--landscape"}},
           {"splitview", {Picture("a", true)}, {}, {"frame--image--portrait"}},
           {"splitview", {Picture("a", true), Picture("b", true)},
            {"frame--layout-splitview", "frame--layout-splitview"},
            {"frame--image--portrait", "frame--image--portrait"}},
           {"splitview-landscape", {Picture("a"), Picture("b")},
            {"frame--layout-splitview-landscape", "frame--layout-splitview-landscape"},
            {"frame--image--landscape", "frame--image--landscape"}},
           {"splitview", {}, {}, {}},
       }) {
    common::ViewData view = View(c.assets);
    view.Layout = c.layout;
    std::string out = RenderImage(view);
    Dom dom(out);
    auto frame = Frame(dom);
    ASSERT_TRUE(frame.Valid()) << out;
    EXPECT_EQ(dom.Count("//div[" + ClassIs("frame") + "]"), 1u);
    // Matching on the prefix of the whole attribute finds cells of either split direction, so a
    // cell with the wrong direction is reported by the comparison below and not overlooked.
    auto cells = dom.All("//div[starts-with(@class, 'frame--layout-')]");
    ASSERT_EQ(cells.size(), c.cells.size()) << c.layout;
    for (size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].Attr("class"), c.cells[i]);
      EXPECT_EQ(dom.Count("div[@class='frame--image']", cells[i]), 1u);
      EXPECT_EQ(dom.Count("div[@class='asset-metadata-container']", cells[i]), 1u);
    }
    if (c.cells.empty() && !c.assets.empty()) {
      EXPECT_EQ(dom.Count("div[@class='frame--image']", frame), 1u) << "the asset block stands in the frame itself";
    }
    auto images = dom.All("//div[" + ClassIs("frame--image") + "]/img");
    ASSERT_EQ(images.size(), c.orientations.size());
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(images[i].HasClass(c.orientations[i])) << out;
    if (c.assets.empty()) {
      EXPECT_TRUE(frame.Children().empty());
    }
    // Only the second block of a split view aligns its icons to the right.
    auto blocks = dom.WithClass("asset--metadata");
    ASSERT_EQ(blocks.size(), c.assets.size());
    // The index runs over the blocks of the whole slide, so a lone picture, at index 0, stays
    // aligned to the left.
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].HasClass("right-align-icons"), i == 1);
  }
}

TEST(ImageSlide, FitEffectAndBackgroundIgnoreCase) {
  struct Case {
    std::string fit, effect;
    bool faces;
    std::string box;             // classes of the image box, without generated ones
    std::string image;           // fit class of the main image, "" for none
    bool background;
    bool origin_on_image;        // smart cover's origin class
    bool origin_on_box;          // smart zoom's origin class
  };
  // Cover without an effect becomes smart cover, which puts the origin class on the image. With
  // plain zoom it is ordinary cover and no origin class is used. Smart zoom fills the box with a
  // cover image whatever the fit, and moves the origin to the box. The background follows the
  // configured fit and not the image class, so contain with smart zoom still has one.
  for (const Case& c : std::vector<Case>{
           {"contain", "", false, "frame--image", "frame--image-fit-contain", true, false, false},
           {"none", "", false, "frame--image", "", true, false, false},
           {"cover", "", false, "frame--image", "frame--image-fit-smart-cover", false, true, false},
           {"COVER", "", true, "frame--image", "frame--image-fit-smart-cover", false, true, false},
           {"cover", "zoom", false, "frame--image frame--image-zoom", "frame--image-fit-cover", false, false, false},
           {"Cover", "ZOOM", false, "frame--image frame--image-zoom", "frame--image-fit-cover", false, false, false},
           {"contain", "smart-zoom", false, "frame--image frame--image-zoom", "frame--image-fit-cover", true, false,
            true},
           {"contain", "Smart-Zoom", true, "frame--image frame--image-zoom", "frame--image-fit-cover", true, false,
            true},
       }) {
    common::ViewImageData image = Picture("a");
    if (c.faces) {
      immich::Person person;
      immich::Face face;
      face.ImageWidth = 1000;
      face.ImageHeight = 800;
      // The two faces span x 300 to 525 and y 250 to 350 in a picture of 1000 by 800. The middle
      // of that common box is 412.5 and 300, which gives the 41.25% and 37.5% expected below.
      // Averaging the two face centres would give 40.625% across, so the numbers tell the methods
      // apart.
      face.BoundingBoxX1 = 300, face.BoundingBoxX2 = 400, face.BoundingBoxY1 = 250, face.BoundingBoxY2 = 350;
      person.Faces.push_back(face);
      // The first box was copied into its person, so the same variable can be reused. The image
      // size carries over and only the box changes. The second face goes to another person to show
      // that all people count.
      face.BoundingBoxX1 = 400, face.BoundingBoxX2 = 525, face.BoundingBoxY1 = 260, face.BoundingBoxY2 = 340;
      immich::Person other;
      other.Faces.push_back(face);
      image.ImmichAsset.People = std::vector<immich::Person>{person, other};
    }
    common::ViewData view = View({image});
    view.ImageFit = c.fit;
    view.ImageEffect = c.effect;
    // The animation runs one and a half times as long as the slide is shown: 60 seconds give the
    // 90.00s checked below.
    view.Duration = 60;
    std::string out = RenderImage(view);
    Dom dom(out);
    std::string label = c.fit + "/" + c.effect;
    auto box = dom.One("//div[" + ClassIs("frame--image") + "]");
    ASSERT_TRUE(box.Valid()) << label;
    std::string plain;
    for (const std::string& cls : box.Classes()) {
      // Generated names contain an underscore, and the zoom direction may be either in or out.
      // Both kinds are left out, so that the fixed classes can be compared exactly.
      if (cls.find('_') != std::string::npos || cls.rfind("frame--image-zoom-", 0) == 0 ||
          cls.rfind("frame--image-smart-zoom-", 0) == 0) {
        continue;
      }
      plain += (plain.empty() ? "" : " ") + cls;
    }
    EXPECT_EQ(plain, c.box) << label;
    auto img = dom.One("img", box);
    EXPECT_EQ(img.Attr("alt"), "Main image");
    if (c.image.empty()) {
      // With fit "none" the orientation is the only class left on the image.
      EXPECT_EQ(img.Classes(), (std::vector<std::string>{"frame--image--landscape"})) << label;
    } else {
      EXPECT_EQ(img.Classes().front(), c.image) << label;
    }
    EXPECT_EQ(dom.Count("//div[@class='frame--background']/img[@alt='Blurred image background']"),
              c.background ? 1u : 0u)
        << label;
    auto has_generated = [](const testing::Node& n, const std::string& prefix) {
      for (const std::string& cls : n.Classes()) {
        if (cls.rfind(prefix, 0) == 0) return true;
      }
      return false;
    };
    EXPECT_EQ(has_generated(img, "transformOrigin_"), c.origin_on_image) << label;
    EXPECT_EQ(has_generated(box, "transformOrigin_"), c.origin_on_box) << label;
    if (c.effect.size()) {
      EXPECT_NE(out.find("{animation-duration:90.00s;}"), std::string::npos) << label;
      // In this table an origin on the box occurs only in the smart zoom rows, so it also tells
      // which class name to expect.
      std::string effect = c.origin_on_box ? "smart-zoom" : "zoom";
      EXPECT_TRUE(box.HasClass("frame--image-" + effect + "-in") || box.HasClass("frame--image-" + effect + "-out"))
          << out;
    }
    if (c.faces) {
      EXPECT_NE(out.find("{transform-origin:41.250000% 37.500000%;object-position:41.250000% 37.500000%;}"),
                std::string::npos)
          << out;
    } else if (c.origin_on_image) {
      // Without faces smart cover falls back to the centre.
      EXPECT_NE(out.find("{transform-origin:center;object-position:center;}"), std::string::npos) << out;
    } else if (c.origin_on_box) {
      // Without faces smart zoom picks a point at 30% or 70% on each axis. The choice may vary
      // from run to run, so a pattern accepts all four corners.
      EXPECT_TRUE(std::regex_search(out, std::regex(R"(\{transform-origin:(30|70)% (30|70)%;)"))) << out;
    }
  }
}

TEST(ImageSlide, ZoomDurationRuleIsWrittenOnceForTwoImages) {
  common::ViewData view = View({Picture("a", true), Picture("b", true)});
  view.Layout = "splitview";
  view.ImageEffect = "zoom";
  // An odd duration shows that the half second is kept: 7 times 1.5 is 10.50.
  view.Duration = 7;
  std::string out = RenderImage(view);
  size_t first = out.find("{animation-duration:10.50s;}");
  ASSERT_NE(first, std::string::npos);
  // Both images share one duration, so a second copy of the rule would be redundant. The next
  // check wants the rule to come ahead of the first element that uses the class.
  EXPECT_EQ(out.find("{animation-duration:10.50s;}", first + 1), std::string::npos);
  EXPECT_LT(first, out.find("frame--image-zoom"));
}

TEST(ImageSlide, TagsBecomeTheDataTagAttributeOnlyWhenPresent) {
  // The fits lead to different image classes, and the attribute has to be there for each of them.
  for (std::string fit : {"contain", "cover", "none"}) {
    common::ViewImageData image = Picture("a");
    common::ViewData plain = View({image});
    plain.ImageFit = fit;
    EXPECT_FALSE(Dom(RenderImage(plain)).One("//img[@alt='Main image']").Has("data-tags")) << fit;
    immich::Tag family, holiday;
    // Tags are separated by blanks in the attribute, so a blank inside a tag becomes a dash.
    // Letters are lowered, the slash stays and the exclamation mark is dropped.
    family.Value = "People/Family Trip";
    holiday.Value = "Summer!";
    image.ImmichAsset.Tags = immich::Tags(immich::List<immich::Tag>(std::vector<immich::Tag>{family, holiday}));
    common::ViewData tagged = View({image});
    tagged.ImageFit = fit;
    EXPECT_EQ(Dom(RenderImage(tagged)).One("//img[@alt='Main image']").Attr("data-tags"), "people/family-trip summer")
        << fit;
  }
}

TEST(ImageSlide, RandomTransitionClassesIgnoreCase) {
  struct Case {
    std::string transition;
    std::set<std::string> allowed;  // empty: no random class
  };
  for (const Case& c : std::vector<Case>{
           {"Slide-Random",
            {"transition-slide-left", "transition-slide-right", "transition-slide-up", "transition-slide-down"}},
           {"push-random",
            {"transition-push-left", "transition-push-right", "transition-push-up", "transition-push-down"}},
           {"slide-left", {}},
       }) {
    common::ViewData view = View({Picture("a")});
    view.Transition = c.transition;
    // The direction is drawn anew for each rendering, so several runs give a wrong name more
    // chances to show up.
    for (int i = 0; i < 8; ++i) {
      auto classes = Frame(Dom(RenderImage(view))).Classes();
      std::vector<std::string> random;
      for (const std::string& cls : classes) {
        if (cls.rfind("transition-", 0) == 0) random.push_back(cls);
      }
      // A random transition puts exactly one direction class on the frame. A fixed one puts none
      // there.
      ASSERT_EQ(random.size(), c.allowed.empty() ? 0u : 1u) << c.transition;
      if (!random.empty()) {
        EXPECT_TRUE(c.allowed.count(random[0])) << random[0];
      }
    }
  }
}

TEST(ImageSlide, BlackBackgroundLivePhotoAndGifSources) {
  common::ViewImageData live = Picture("live");
  live.ImmichAsset.LivePhotoVideoID = "clip-1";
  common::ViewImageData gif = Picture("gif");
  // Written in capitals to show that the type is recognised in any case.
  gif.ImmichAsset.OriginalMimeType = "IMAGE/GIF";
  common::ViewData view = View({live, gif});
  view.Layout = "splitview";
  view.BackgroundBlur = false;
  view.LivePhotos = true;
  view.ImageEffect = "zoom";
  // The blank and the ampersand have to be encoded in the query, or the password would be cut off
  // at the ampersand. It arrives as "p+w%26d".
  view.Tavlo.Password = "p w&d";
  std::string out = RenderImage(view);
  Dom dom(out);
  EXPECT_TRUE(Frame(dom).HasClass("frame-black-bg"));
  auto cells = dom.All("//div[@class='frame--layout-splitview']");
  ASSERT_EQ(cells.size(), 2u);
  // The live photo's block keeps its background and gets a plain contained image.
  EXPECT_EQ(dom.Count("div[@class='frame--background']", cells[0]), 1u);
  EXPECT_EQ(dom.One("div[" + ClassIs("frame--image") + "]", cells[0]).Attr("class"), "frame--image");
  EXPECT_TRUE(dom.One(".//img[@alt='Main image']", cells[0]).HasClass("frame--image-fit-contain"));
  auto poller = dom.One("div[@hx-get]", cells[0]);
  // The list fixes both the set of attributes and their order.
  EXPECT_EQ(poller.AttrNames(), (std::vector<std::string>{"style", "hx-get", "hx-swap", "hx-trigger", "hx-request",
                                                           "hx-vals", "hx-on::after-request"}));
  EXPECT_EQ(poller.Attr("hx-get"), "/live/clip-1");
  EXPECT_EQ(poller.Attr("hx-trigger"), "load, every 1s");
  EXPECT_EQ(poller.Attr("hx-request"), "{\"timeout\":5000}");
  EXPECT_NE(out.find("hx-request='{\"timeout\":5000}'"), std::string::npos) << "the settings stand in single quotes";
  // The other asset keeps the request's look: zoom, and no background on black.
  EXPECT_EQ(dom.Count("div[@class='frame--background']", cells[1]), 0u);
  EXPECT_TRUE(dom.One("div[" + ClassIs("frame--image") + "]", cells[1]).HasClass("frame--image-zoom"));
  // The asset came through the user "family": only that user's key reads it.
  EXPECT_EQ(dom.One(".//img[@alt='Main image']", cells[1]).Attr("src"),
            "/image/gif?use_original_image=true&password=p+w%26d&user=family");
  EXPECT_EQ(dom.Count("div[@hx-get]", cells[1]), 0u);
  // The caller's view data keeps its prepared image.
  EXPECT_EQ(view.Assets[1].ImageData, "data:image/jpeg;base64,SU1BR0U=");

  view.Tavlo.Password = "";
  view.BackgroundBlur = true;
  view.Assets[1].User = "";  // the default user's: the address names none
  Dom open(RenderImage(view));
  auto gif_cell = open.All("//div[@class='frame--layout-splitview']")[1];
  EXPECT_EQ(open.One(".//img[@alt='Main image']", gif_cell).Attr("src"), "/image/gif?use_original_image=true");
  // Only the main image switches to the original file; the background keeps its prepared blurred
  // picture.
  EXPECT_EQ(open.One(".//div[@class='frame--background']/img", gif_cell).Attr("src"), "data:image/jpeg;base64,QkxVUg==");
}

TEST(ImageSlide, MetadataContainerQrAndOutOfBandParts) {
  struct Case {
    bool disable_ui, qr, more_info;
  };
  // The last row turns the UI off while the other two settings are on: the metadata container
  // goes, but the history form and the more-info part stay.
  for (const Case& c : std::vector<Case>{{false, false, true}, {false, true, false}, {true, true, true}}) {
    common::ViewData view = View({Picture("a")});
    view.DisableUI = c.disable_ui;
    view.ShowImageQR = c.qr;
    view.MoreInfo.Display = c.more_info;
    view.ImmichURL = "http://immich:2283";
    std::string out =
        RenderImage(view, {{"tavlo.tavloClass", {"transition-slide-left", "transition-slide-right"}}, {"tavlo.x", {}}});
    Dom dom(out);
    EXPECT_EQ(dom.Count("//div[@class='asset-metadata-container']"), c.disable_ui ? 0u : 1u);
    if (!c.disable_ui) {
      auto qr = dom.One("//div[@class='asset-metadata-container']/div[@class='asset-metadata-qr']");
      ASSERT_TRUE(qr.Valid());
      // The box for the code is there even when the setting is off; only the image inside depends
      // on it.
      EXPECT_EQ(dom.Count("img", qr), c.qr ? 1u : 0u);
      if (c.qr) {
        EXPECT_EQ(dom.One("img", qr).Attr("src").rfind("data:image/png;base64,", 0), 0u);
      }
    }
    EXPECT_EQ(dom.Count("//form[@id='tavlo-history'][@hx-swap-oob='true']"), 1u);
    EXPECT_EQ(dom.Count("//div[@id='more-info'][@hx-swap-oob='true']"), c.more_info ? 1u : 0u);
    auto scripts = dom.All("//script");
    ASSERT_EQ(scripts.size(), 2u);
    // Arguments are written as quoted strings separated by commas, and an empty list still
    // produces a call with empty brackets.
    EXPECT_EQ(scripts[0].Text(), "tavlo.tavloClass(\"transition-slide-left\",\"transition-slide-right\")");
    EXPECT_EQ(scripts[1].Text(), "tavlo.x()");
    // The scripts come after the out-of-band parts.
    EXPECT_GT(out.find("<script>"), out.find("id=\"tavlo-history\""));
  }
}

// The counterpart of RenderImage for video slides, with no scripts attached.
std::string RenderVideo(const common::ViewData& view) {
  html::Writer w;
  auto st = Video(w, view, "secret", {});
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return w.take();
}

TEST(VideoSlide, SourcePosterAndLoadHook) {
  common::ViewImageData clip = Picture("v1");
  clip.ImmichAsset.Type = "VIDEO";
  // Neither orientation is set, which must fall back to the landscape class.
  clip.ImmichAsset.IsPortrait = false;
  clip.ImmichAsset.IsLandscape = false;
  common::ViewData view = View({clip});
  view.Tavlo.Password = "a b&c";
  std::string out = RenderVideo(view);
  Dom dom(out);
  auto frame = dom.One("//div[@class='frame']");
  auto video = dom.One("//div[@class='frame--video']/video");
  ASSERT_TRUE(video.Valid()) << out;
  const std::string id = video.Attr("id");
  // The identifier has the length of a UUID in text form. It is new for each rendering, so the
  // hook is compared with the value read from the page.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(frame.Attr("hx-on::load"), "__templ_videoHandler_d707(\"" + id + "\")");
  EXPECT_EQ(video.Attr("class"), "frame--video--landscape");
  EXPECT_FALSE(video.Has("data-tags"));
  for (const char* flag : {"autoplay", "muted", "playsinline", "webkit-playsinline"}) EXPECT_TRUE(video.Has(flag));
  EXPECT_EQ(video.Attr("poster"), clip.ImageData);
  auto source = dom.One("source", video);
  EXPECT_EQ(source.Attr("src"), "/video/v1?password=a+b%26c");
  // The served type is not known yet, so the type attribute is left out altogether and a separate
  // data attribute says so.
  EXPECT_FALSE(source.Has("type"));
  EXPECT_EQ(source.Attr("data-type"), "empty");
  EXPECT_EQ(dom.One("//div[@class='frame--background']/img").Attr("src"), clip.ImageBlurData);
  EXPECT_NE(out.find("function __templ_videoHandler_d707(id) { tavlo.stopPolling(); tavlo.videoHandler(id); }"),
            std::string::npos);
  // The function has to be defined before the frame whose load hook calls it.
  EXPECT_LT(out.find("__templ_videoHandler_d707(id)"), out.find("class=\"frame\""));

  view.Tavlo.Password = "";
  view.Assets[0].ImmichAsset.ServedMimeType = "video/mp4";
  view.Assets[0].ImmichAsset.IsPortrait = true;
  view.DisableUI = true;
  Dom second(RenderVideo(view));
  auto again = second.One("//video");
  // A second rendering of the same clip gets its own identifier, so two slides of one video do not
  // clash in the page.
  EXPECT_NE(again.Attr("id"), id);
  EXPECT_EQ(again.Attr("class"), "frame--video--portrait");
  EXPECT_EQ(second.One("//source").Attr("src"), "/video/v1");
  EXPECT_EQ(second.One("//source").Attr("type"), "video/mp4");
  EXPECT_EQ(second.Count("//div[@class='asset-metadata-container']"), 0u);
  // The history form does not belong to the UI that was switched off, so it must still be sent.
  EXPECT_EQ(second.Count("//form[@id='tavlo-history']"), 1u);
}

TEST(VideoSlide, NoAssetFailsBeforeWriting) {
  html::Writer w;
  // The default view has no assets. The failure has to come before the first write, so the caller
  // gets an error and not half a slide.
  EXPECT_FALSE(Video(w, View(), "secret", {}));
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace tavlo::components
