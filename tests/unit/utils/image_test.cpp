/*
 * Checks decoding, orientation, fitting, blurring, encoding and colour extraction on pictures that
 * are mostly generated in the tests themselves. Four-colour quadrants show where each corner of a
 * picture ends up, solid fills give exact expected values, and a noisy test card serves for
 * comparing a fast result with a slower reference. Lossy steps are compared within a tolerance and
 * lossless ones exactly. Expected sizes and colours follow from simple arithmetic, so a change of
 * rounding or of a constant in the image code shows up here as a failed number.
 */
#include "utils/image.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/log.hpp"

namespace {

using namespace tavlo::utils;
using vips::VImage;

// Any two of these differ by at least 200 in some channel, far above the tolerance of 16 used for
// quadrants, so a misplaced one cannot pass.
const Color kRed{220, 20, 20, 255}, kGreen{20, 200, 20, 255}, kBlue{20, 20, 220, 255}, kWhite{255, 255, 255, 255};

// Four quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
VImage quadrants(int w, int h) {
  auto part = [](int pw, int ph, Color c) { return Image::Solid(pw, ph, c).Vips(); };
  // The right and lower parts take what the halving leaves over, so an odd size still adds up to
  // exactly w by h.
  VImage top = part(w / 2, h / 2, kRed).join(part(w - w / 2, h / 2, kGreen), VIPS_DIRECTION_HORIZONTAL);
  VImage bottom = part(w / 2, h - h / 2, kBlue).join(part(w - w / 2, h - h / 2, kWhite), VIPS_DIRECTION_HORIZONTAL);
  return top.join(bottom, VIPS_DIRECTION_VERTICAL);
}

std::string save(const VImage& img, const char* suffix) {
  void* buf = nullptr;
  size_t size = 0;
  // strip drops the metadata, so a saved JPEG carries no orientation until withOrientation adds
  // one. The suffix selects the format and may hold options, as in ".jpg[Q=95]".
  img.write_to_buffer(suffix, &buf, &size, VImage::option()->set("strip", true));
  std::string out(static_cast<const char*>(buf), size);
  // The buffer belongs to the caller and comes from GLib's allocator, so it is released with
  // g_free once copied.
  g_free(buf);
  return out;
}

std::string saveBmp(const VImage& img) {
  // BMP is written through ImageMagick, so this needs a libvips built with it. The returned blob
  // is a reference owned by the caller: its bytes must be copied before the unref below.
  VipsBlob* blob = img.magicksave_buffer(VImage::option()->set("format", "bmp"));
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Inserts an EXIF segment holding only the orientation right after the JPEG start marker.
std::string withOrientation(const std::string& jpeg, int orientation, bool little_endian) {
  // Numbers are written in the byte order that the header declares, whatever the machine's own. As
  // a 32-bit value, 8 becomes 08 00 00 00 in little-endian order and 00 00 00 08 in big-endian.
  auto u16 = [&](std::string& s, int v) {
    if (little_endian) {
      s += static_cast<char>(v & 0xff);
      s += static_cast<char>(v >> 8);
    } else {
      s += static_cast<char>(v >> 8);
      s += static_cast<char>(v & 0xff);
    }
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    if (little_endian) {
      u16(s, v & 0xffff);
      u16(s, v >> 16);
    } else {
      u16(s, v >> 16);
      u16(s, v & 0xffff);
    }
  };
  std::string tiff = little_endian ? std::string("II") : std::string("MM");
  u16(tiff, 42);
  // The offset of the first directory, counted from the byte order mark: 2 + 2 + 4 bytes of header
  // put it at 8.
  u32(tiff, 8);
  u16(tiff, 2);  // two entries: a width tag first, then the orientation
  // An entry takes 12 bytes: tag, type, count and a four-byte value field. A 16-bit value fills
  // only the first half of that field, hence the zero written after it. With the width first, a
  // reader must walk the entries to find the orientation.
  u16(tiff, 0x0100);
  u16(tiff, 3);
  u32(tiff, 1);
  u16(tiff, 40);
  u16(tiff, 0);
  u16(tiff, 0x0112);
  u16(tiff, 3);
  u32(tiff, 1);
  u16(tiff, orientation);
  u16(tiff, 0);
  u32(tiff, 0);
  // The explicit length keeps the two zero bytes, which a plain C string would lose.
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xff\xe1";
  // The length counts its own two bytes but not the marker: 6 + 38 bytes of payload give 46. It is
  // big-endian in every JPEG, even when the data inside is little-endian.
  size_t len = payload.size() + 2;
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xff);
  return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

// Alpha is not compared, so callers that care about it check it themselves.
void expectNear(Color got, Color want, int tol, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tol) << what;
  EXPECT_NEAR(got.g, want.g, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
}

// Colours at the centres of the four quadrants: top-left, top-right, bottom-left, bottom-right.
std::array<Color, 4> corners(const Image& img) {
  // Sampling at the quarter points keeps well away from the borders, where JPEG and resizing mix
  // neighbouring colours.
  int w = img.Width(), h = img.Height();
  return {img.PixelAt(w / 4, h / 4), img.PixelAt(3 * w / 4, h / 4), img.PixelAt(w / 4, 3 * h / 4),
          img.PixelAt(3 * w / 4, 3 * h / 4)};
}

TEST(Decode, EachFormatDecodesWithItsMediaType) {
  InitImages();
  VImage q = quadrants(64, 48);
  struct Case { std::string bytes; const char* mime; int tol; };
  // The tolerance is 0 for the lossless formats, 8 for GIF with its palette and 12 for lossy JPEG
  // and WebP.
  for (const auto& c : std::vector<Case>{
         {save(q, ".jpg[Q=95]"), "image/jpeg", 12},
         {save(q, ".png"), "image/png", 0},
         {save(q, ".gif"), "image/gif", 8},
         {save(q, ".webp[Q=95]"), "image/webp", 12},
         {saveBmp(q), "image/bmp", 0},
         {save(q, ".tif"), "image/tiff", 0},
       }) {
    EXPECT_EQ(ImageMimeType(c.bytes), c.mime);
    auto d = BytesToImage(c.bytes, true);
    ASSERT_TRUE(d.has_value()) << c.mime << ": " << d.error().message;
    EXPECT_EQ(d->mime, c.mime);
    EXPECT_EQ(d->image.Width(), 64) << c.mime;
    EXPECT_EQ(d->image.Height(), 48) << c.mime;
    auto got = corners(d->image);
    // Two opposite corners are enough: a flip in either direction puts another colour in the
    // top-left, and swapped red and blue channels would turn it blue. A quarter turn would already
    // fail the size checks.
    expectNear(got[0], kRed, c.tol, std::string(c.mime) + " top-left");
    expectNear(got[3], kWhite, c.tol, std::string(c.mime) + " bottom-right");
  }
}

TEST(Decode, CmykJpegComesOutAsRgb) {
  InitImages();
  // Makes the bands 0, 0, 255, 0, which is yellow ink alone. The copy below only relabels them as
  // CMYK and converts nothing, so the JPEG is saved with four channels.
  VImage cmyk = Image::Solid(32, 24, {0, 0, 0, 255}).Vips().extract_band(0).bandjoin_const({0, 255, 0});
  cmyk = cmyk.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  auto d = BytesToImage(save(cmyk, ".jpg[Q=95]"), false);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->image.Vips().bands(), 3);
  Color c = d->image.PixelAt(16, 12);  // full yellow ink, nothing else
  // The bounds are loose because the exact RGB for an ink depends on the colour profile used.
  EXPECT_GT(c.r, 200);
  EXPECT_GT(c.g, 180);
  EXPECT_LT(c.b, 80);
}

TEST(Decode, FitHintDecodesSmallerButNeverBelowTheFit) {
  InitImages();
  std::string jpeg = save(quadrants(4000, 3000), ".jpg[Q=90]");
  struct Case { int orientation, fit_w, fit_h, min_w, min_h, out_w, out_h; };
  // The smaller ratio decides: 1080 / 3000 = 0.36 gives 1440 x 1080. Decoding at half size leaves
  // 2000 x 1500, which is still enough, while a quarter would leave 1000 x 750 and be too small.
  // With orientation 6 the upright picture is 3000 x 4000, so 1080 / 4000 = 0.27 gives 810 x 1080;
  // the hint must therefore be applied to the turned size. A fit of 0 x 0 asks for the full size.
  for (const auto& c : std::vector<Case>{
         {0, 1920, 1080, 1440, 1080, 1440, 1080},
         {6, 1920, 1080, 810, 1080, 810, 1080},
         {0, 100, 100, 100, 75, 100, 75},
         {0, 0, 0, 4000, 3000, 4000, 3000},
       }) {
    std::string bytes = c.orientation == 0 ? jpeg : withOrientation(jpeg, c.orientation, true);
    auto d = BytesToImage(bytes, true, c.fit_w, c.fit_h);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    // Only a lower bound, as the decoder shrinks in coarse steps and may leave more than the fit
    // needs. The exact size is checked after OptimizeImage.
    EXPECT_GE(d->image.Width(), c.min_w) << c.orientation << " " << c.fit_w;
    EXPECT_GE(d->image.Height(), c.min_h) << c.orientation << " " << c.fit_w;
    auto fitted = OptimizeImage(d->image, c.fit_w, c.fit_h);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(fitted->Width(), c.out_w) << c.orientation << " " << c.fit_w;
    EXPECT_EQ(fitted->Height(), c.out_h) << c.orientation << " " << c.fit_w;
    auto q = corners(*fitted);
    expectNear(q[0], c.orientation == 6 ? kBlue : kRed, 16, "top-left after the fit");
  }
}

TEST(Decode, GarbageIsAnErrorAndLogged) {
  tavlo::log::Capture capture;
  EXPECT_EQ(ImageMimeType("not an image"), "");
  EXPECT_TRUE(capture.Has(tavlo::log::Level::Error, "getting mime"));
  // The second input begins like a JPEG, so recognising the type is not enough and the decoder
  // itself has to fail. The last one is empty.
  for (std::string bytes : {std::string("not an image"), std::string("\xff\xd8\xff\xe0garbage"), std::string()}) {
    EXPECT_FALSE(BytesToImage(bytes, false).has_value());
  }
  EXPECT_TRUE(capture.Has(tavlo::log::Level::Error, "could not decode image"));
}

TEST(Orientation, ReadsTheExifTagOfJpegOnly) {
  InitImages();
  VImage q = quadrants(40, 20);
  std::string jpeg = save(q, ".jpg");
  struct Case { std::string bytes; int orientation; };
  // 0 stands for no usable tag, which includes the value 9, as only 1 to 8 are defined. The copy
  // cut at 30 bytes ends inside the first directory entry, which runs from byte 22 to 33, so the
  // reader must stop at the end of the data instead of reading on.
  for (const auto& c : std::vector<Case>{
         {jpeg, 0},
         {withOrientation(jpeg, 6, true), 6},
         {withOrientation(jpeg, 8, false), 8},
         {withOrientation(jpeg, 3, false), 3},
         {withOrientation(jpeg, 9, true), 0},
         {withOrientation(jpeg, 6, true).substr(0, 30), 0},
         {save(q, ".png"), 0},
         {save(q, ".webp"), 0},
       }) {
    EXPECT_EQ(readOrientation(c.bytes), c.orientation) << c.orientation;
  }
}

TEST(Orientation, QuarterTurnsComeOutUprightOnlyWhenApplied) {
  InitImages();
  std::string jpeg = save(quadrants(40, 20), ".jpg[Q=95]");
  // quads is in the order of corners(): top-left, top-right, bottom-left, bottom-right.
  struct Case { int orientation; bool apply; int w, h; std::array<Color, 4> quads; };
  for (const auto& c : std::vector<Case>{
         // 6: turned a quarter clockwise, so the blue bottom-left comes to the top-left.
         {6, true, 20, 40, {kBlue, kRed, kWhite, kGreen}},
         {8, true, 20, 40, {kGreen, kWhite, kRed, kBlue}},
         {3, true, 40, 20, {kWhite, kBlue, kGreen, kRed}},
         {2, true, 40, 20, {kGreen, kRed, kWhite, kBlue}},
         {6, false, 40, 20, {kRed, kGreen, kBlue, kWhite}},
         {8, false, 40, 20, {kRed, kGreen, kBlue, kWhite}},
       }) {
    // Even orientations are written little-endian and odd ones big-endian, so both byte orders go
    // through the whole decode. When not applied, the picture keeps its stored 40 x 20 and its
    // colours in place.
    auto d = BytesToImage(withOrientation(jpeg, c.orientation, c.orientation % 2 == 0), c.apply);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_EQ(d->image.Width(), c.w) << c.orientation << " " << c.apply;
    EXPECT_EQ(d->image.Height(), c.h) << c.orientation << " " << c.apply;
    auto got = corners(d->image);
    for (int i = 0; i < 4; ++i) {
      expectNear(got[i], c.quads[i], 16, "orientation " + std::to_string(c.orientation) + " quadrant " +
                                             std::to_string(i) + (c.apply ? " applied" : " not applied"));
    }
  }
}

TEST(Orientation, TransposeAndTransverseMirrorAcrossTheDiagonals) {
  Image img = *Image::FromVips(quadrants(40, 20));
  // 5 mirrors across the diagonal from top-left to bottom-right, 7 across the other one. No
  // encoding is involved, so the colours must match exactly.
  auto t5 = corners(ApplyExifOrientation(img, 5));
  auto t7 = corners(ApplyExifOrientation(img, 7));
  expectNear(t5[0], kRed, 0, "transpose keeps top-left");
  expectNear(t5[3], kWhite, 0, "transpose keeps bottom-right");
  expectNear(t7[0], kWhite, 0, "transverse swaps top-left and bottom-right");
  expectNear(t7[1], kGreen, 0, "transverse keeps top-right");
  // 0, which readOrientation gives when there is no tag, leaves the picture as it is. An empty
  // image comes back empty, as this function has no way to report an error.
  EXPECT_EQ(ApplyExifOrientation(img, 0).Width(), 40);
  EXPECT_TRUE(ApplyExifOrientation(Image(), 6).Empty());
}

// A photo-like test card: gradients, hard edges, thin lines and noise.
Image testCard(int w, int h);

TEST(Fit, KeepsTheAspectRatioAndNeverEnlarges) {
  struct Case { int sw, sh, w, h, ow, oh; };
  // The scale is the smaller of w / sw and h / sh, but at most 1, and a 0 in the box turns the fit
  // off. 1000 x 3000 into 1920 x 1080 scales by 0.36 to 360 x 1080. In the last row the height
  // decides: 1441 x 1080 / 1081 is 1439.67, which must round to 1440 and not be cut to 1439.
  for (const auto& c : std::vector<Case>{
         {4000, 3000, 1920, 1080, 1440, 1080},
         {800, 600, 1920, 1080, 800, 600},
         {4000, 3000, 0, 1080, 4000, 3000},
         {1000, 3000, 1920, 1080, 360, 1080},
         {3000, 1000, 1000, 1000, 1000, 333},
         {1441, 1081, 1440, 1080, 1440, 1080},
       }) {
    Image src = Image::Solid(c.sw, c.sh, kRed);
    auto out = OptimizeImage(src, c.w, c.h);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->Width(), c.ow) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
    EXPECT_EQ(out->Height(), c.oh) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
    expectNear(out->PixelAt(out->Width() / 2, out->Height() / 2), kRed, 1, "colour kept");
  }
}

