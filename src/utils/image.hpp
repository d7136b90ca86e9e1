#pragma once
// The image work of one slide: decoding (JPEG, PNG, GIF, WebP, BMP, TIFF),
// EXIF orientation, fitting to the screen, the blurred background, encoding to
// data URLs and the dominant colour, over libvips. Every operation returns a
// new picture; pictures are immutable and safe to share between threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "utils/error.hpp"
#include "utils/random.hpp"

namespace tavlo::utils {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// An in-memory sRGB picture with 8 bits per channel (3 bands, or 4 with alpha).
class Image {
 public:
  Image() = default;
  // Takes a vips image, converted to 8-bit sRGB and held in memory.
  static Result<Image> FromVips(const vips::VImage& img);
  // A picture of one colour (alpha 255 gives no alpha band), for tests and
  // fixtures; empty when it cannot be made.
  static Image Solid(int width, int height, Color c);

  bool Empty() const { return !img_.has_value(); }
  int Width() const { return img_ ? img_->width() : 0; }
  int Height() const { return img_ ? img_->height() : 0; }
  bool HasAlpha() const { return img_ && img_->bands() == 4; }
  const vips::VImage& Vips() const { return *img_; }
  // The pixel at (x, y); alpha 255 for pictures without alpha.
  Color PixelAt(int x, int y) const;

 private:
  friend class ImageAccess;
  std::optional<vips::VImage> img_;
  // Set on blurred pictures: without fine detail, the fast JPEG transform
  // encodes them just as well and quicker.
  bool smooth_ = false;
};

// Starts libvips once for the process (safe from any thread); the operations call it themselves.
void InitImages();

struct DecodedImage {
  Image image;
  std::string mime;
};

// Decodes the bytes; with apply_orientation the JPEG EXIF orientation is applied.
// A failure is logged as "could not decode image". Given the size the picture
// will be fitted to (OptimizeImage), a JPEG may be decoded smaller, by a power
// of two, but never below that fit: the fitted result is the same at a
// fraction of the cost. Pass 0 x 0 where the full size matters (face boxes).
Result<DecodedImage> BytesToImage(std::string_view bytes, bool apply_orientation, int fit_width = 0,
                                  int fit_height = 0);

// The media type from the picture's header ("image/jpeg", ...), or empty (logged as "getting mime").
std::string ImageMimeType(std::string_view bytes);

// The EXIF orientation (1-8) of JPEG bytes, 0 when there is none or the data is not JPEG.
int readOrientation(std::string_view bytes);

// Turns or mirrors the picture for an EXIF orientation; other values leave it as it is.
Image ApplyExifOrientation(const Image& img, int orientation);

// Scales down with Lanczos (support 3) to fit inside width x height keeping the
// proportions; never enlarges. Either side 0 returns the picture unchanged. A
// reduction by 2 or more first averages boxes of whole pixels, so Lanczos
// does only the last step (JPEG gets that first step from its decoder).
Result<Image> OptimizeImage(const Image& img, int width, int height);

// The blurred, 20 % darker background: a Gaussian blur of sigma = diagonal x
// amount / 1300 of the picture as it is. It is never fitted first, whatever
// already_fitted and the size say: the strength follows the diagonal, so it
// looks the same once the page has scaled it. A strong blur comes out as the
// small copy it was computed on (about 2.5 pixels per sigma), for the page to
// scale: a larger one would show nothing more.
Result<Image> BlurImage(const Image& img, int blur_amount, bool already_fitted, int width, int height);

// The Gaussian blur itself. A strong blur is computed on a reduced copy and
// scaled back, which looks the same (mean difference well under 1 %) at a
// fraction of the cost; exact forces the full-size computation.
Result<Image> GaussianBlur(const Image& img, double sigma, bool exact = false);

// JPEG at quality 95.
Result<std::string> ImageToBytes(const Image& img);
// A data URL: GIF for "image/gif", PNG for "image/png", JPEG (quality 95) for anything else.
Result<std::string> ImageToBase64(const Image& img, std::string_view mime);
// A PNG of 8-bit grey pixels (width x height, row after row), written here
// rather than by libvips: small pictures made while a page renders (QR codes)
// then start no image pipeline and no worker thread of its own.
Result<std::string> GreyPng(const uint8_t* pixels, int width, int height);
// A data URL of the bytes as they are, typed by content sniffing.
Result<std::string> BytesToBase64(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// The media type of bytes by their first bytes, as browsers sniff them.
std::string SniffContentType(std::string_view bytes);

// The largest of three k-means colour clusters (k-means++ seeds from rng) of an
// 80-pixel-wide copy, with alpha 255, darkened to a lightness of at most 0.3.
// A plain white, black or green background that touches all four corners is left out.
Result<Color> ExtractDominantColor(const Image& img, Rng& rng = ThreadRng());

struct HSL {
  double h = 0, s = 0, l = 0;
};
HSL rgbToHsl(int r, int g, int b);
Color hslToRgb(double h, double s, double l);  // alpha 255
Color darkenColor(Color c, double max_lightness);

// The picture on an RGBA canvas with the rectangles filled in the colour (the
// face boxes of the debug overlay).
Result<Image> FillRectangles(const Image& img, const std::vector<Rect>& rects, Color c);

}  // namespace tavlo::utils
