// Slide building against the Immich double: the layout decides how many
// assets and which orientation, and each asset comes back as data URLs.
#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline_fixture.hpp"
#include "support/loopback.hpp"
#include "routes/slide.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::FakeVideos;
using testing::PipelineTest;

// Gives an empty string when the URL is not base64 data of the wanted type, so a wrong type shows
// up in the caller as an image that cannot be read.
std::string decodeDataURL(const std::string& url, const std::string& type) {
  const std::string prefix = "data:" + type + ";base64,";
  if (url.rfind(prefix, 0) != 0) return "";
  gsize len = 0;
  guchar* bytes = g_base64_decode(url.substr(prefix.size()).c_str(), &len);
  // Built with the decoded length because image bytes can contain zeros, and copied before the
  // buffer, which the caller of g_base64_decode owns, is freed.
  std::string out(reinterpret_cast<const char*>(bytes), len);
  g_free(bytes);
  return out;
}

// Averages the first three bands, so the image needs at least three. The casts cut off the
// fraction (127.9 becomes 127), and alpha is fixed at 255.
utils::Color meanColor(const utils::Image& img) {
  const vips::VImage& v = img.Vips();
  return {static_cast<uint8_t>(v[0].avg()), static_cast<uint8_t>(v[1].avg()), static_cast<uint8_t>(v[2].avg()), 255};
}

// Each row fills one bucket, an album or a rating, and checks how many assets the slide takes from
// it, how they are oriented and which bucket they name as their source.
TEST_F(PipelineTest, TheLayoutDecidesHowManyAssetsAndWhichOrientation) {
  // Each clone has an ID of its own, which a split view needs, since its two halves must be
  // different assets.
  const auto portraits = std::vector<std::string>{Clone("portrait"), Clone("portrait"), Clone("portrait")};
  const auto landscapes = std::vector<std::string>{Clone("landscape"), Clone("landscape"), Clone("landscape")};
  const auto videos = std::vector<std::string>{Clone("video-5000"), Clone("video-5000")};
  auto rated = std::vector<std::string>{Clone("portrait"), Clone("portrait")};
  // Only these two clones are given the rating of 4 that the last row asks for, which keeps the
  // other portraits out of its expected set.
  immich.Mutate([&](doubles::Library& lib) {
    for (const auto& id : rated) lib.FindAsset(id)->exif.rating = 4;
  });

  enum class Source { Album, Rating };
  struct Case {
    const char* name;
    const char* layout;
    int width, height;
    // Both the content of the bucket and the set of IDs the slide may show.
    std::vector<std::string> assets;
    size_t count;
    const char* orientation;  // of every asset: "P", "L" or "" for any
    bool videos = false;
    Source source = Source::Album;
  };
  // A split view takes a second asset when the first one's orientation is opposite to the
  // screen's: portraits pair at 1280x800, landscapes at 800x1280, and a size of 0x0 behaves like
  // the wide screen. A first asset that suits the screen, a video, or a bucket without a partner
  // gives one asset and no error. The portrait and landscape layouts pick the matching asset out
  // of a mixed album.
  const std::vector<Case> cases{
      {"split view, portrait first", "splitview", 1280, 800, portraits, 2, "P"},
      {"split view on a portrait screen", "splitview", 800, 1280, landscapes, 2, "L"},
      {"split view without a client size", "splitview", 0, 0, portraits, 2, "P"},
      {"split view, landscape first", "splitview", 1280, 800, landscapes, 1, "L"},
      {"split view, one-asset bucket", "splitview", 1280, 800, {portraits[0]}, 1, "P"},
      {"landscape split, portrait first", "splitview", 800, 1280, {portraits[0], portraits[1]}, 1, "P"},
      {"split view, video first", "splitview", 1280, 800, videos, 1, "", true},
      {"landscape split, video first", "splitview", 800, 1280, videos, 1, "", true},
      {"portrait layout", "portrait", 1280, 800, {landscapes[0], portraits[0], landscapes[1]}, 1, "P"},
      {"landscape layout", "landscape", 1280, 800, {portraits[0], landscapes[0], portraits[1]}, 1, "L"},
      {"single", "single", 1280, 800, portraits, 1, "P"},
      {"split view from a rating", "splitview", 1280, 800, rated, 2, "P", false, Source::Rating},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row, so that the album or rating of one row does not reach the next.
    config::Config req = cfg;
    req.Layout = c.layout;
    req.ClientData.Width = c.width;
    req.ClientData.Height = c.height;
    req.ShowVideos = c.videos;
    // Rows without videos set the service back to null, which also removes the one left by a video
    // row.
    SetVideoService(c.videos ? std::make_shared<FakeVideos>(true) : nullptr);
    if (c.source == Source::Album) {
      req.Albums = {Album(c.assets)};
    } else {
      // No album is set here, so the expected source below can only be the rating.
      req.Rating = 4;
    }
    // A new device for each row keeps anything remembered per device from carrying over.
    device = immich::testing::FreshDevice();
    auto view = generateViewData("req", device, false, req, Snapshot());
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_EQ(view->Assets.size(), c.count);
    EXPECT_EQ(view->Layout, c.layout) << "the slide keeps the configured layout";
    // A set drops duplicates, so its size falls below the number of assets if a split view shows
    // the same one twice.
    std::set<std::string> ids;
    for (const auto& image : view->Assets) {
      const auto& a = image.ImmichAsset;
      ids.insert(a.ID);
      EXPECT_NE(std::find(c.assets.begin(), c.assets.end(), a.ID), c.assets.end()) << a.ID;
      if (std::string(c.orientation) == "P") {
        EXPECT_TRUE(a.IsPortrait) << a.ID;
      } else if (std::string(c.orientation) == "L") {
        EXPECT_TRUE(a.IsLandscape) << a.ID;
      }
      EXPECT_EQ(a.Bucket, c.source == Source::Album ? std::string(SourceAlbum) : std::string(SourceRating));
      // The video rows pass through here as well: their ImageData is a JPEG too.
      EXPECT_EQ(image.ImageData.rfind("data:image/jpeg;base64,", 0), 0u);
    }
    EXPECT_EQ(ids.size(), view->Assets.size()) << "the two assets of a split view differ";
  }
}