// The fit is the Lanczos 3 reduction, with or without the box step before it:
// it matches libvips' own Lanczos 3 to within rounding, and keeps the detail
// that a plain box average would smear.
TEST(Fit, MatchesAReferenceLanczosReduction) {
  // most is the largest mean difference allowed, on the scale of 0 to 255.
  struct Case { int sw, sh, w, h; double most; };
  for (const auto& c : std::vector<Case>{
         {1080, 1440, 810, 1080, 0.6},    // a portrait on a landscape screen
         {1440, 1080, 1067, 800, 0.6},    // a landscape on a smaller screen
         {2000, 1500, 1440, 1080, 0.6},   // what shrink-on-load leaves of a 4000 x 3000 original
         {4000, 3000, 1440, 1080, 3.0},   // no shrink-on-load (PNG): box step first
       }) {
    Image card = testCard(c.sw, c.sh);
    auto fitted = OptimizeImage(card, c.w, c.h);
    ASSERT_TRUE(fitted.has_value());
    ASSERT_EQ(fitted->Width(), c.w);
    ASSERT_EQ(fitted->Height(), c.h);
    // The two scales are passed separately because rounding makes them differ slightly: 1067 /
    // 1440 is 0.74097 but 800 / 1080 is 0.74074.
    VImage reference = card.Vips().resize(static_cast<double>(c.w) / c.sw, VImage::option()
                                                                                ->set("vscale", static_cast<double>(c.h) / c.sh)
                                                                                ->set("kernel", VIPS_KERNEL_LANCZOS3));
    // Brings the reference to exactly w by h, repeating edge pixels or cropping if the resize came
    // out a pixel off, so that both pictures cover the same pixels.
    reference = reference.embed(0, 0, c.w, c.h, VImage::option()->set("extend", VIPS_EXTEND_COPY)).cast(VIPS_FORMAT_UCHAR);
    double mad = (fitted->Vips().cast(VIPS_FORMAT_FLOAT) - reference.cast(VIPS_FORMAT_FLOAT)).abs().avg();
    EXPECT_LT(mad, c.most) << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h;
  }
}

// A builder keeps the filter tables of the last few sizes: more sizes than it
// keeps, asked for again in another order, come out exactly as the first time.
TEST(Fit, MoreSizesThanTheKeptTablesComeOutTheSameEachTime) {
  Image card = testCard(640, 480);
  std::vector<std::pair<int, int>> sizes;
  // Makes 13 sizes from 300 to 600. The card is 4:3 and the box square, so 300 gives 300 x 225.
  for (int w = 300; w <= 600; w += 25) sizes.push_back({w, w});  // the width decides the fit
  auto fitAll = [&](bool reversed) {
    std::vector<double> sums(sizes.size());
    for (size_t n = 0; n < sizes.size(); ++n) {
      size_t i = reversed ? sizes.size() - 1 - n : n;
      auto fitted = OptimizeImage(card, sizes[i].first, sizes[i].second);
      EXPECT_TRUE(fitted.has_value());
      EXPECT_EQ(fitted->Width(), sizes[i].first);
      // The sum is stored under the size's own index, so both runs line up whatever order they
      // went in.
      sums[i] = fitted->Vips().avg() * fitted->Width() * fitted->Height();
    }
    return sums;
  };
  ASSERT_GT(sizes.size(), 2u * 8u / 2u + 1u);  // more fits than tables kept (two a fit)
  // Compared without tolerance, since the same size must run through the same filter values again.
  // The language does not fix which of the two calls runs first, and the check holds either way.
  EXPECT_EQ(fitAll(false), fitAll(true));
}