// Two portraits on a wide screen make the slide pick a second time. When that pick fails the whole
// slide fails; it does not fall back to showing the first asset alone.
TEST_F(PipelineTest, ASecondPickThatFailsFailsTheSlide) {
  cfg.Layout = "splitview";
  cfg.ClientData.Width = 1280;
  cfg.ClientData.Height = 800;
  cfg.Albums = {Album({Clone("portrait"), Clone("portrait")})};
  // The first asset's preview comes through; the second asset's does not.
  immich.Inject("viewAsset", doubles::Fault::Status(500).After(1));
  auto view = generateViewData("req", device, false, cfg, Snapshot());
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message.rfind("selecting asset: getting image preview: ", 0), 0u) << view.error().message;
  // One preview that worked and one that failed: the failed one is neither requested again nor
  // replaced by another pick.
  EXPECT_EQ(immich.Count("viewAsset"), 2);
}

TEST_F(PipelineTest, AnUnreachablePhotoServerEndsThePickAfterOneTry) {
  // Nothing listens there: the first search spends the call's three attempts,
  // and drawing again nine times would only hold the request nine times longer.
  cfg.ImmichURL = fmt::format("http://127.0.0.1:{}", tavlo::testing::UnusedLoopbackPort());
  // Must exist before the call, because the attempts are counted from the lines it collects.
  log::Capture lines;
  auto view = generateViewData("req", device, false, cfg, Snapshot());
  ASSERT_FALSE(view);
  const std::string& message = view.error().message;
  EXPECT_NE(message.find("request failed: max retries exceeded"), std::string::npos) << message;
  EXPECT_EQ(message.substr(message.size() - std::string(": max retries exceeded").size()), ": max retries exceeded");
  int attempts = 0;
  // The comparison adds 1 for each line that reports a failed request.
  for (const auto& e : lines.Entries()) attempts += e.message == "Request failed";
  // One search makes three attempts. Ten draws of three attempts each would leave thirty such
  // lines.
  EXPECT_EQ(attempts, 3);
}