// A photo-like test card: gradients, hard edges, thin lines and noise, the
// worst case for a blur computed on a reduced copy.
Image testCard(int w, int h) {
  // Each pixel holds its own coordinates, x in band 0 and y in band 1, so the patterns below are
  // plain arithmetic on whole images.
  VImage xy = VImage::xyz(w, h);
  VImage x = xy.extract_band(0), y = xy.extract_band(1);
  VImage r = (x * (255.0 / w));
  VImage g = (y * (255.0 / h));
  // A checkerboard of 37 x 23 pixel cells: an odd sum of column and row gives 255, an even one 0.
  VImage b = ((x / 37).floor() + (y / 23).floor()).remainder_const({2}) * 255;
  // No seed is given, so tests compare results made from one card with each other and not with
  // stored numbers.
  VImage noise = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 40.0)->set("mean", 0.0));
  // Lines two pixels wide, one every 97 pixels. A libvips comparison gives 255 for true, so these
  // values go far beyond 255; the cast below clips to 0 to 255 and does not wrap around.
  VImage lines = (x.remainder_const({97}) < 2) * 255;
  VImage rgb = (r + noise).bandjoin({g + lines, b - noise}).cast(VIPS_FORMAT_UCHAR);
  return *Image::FromVips(rgb.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
}

double meanAbsDiff(const Image& a, const Image& b) {
  return (a.Vips().cast(VIPS_FORMAT_FLOAT) - b.Vips().cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

TEST(Blur, ReducedCopyLooksTheSameAsTheFullSizeBlur) {
  struct Case { int w, h, amount; };
  for (const auto& c : std::vector<Case>{{1440, 1080, 10}, {1920, 1080, 10}, {1440, 1080, 5}, {1024, 768, 30},
                                         {800, 600, 10}, {1080, 1920, 3}}) {
    Image card = testCard(c.w, c.h);
    // The blur grows with the diagonal, so an amount looks alike at any size: 1440 x 1080 has a
    // diagonal of 1800, and amount 10 gives a sigma of about 13.8.
    double sigma = std::sqrt(double(c.w) * c.w + double(c.h) * c.h) * c.amount / 1300.0;
    auto fast = GaussianBlur(card, sigma);
    // The last argument asks for the blur at full size, which serves as the reference here.
    auto exact = GaussianBlur(card, sigma, true);
    ASSERT_TRUE(fast.has_value() && exact.has_value());
    EXPECT_EQ(fast->Width(), c.w);
    EXPECT_EQ(fast->Height(), c.h);
    double mad = meanAbsDiff(*fast, *exact);
    // One hundredth of full scale is a mean difference of 2.55 levels.
    EXPECT_LT(mad / 255.0, 0.01) << c.w << "x" << c.h << " amount " << c.amount << " sigma " << sigma
                                 << ": mean difference " << mad;
  }
}

TEST(Blur, DarkensByATwentiethOfFullScaleAndComesOutSmallWithoutAFit) {
  struct Case { Color in; uint8_t out; };
  // Darkening subtracts 51 and stops at 0: 100 becomes 49, 255 becomes 204 and 30 becomes 0.
  // Blurring a solid colour does not change it, so only the darkening shows.
  for (const auto& c : std::vector<Case>{{{100, 100, 100, 255}, 49}, {{255, 255, 255, 255}, 204}, {{30, 30, 30, 255}, 0}}) {
    auto out = BlurImage(Image::Solid(300, 200, c.in), 10, false, 0, 0);
    ASSERT_TRUE(out.has_value());
    expectNear(out->PixelAt(out->Width() / 2, out->Height() / 2), {c.out, c.out, c.out, 255}, 1, "darkened");
  }
  // Whatever the screen, the blur works on the picture's own proportions and
  // hands out its small copy.
  for (bool fitted : {false, true}) {
    // The screen's ratio is 1.78 and the picture's 1.33, so the margin of 0.02 tells clearly which
    // of them the copy follows.
    auto out = BlurImage(Image::Solid(4000, 3000, {90, 90, 90, 255}), 10, fitted, 1920, 1080);
    ASSERT_TRUE(out.has_value());
    EXPECT_LE(out->Width(), 400);
    EXPECT_NEAR(static_cast<double>(out->Width()) / out->Height(), 4.0 / 3, 0.02);
  }
  auto none = BlurImage(Image::Solid(80, 60, {100, 100, 100, 255}), 0, true, 0, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Width(), 80);
  expectNear(none->PixelAt(10, 10), {49, 49, 49, 255}, 0, "amount 0 only darkens");
}

TEST(Blur, AStrongBlurOfANarrowPictureStaysWithinWhatLibvipsTakes) {
  // Too narrow for the reduced copy, the blur falls back on libvips' own
  // Gaussian, which refuses a sigma above 1000 (here about 1080).
  auto out = BlurImage(Image::Solid(2000, 20, {120, 120, 120, 255}), 700, false, 0, 0);
  // A refusal by libvips would arrive here as an error. The solid 120 less 51 leaves 69.
  ASSERT_TRUE(out.has_value()) << out.error().message;
  expectNear(out->PixelAt(out->Width() / 2, out->Height() / 2), {69, 69, 69, 255}, 1, "blurred and darkened");
}

// The small background, scaled to the picture's size as the page does, looks
// like the picture blurred at full size and darkened.
TEST(Blur, TheSmallBackgroundScaledUpLooksLikeTheFullSizeBlur) {
  struct Case { int w, h, amount; };
  for (const auto& c : std::vector<Case>{{1440, 1080, 10}, {1080, 1440, 10}, {2000, 1500, 10}, {1024, 768, 30}}) {
    Image card = testCard(c.w, c.h);
    auto small = BlurImage(card, c.amount, false, 1920, 1080);
    ASSERT_TRUE(small.has_value());
    // Makes sure that a reduced copy is being compared; a full-size result would meet the limit
    // below without testing the scaling.
    ASSERT_LT(small->Width(), c.w / 2);
    double sigma = std::sqrt(double(c.w) * c.w + double(c.h) * c.h) * c.amount / 1300.0;
    // Works in floating point so that values below 51 turn negative and can then be set to 0, as
    // the darkening does.
    VImage reference = GaussianBlur(card, sigma, true)->Vips().cast(VIPS_FORMAT_FLOAT) - 51;
    reference = (reference < 0).ifthenelse(0, reference);
    VImage scaled = small->Vips().resize(static_cast<double>(c.w) / small->Width(),
                                         VImage::option()
                                             ->set("vscale", static_cast<double>(c.h) / small->Height())
                                             ->set("kernel", VIPS_KERNEL_LINEAR));
    scaled = scaled.embed(0, 0, c.w, c.h, VImage::option()->set("extend", VIPS_EXTEND_COPY)).cast(VIPS_FORMAT_FLOAT);
    double mad = (scaled - reference).abs().avg();
    EXPECT_LT(mad / 255.0, 0.01) << c.w << "x" << c.h << " amount " << c.amount << ": mean difference " << mad;
  }
}

TEST(Blur, SoftensAnEdge) {
  Image card = *Image::FromVips(quadrants(400, 300));
  auto out = GaussianBlur(card, 20);
  ASSERT_TRUE(out.has_value());
  // x = 200 is the border itself and y = 75 the middle of the upper half. Without a blur one of
  // the two channels would still be 20; an even mix gives about 120 red and 110 green.
  Color at_edge = out->PixelAt(200, 75);  // between red and green
  EXPECT_GT(at_edge.r, 60);
  EXPECT_GT(at_edge.g, 60);
}

TEST(Encode, DataUrlTypeFollowsTheMediaType) {
  Image img = *Image::FromVips(quadrants(32, 32));
  struct Case { const char* mime; const char* prefix; std::string_view magic; };
  // Only PNG and GIF keep their type. Everything else, WebP and an empty type included, is encoded
  // as JPEG and labelled so.
  for (const auto& c : std::vector<Case>{
         {"image/jpeg", "data:image/jpeg;base64,", "\xff\xd8\xff"},
         {"image/jpg", "data:image/jpeg;base64,", "\xff\xd8\xff"},
         {"image/webp", "data:image/jpeg;base64,", "\xff\xd8\xff"},
         {"", "data:image/jpeg;base64,", "\xff\xd8\xff"},
         {"image/png", "data:image/png;base64,", "\x89PNG"},
         {"image/gif", "data:image/gif;base64,", "GIF8"},
       }) {
    auto url = ImageToBase64(img, c.mime);
    ASSERT_TRUE(url.has_value()) << c.mime;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(url->rfind(c.prefix, 0), 0u) << c.mime;
    // Base64 turns three bytes into four characters, so the first four depend on the first three
    // bytes alone: ff d8 ff gives "/9j/". This shows that the data really has the format that the
    // label claims.
    EXPECT_EQ(url->substr(std::string_view(c.prefix).size(), 4), Base64Encode(c.magic).substr(0, 4)) << c.mime;
  }
  auto jpeg = ImageToBytes(img);
  ASSERT_TRUE(jpeg.has_value());
  auto back = BytesToImage(*jpeg, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->image.Width(), 32);
  EXPECT_FALSE(ImageToBase64(Image(), "image/png").has_value());
}

TEST(Encode, GreyPngDecodesToItsPixels) {
  // An odd width shows up any mistake in row length or padding.
  std::vector<uint8_t> px(37 * 11);
  // The values wrap at 256, and each row starts 37 x 7 = 259 steps on, which is 3 higher after
  // wrapping. Rows therefore differ, and a shifted or repeated one is noticed.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  auto png = GreyPng(px.data(), 37, 11);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(SniffContentType(*png), "image/png");
  auto back = BytesToImage(*png, false);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_EQ(back->image.Width(), 37);
  ASSERT_EQ(back->image.Height(), 11);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 37; ++x) EXPECT_EQ(back->image.PixelAt(x, y).g, px[static_cast<size_t>(y) * 37 + x]);
  }
  EXPECT_FALSE(GreyPng(px.data(), 0, 11).has_value());
}