TEST_F(PipelineTest, APhotoServerThatNeverAnswersFailsTheSlideWithinItsDeadline) {
  // A server that accepts and never answers, and one whose random search
  // hangs: each search times out, and the slide must fail well before the
  // page's own time-out (four times http_timeout) instead of after ten tries.
  cfg.Tavlo.HTTPTimeout = 1;
  // The client's time-out is set apart from the configuration, so both are put at one second; the
  // three-second deadline follows from that value.
  immich::SetHTTPTimeout(std::chrono::seconds(1));
  tavlo::testing::SilentListener hung;
  // Thirty seconds is far beyond the one-second time-out, so it is the client that ends each of
  // these searches.
  immich.Inject("searchRandom", doubles::Fault::Delay(std::chrono::seconds(30)));
  struct Case {
    const char* name;
    std::string url;
    // The two servers count differently: the silent one by accepted connections, the double by
    // recorded requests.
    std::function<int()> searches;
  };
  for (const Case& c : std::vector<Case>{
           {"silent listener", hung.URL(), [&] { return hung.Accepted(); }},
           {"hanging search", cfg.ImmichURL, [&] { return immich.Count("searchRandom"); }},
       }) {
    config::Config hanging = cfg;
    hanging.ImmichURL = c.url;
    // A steady clock, so a change of the system time during the test cannot distort the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    auto view = generateViewData("req", device, false, hanging, Snapshot());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(view) << c.name;
    // At most three searches of one second each fit into the deadline, and at least one shows that
    // the server was really asked.
    EXPECT_LE(c.searches(), 3) << c.name;
    EXPECT_GE(c.searches(), 1) << c.name;
    // The deadline is three seconds; ten tries would take ten at least.
    EXPECT_LT(took, std::chrono::seconds(8)) << c.name;
  }
  // The time-out was set by a free function and not in the fixture's configuration, so the
  // one-second value must not stay behind for other tests.
  immich::SetHTTPTimeout(std::chrono::seconds(0));
}

// The counterpart of the two tests above: a server that answers with an error at once costs little
// time, so the slide keeps drawing until its tries are used up.
TEST_F(PipelineTest, AnAnsweringButFailingPhotoServerStillGetsEveryTry) {
  immich.Inject("searchRandom", doubles::Fault::Status(500));
  auto view = generateViewData("req", device, false, cfg, Snapshot());
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().message.find(": max retries exceeded"), std::string::npos) << view.error().message;
  // A lower bound, because a single try may send more than one search.
  EXPECT_GE(immich.Count("searchRandom"), 10);
}

// The user is drawn at random, so thirty slides are built and each one that shows two assets is
// checked. A second pick that drew its user again would sooner or later mix the two.
TEST_F(PipelineTest, BothHalvesOfASplitViewComeFromTheFirstAssetsUser) {
  // With several `user` values the second pick must not draw its user anew:
  // anna's only portrait would be paired with one of bob's.
  cfg.Layout = "splitview";
  cfg.ClientData.Width = 1280;
  cfg.ClientData.Height = 800;
  cfg.URLParamUsers = {"anna", "bob"};
  int pairs = 0;
  for (int i = 0; i < 30; ++i) {
    // A new device for each round, so that the rounds do not influence one another.
    device = immich::testing::FreshDevice();
    auto view = generateViewData("req", device, false, cfg, Snapshot());
    ASSERT_TRUE(view) << view.error().message;
    // A slide of one asset has no second user to compare, as when anna's only portrait comes
    // first.
    if (view->Assets.size() < 2) continue;
    ++pairs;
    EXPECT_EQ(view->Assets[0].User, view->Assets[1].User)
        << view->Assets[0].ImmichAsset.ID << " and " << view->Assets[1].ImmichAsset.ID;
  }
  // Guards against an empty pass: without a single pair the comparison above would never have run.
  EXPECT_GT(pairs, 0) << "bob's two portraits make a pair";
}