TEST(Encode, Base64AndSniffedDataUrls) {
  struct Case { const char* in; const char* out; };
  // The lengths 0 to 6 go through all three endings: two padding signs, one and none.
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(Base64Encode(c.in), c.out);
  }
  // Bytes above 0x7f must not be treated as negative where char is signed. The result also fixes
  // the standard alphabet, with a slash.
  EXPECT_EQ(Base64Encode("\xff\xfe\xfd"), "//79");
  std::string png = save(quadrants(8, 8), ".png");
  EXPECT_EQ(BytesToBase64(png)->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(SniffContentType("hello"), "text/plain; charset=utf-8");
  // The length is given so that exactly these two control bytes are sniffed; they do not count as
  // text.
  EXPECT_EQ(SniffContentType(std::string("\x01\x02", 2)), "application/octet-stream");
}

TEST(Colour, HslConversionsAndDarkening) {
  HSL red = rgbToHsl(255, 0, 0);
  EXPECT_DOUBLE_EQ(red.h, 0);
  EXPECT_DOUBLE_EQ(red.s, 1);
  EXPECT_DOUBLE_EQ(red.l, 0.5);
  EXPECT_EQ(hslToRgb(red.h, red.s, red.l), (Color{255, 0, 0, 255}));
  struct Case { Color in; Color out; };
  // Lightness is lowered to 0.3 while hue and saturation stay. White becomes 0.3 x 255 = 76.5, cut
  // to 76. For 200, 30, 30 the saturation is 170 / 230 = 0.739, so the channels become 133.04 and
  // 19.96, cut to 133 and 19. The third colour has a lightness of 0.157 and is left alone.
  for (const auto& c : std::vector<Case>{
         {{255, 255, 255, 255}, {76, 76, 76, 255}},
         {{200, 30, 30, 255}, {133, 19, 19, 255}},
         {{40, 60, 20, 128}, {40, 60, 20, 128}},  // already dark: back up to truncation, alpha kept
         {{0, 0, 0, 255}, {0, 0, 0, 255}},
       }) {
    Color got = darkenColor(c.in, 0.3);
    expectNear(got, c.out, 1, std::to_string(c.in.r) + "," + std::to_string(c.in.g) + "," + std::to_string(c.in.b));
    EXPECT_EQ(got.a, c.out.a);
  }
}