// Compares the mean colour of the blurred copy with that of the same preview, fitted to the client
// size and darkened in the test itself.
TEST_F(PipelineTest, TheBlurredCopyIsAJpegOfTheClientSizeWithTheMeanColour) {
  // An album with a single asset fixes which picture is shown, so the expected colours can be
  // worked out from its preview.
  cfg.Albums = {Album({"landscape"})};
  cfg.OptimizeImages = true;
  cfg.ClientData.Width = 64;
  cfg.ClientData.Height = 48;
  cfg.BackgroundBlur = true;
  cfg.BackgroundBlurAmount = 10;
  auto view = generateViewData("req", device, false, cfg, Snapshot());
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_EQ(view->Assets.size(), 1u);

  // If the URL has another type the decoder gets an empty string, so the assertion below also
  // covers the type.
  auto blurred = utils::BytesToImage(decodeDataURL(view->Assets[0].ImageBlurData, "image/jpeg"), false);
  ASSERT_TRUE(blurred) << "the blurred copy is a JPEG data URL";
  EXPECT_EQ(blurred->image.Width(), 64);
  EXPECT_EQ(blurred->image.Height(), 48);

  auto preview = utils::BytesToImage(immich.Media(immich.AssetId("landscape"), "preview").first, false);
  ASSERT_TRUE(preview);
  // The preview goes through OptimizeImage at the same 64x48, so a change of the mean caused by
  // resizing is on both sides of the comparison.
  utils::Color want = meanColor(*utils::OptimizeImage(preview->image, 64, 48));
  utils::Color got = meanColor(blurred->image);
  // Blurring keeps the mean; the background is then darkened by 51 per channel.
  auto darker = [](uint8_t v) { return v > 51 ? v - 51 : 0; };
  // The tolerance leaves room for JPEG loss and rounding: a preview mean of 120 is expected as 69
  // and passes from 59 to 79. Means of 51 or less are expected as 0.
  EXPECT_NEAR(got.r, darker(want.r), 10);
  EXPECT_NEAR(got.g, darker(want.g), 10);
  EXPECT_NEAR(got.b, darker(want.b), 10);
}

// Faces are needed for a "cover" fit, unless the effect is "zoom", and for "smart-zoom" with
// whatever fit the rows give it. Case does not matter in either setting.
TEST_F(PipelineTest, FacesAreLoadedWhenTheFitOrTheEffectFollowsThem) {
  struct Case {
    const char* fit;
    const char* effect;
    bool faces;
  };
  const auto picture = utils::Image::Solid(100, 200, {10, 20, 30, 255});
  for (const auto& c : std::vector<Case>{{"contain", "", false},
                                         {"cover", "", true},
                                         {"COVER", "", true},
                                         {"Cover", "ZOOM", false},
                                         {"cover", "zoom", false},
                                         {"contain", "Smart-Zoom", true},
                                         {"none", "smart-zoom", true},
                                         {"contain", "zoom", false}}) {
    config::Config req = cfg;
    req.ImageFit = c.fit;
    req.ImageEffect = c.effect;
    immich::Asset handle = immich::New(ctx, req);
    handle.ID = immich.AssetId("two-people");
    // The asset ID is looked up first and the record cleared after it, so the count below covers
    // this row's call alone.
    immich.ClearRecord();
    device = immich::testing::FreshDevice();
    handleFaceProcessing(picture, handle, "req", device, "/asset/new", req);
    // Exactly one request where faces are wanted, and none otherwise, so an unneeded lookup fails
    // the test as well.
    EXPECT_EQ(immich.Count("getFaces"), c.faces ? 1 : 0) << c.fit << " " << c.effect;
    EXPECT_EQ(!handle.People.empty(), c.faces) << c.fit << " " << c.effect;
  }
}

// Uses a plain grey picture with one box for a named person and one for a face of nobody, then
// reads single pixels to tell the colours of the boxes, the centre mark and the background apart.
TEST(SlideImages, TheFaceBoxOverlayMarksEachFaceAndTheirCentre) {
  const utils::Color grey{128, 128, 128, 255};
  const auto picture = utils::Image::Solid(100, 200, grey);
  // Takes the box as its top left and bottom right corners, in pixels of the 100x200 picture.
  auto face = [](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    immich::Face f;
    f.BoundingBoxX1 = x1;
    f.BoundingBoxY1 = y1;
    f.BoundingBoxX2 = x2;
    f.BoundingBoxY2 = y2;
    return f;
  };
  immich::Asset asset;
  immich::Person alice;
  alice.Faces = immich::List<immich::Face>{std::vector<immich::Face>{face(10, 20, 30, 40)}};
  asset.People = immich::List<immich::Person>{std::vector<immich::Person>{alice}};
  asset.UnassignedFaces = immich::List<immich::Face>{std::vector<immich::Face>{face(60, 150, 90, 190)}};
  auto drawn = DrawFaceOnImage(picture, asset);
  ASSERT_EQ(drawn.Width(), 100);
  EXPECT_TRUE(drawn.HasAlpha()) << "drawn on an RGBA canvas";
  // Two pixels inside the corner at (10, 20): within the box, but well away from its middle.
  EXPECT_EQ(drawn.PixelAt(12, 22), (utils::Color{0x99, 0, 0, 255})) << "a person's face";
  EXPECT_EQ(drawn.PixelAt(85, 185), (utils::Color{0, 0, 0x99, 255})) << "a face of nobody";
  // The point is asked from the asset and not written as numbers, so this checks that the mark is
  // drawn where the asset puts its centre.
  auto centre = asset.FacesCenterPointPX();
  EXPECT_EQ(drawn.PixelAt(static_cast<int>(centre.x), static_cast<int>(centre.y)), (utils::Color{0x88, 0x99, 0, 255}));
  // Lies outside both boxes, so the picture's own colour must still be there.
  EXPECT_EQ(drawn.PixelAt(2, 2), grey);

  log::Capture logs;
  // An asset without people or faces gets the picture back without an alpha channel, so no RGBA
  // canvas was made for it.
  auto untouched = DrawFaceOnImage(picture, immich::Asset{});
  EXPECT_FALSE(untouched.HasAlpha());
  EXPECT_TRUE(logs.Has(log::Level::Debug, "no people found"));
}

// The background is left out when blur is off, or when the fit is "cover" in upper or lower case,
// because the picture then hides it. A live photo gets it even with "cover", and a video gets it
// even with blur off.
TEST(SlideImages, TheBlurredBackgroundIsLeftOutWhereTheImageFillsTheScreen) {
  struct Case {
    bool blur;
    const char* fit;
    bool live;
    const char* type;
    bool background;
  };
  const auto picture = utils::Image::Solid(40, 30, {200, 100, 50, 255});
  for (const auto& c : std::vector<Case>{{true, "contain", false, "IMAGE", true},
                                         {false, "contain", false, "IMAGE", false},
                                         {true, "cover", false, "IMAGE", false},
                                         {true, "COVER", false, "IMAGE", false},
                                         {true, "Cover", true, "IMAGE", true},
                                         {true, "cover", false, "VIDEO", true},
                                         {false, "contain", false, "VIDEO", true},
                                         {true, "none", false, "IMAGE", true}}) {
    config::Config cfg = config::New();
    cfg.BackgroundBlur = c.blur;
    cfg.ImageFit = c.fit;
    cfg.LivePhotos = c.live;
    auto blur = processBlurredImage(picture, c.type, "req", "dev", false, cfg);
    // A background that is left out is still a success, with an empty string as the value.
    ASSERT_TRUE(blur);
    EXPECT_EQ(!blur->empty(), c.background) << c.blur << " " << c.fit << " " << c.live << " " << c.type;
    if (c.background) {
      EXPECT_EQ(blur->rfind("data:image/jpeg;base64,", 0), 0u);
    }
  }
}