// Columns of colours side by side in the given shares of the width.
Image stripes(int w, int h, const std::vector<std::pair<Color, double>>& parts) {
  std::optional<VImage> img;
  int used = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The last stripe takes the rest, so shares cut to whole pixels still fill the width: 240
    // gives 144, 60 and 36.
    int pw = i + 1 == parts.size() ? w - used : static_cast<int>(w * parts[i].second);
    used += pw;
    VImage p = Image::Solid(pw, h, parts[i].first).Vips();
    img = img ? img->join(p, VIPS_DIRECTION_HORIZONTAL) : p;
  }
  return *Image::FromVips(*img);
}

TEST(DominantColour, LargestClusterDarkened) {
  // A fixed seed makes the clustering repeatable, which the exact comparison below relies on.
  Rng rng(3);
  Image img = stripes(240, 160, {{{200, 30, 30, 255}, 0.6}, {{30, 30, 200, 255}, 0.25}, {{30, 200, 30, 255}, 0.15}});
  auto c = ExtractDominantColor(img, rng);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(*c, (Color{133, 19, 19, 255}));
}

TEST(DominantColour, PlainBackgroundTouchingAllCornersIsLeftOut) {
  Rng rng(5);
  VImage white = Image::Solid(300, 200, kWhite).Vips();
  // The red patch lies inside, so white touches all four corners and covers 52000 of the 60000
  // pixels. By size alone white would win; red comes out only if the background is dropped first.
  VImage picture = white.insert(Image::Solid(100, 80, {200, 30, 30, 255}).Vips(), 100, 60);
  auto c = ExtractDominantColor(*Image::FromVips(picture), rng);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (Color{133, 19, 19, 255}));
  // All white: nothing is left.
  auto none = ExtractDominantColor(Image::Solid(200, 100, kWhite), rng);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no prominent colors found");
}