// The theme must be exactly "bubble", so "Bubble" gives no colour, while offline mode gives one
// with the "fade" theme too. A picture of one solid colour makes the dominant colour known
// beforehand.
TEST(SlideImages, TheDominantColourIsMadeForTheBubbleThemeAndOfflineModeOnly) {
  const utils::Color red{200, 30, 30, 255};
  const auto picture = utils::Image::Solid(120, 90, red);
  struct Case {
    const char* theme;
    bool offline;
    bool coloured;
  };
  for (const auto& c : std::vector<Case>{{"fade", false, false}, {"bubble", false, true}, {"fade", true, true},
                                         {"Bubble", false, false}}) {
    config::Config cfg = config::New();
    cfg.Theme = c.theme;
    cfg.UseOfflineMode = c.offline;
    auto out = convertImages(picture, "IMAGE", "image/jpeg", false, cfg, "req", "dev", "/asset/new");
    ASSERT_TRUE(out) << out.error().message;
    // Where no colour is made the field keeps its default value, which is what the empty Color
    // stands for.
    utils::Color want = c.coloured ? utils::darkenColor(red, 0.3) : utils::Color{};
    EXPECT_EQ(out->color, want) << c.theme << " offline=" << c.offline;
  }
}

// The type is matched exactly and in lower case: "IMAGE/PNG" becomes image/jpeg, while "image/jpg"
// is kept as it is spelled. Without the original image the result is image/jpeg even for a PNG.
TEST(SlideImages, OnlyTheWebFormatsKeepTheirOwnTypeWithTheOriginalImage) {
  struct Case {
    bool original;
    const char* type;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{true, "image/png", "image/png"},
                                         {true, "image/gif", "image/gif"},
                                         {true, "image/webp", "image/webp"},
                                         {true, "image/jpg", "image/jpg"},
                                         {true, "image/x-canon-cr2", "image/jpeg"},
                                         {true, "image/heic", "image/jpeg"},
                                         {true, "IMAGE/PNG", "image/jpeg"},
                                         {false, "image/png", "image/jpeg"}}) {
    config::Config cfg = config::New();
    cfg.UseOriginalImage = c.original;
    immich::Asset a;
    a.OriginalMimeType = c.type;
    EXPECT_EQ(slideMimeType(cfg, a), c.want) << c.type;
  }
}

// The base configuration fills every kind of bucket, so one that is not cleared shows up as a
// difference. After the call only the bucket named by kind and id may be left.
TEST(RelativeConfig, KeepsOnlyTheFirstAssetsBucket) {
  config::Config base = config::New();
  base.People = {"p"};
  base.Albums = {"a"};
  base.Dates = {"2024-01-01_to_2024-02-01"};
  base.Tags = {"t"};
  base.Timelines = {"anna"};
  base.Rating = 3;
  base.Memories = true;
  base.RawFilters = {{"rf1", "one", "", false, "{}"}, {"rf2", "two", "", false, "{}"}};
  struct Case {
    const char* kind;
    const char* id;
    // Applies what the row expects on top of a configuration whose buckets have been cleared, so a
    // row without changes expects no bucket at all.
    std::function<void(config::Config&)> want;
  };
  // "rating-4.00" is read as 4, and "rating-x" cannot be read and leaves the rating unset.
  // Memories also switches on MemoriesOnly. An unknown raw filter ID leaves one blank filter and
  // not an empty list, and an empty kind clears everything.
  for (const auto& c : std::vector<Case>{
           {"TAG", "tag-1", [](config::Config& w) { w.Tags = {"tag-1"}; }},
           {"ALBUM", "album@anna", [](config::Config& w) { w.Albums = {"album@anna"}; }},
           {"PERSON", "person", [](config::Config& w) { w.People = {"person"}; }},
           {"MEMORIES", "MEMORIES", [](config::Config& w) { w.Memories = w.MemoriesOnly = true; }},
           {"TIMELINE", "bob", [](config::Config& w) { w.Timelines = {"bob"}; }},
           {"DATE_RANGE_ALBUM", "d", [](config::Config& w) { w.Dates = {"d"}; }},
           {"RATING", "rating-4.00", [](config::Config& w) { w.Rating = 4; }},
           {"RATING", "rating-x", [](config::Config&) {}},
           {"RAW_FILTER", "rf2", [](config::Config& w) { w.RawFilters = {{"rf2", "two", "", false, "{}"}}; }},
           {"RAW_FILTER", "missing", [](config::Config& w) { w.RawFilters = {config::RawFilter{}}; }},
           {"", "", [](config::Config&) {}},
       }) {
    config::Config got = base;
    handleRelativeAssetConfig(got, c.kind, c.id);
    config::Config want = base;
    // Builds the expected result separately from the code under test: all lists empty, -1 for no
    // rating, and then the row's own change.
    want.People = want.Albums = want.Dates = want.Tags = want.Timelines = {};
    want.Rating = -1;
    want.Memories = false;
    // The raw filter rows assign the whole list themselves, so clearing it matters for the other
    // kinds only.
    if (std::string(c.kind) != "RAW_FILTER") want.RawFilters = {};
    c.want(want);
    SCOPED_TRACE(std::string(c.kind) + " " + c.id);
    EXPECT_EQ(got.People, want.People);
    EXPECT_EQ(got.Albums, want.Albums);
    EXPECT_EQ(got.Dates, want.Dates);
    EXPECT_EQ(got.Tags, want.Tags);
    EXPECT_EQ(got.Timelines, want.Timelines);
    EXPECT_EQ(got.Rating, want.Rating);
    EXPECT_EQ(got.Memories, want.Memories);
    EXPECT_EQ(got.MemoriesOnly, want.MemoriesOnly);
    // Stops on a different length, because the loop below indexes both lists by the size of the
    // first.
    ASSERT_EQ(got.RawFilters.size(), want.RawFilters.size());
    for (size_t i = 0; i < got.RawFilters.size(); ++i) EXPECT_EQ(got.RawFilters[i].ID, want.RawFilters[i].ID);
  }
}

// Accepts hex digits in either case, grouped 8-4-4-4-12 with hyphens. The failing rows each break
// one part of this: no hyphens, one digit too few or too many, path characters, a "g", or an
// underscore in place of a hyphen.
TEST(AssetIDs, OnlyImmichsUUIDFormPasses) {
  struct Case {
    const char* id;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6b", true},
                                         {"0B8A1F7E-3C2D-4E5F-8A9B-1C2D3E4F5A6B", true},
                                         {"", false},
                                         {"0b8a1f7e3c2d4e5f8a9b1c2d3e4f5a6b", false},
                                         {"0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6", false},
                                         {"0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6bb", false},
                                         {"../../api/users-3c2d-4e5f-8a9b-1c2d3e", false},
                                         {"0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6/", false},
                                         {"0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6g", false},
                                         {"0b8a1f7e_3c2d-4e5f-8a9b-1c2d3e4f5a6b", false}}) {
    EXPECT_EQ(isAssetID(c.id), c.ok) << c.id;
  }
}

}  // namespace
}  // namespace tavlo::routes