TEST(DominantColour, SameFromDecodedBytes) {
  Image img = stripes(400, 300, {{{200, 30, 30, 255}, 0.7}, {{30, 30, 200, 255}, 0.3}});
  auto jpeg = ImageToBytes(img);
  ASSERT_TRUE(jpeg.has_value());
  auto decoded = BytesToImage(*jpeg, false);
  ASSERT_TRUE(decoded.has_value());
  // Goes through encoding, decoding and fitting before the extraction, here down to 200 x 150. The
  // JPEG shifts the colours a little, hence a tolerance of 3 where the tests above demand an exact
  // match.
  auto fitted = OptimizeImage(decoded->image, 200, 200);
  ASSERT_TRUE(fitted.has_value());
  Rng rng(9);
  auto c = ExtractDominantColor(*fitted, rng);
  ASSERT_TRUE(c.has_value());
  expectNear(*c, {133, 19, 19, 255}, 3, "dominant of the decoded JPEG");
}

TEST(FaceBoxes, FillsRectanglesOnAnRgbaCanvas) {
  Image img = Image::Solid(100, 80, kWhite);
  // A rectangle is a corner followed by a size: the second covers 60 to 64 across and 50 to 54
  // down, so 62, 52 lies inside it.
  auto out = FillRectangles(img, {{10, 10, 20, 30}, {60, 50, 5, 5}}, {0x99, 0, 0, 255});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->HasAlpha());
  EXPECT_EQ(out->PixelAt(15, 20), (Color{0x99, 0, 0, 255}));
  EXPECT_EQ(out->PixelAt(62, 52), (Color{0x99, 0, 0, 255}));
  EXPECT_EQ(out->PixelAt(40, 40), kWhite);
  EXPECT_EQ(img.PixelAt(15, 20), kWhite) << "the source stays untouched";
}

}  // namespace

namespace {

TEST(NoiseTexture, IsARealGrainPng) {
  // The build supplies the source directory, so the real asset is found whatever directory the
  // test runs in.
  std::string path = std::string(TAVLO_SOURCE_DIR) + "/frontend/public/assets/images/noise-lite.png";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::string bytes;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  // Random grain hardly compresses, so a file far below this size would not hold a real noise
  // picture.
  EXPECT_GT(bytes.size(), 1000000u);
  EXPECT_LT(bytes.size(), 2000000u);
  auto d = tavlo::utils::BytesToImage(bytes, false);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->mime, "image/png");
  EXPECT_TRUE(d->image.HasAlpha());
  // Grain: brightness spread over the whole range, not a flat fill.
  EXPECT_GT(d->image.Vips().extract_band(0).deviate(), 50);
}

}  // namespace
