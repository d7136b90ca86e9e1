#include "utils/image.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "utils/jpeg_codec.hpp"
#include "utils/log.hpp"

namespace tavlo::utils {

// Lets the helpers below make pictures.
class ImageAccess {
 public:
  static Image Make(vips::VImage img, bool smooth = false) {
    Image out;
    out.img_ = std::move(img);
    out.smooth_ = smooth;
    return out;
  }
  static bool Smooth(const Image& img) { return img.smooth_; }
};

namespace {

using vips::VError;
using vips::VImage;

constexpr int kJpegQuality = 95;
constexpr int kDominantWidth = 80;
constexpr int kDarken = 51;  // 20 % of 255
// Below this sigma the reduced blur has too few pixels per sigma to look the same.
constexpr double kReducedSigma = 2.5;

enum class Format { Unknown, Jpeg, Png, Gif, Webp, Bmp, Tiff };

Format sniff(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\xff\xd8\xff")) return Format::Jpeg;
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (starts("BM")) return Format::Bmp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return Format::Tiff;
  return Format::Unknown;
}

const char* mimeOf(Format f) {
  switch (f) {
    case Format::Jpeg: return "image/jpeg";
    case Format::Png: return "image/png";
    case Format::Gif: return "image/gif";
    case Format::Webp: return "image/webp";
    case Format::Bmp: return "image/bmp";
    case Format::Tiff: return "image/tiff";
    case Format::Unknown: break;
  }
  return "";
}

// A vips blob over the caller's bytes, without a copy: every image loaded from
// it is brought into memory before the bytes can go away.
struct Blob {
  VipsBlob* blob;
  explicit Blob(std::string_view bytes) : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
};

// Only these loaders ever see outside bytes: the format is sniffed first, so
// no other of libvips' loaders (documents, vector formats) can be reached.
VImage load(Format f, const Blob& blob, VipsAccess access) {
  auto opts = [&] { return VImage::option()->set("access", access); };
  switch (f) {
    case Format::Jpeg: return VImage::jpegload_buffer(blob.blob, opts()->set("autorotate", false));
    case Format::Png: return VImage::pngload_buffer(blob.blob, opts());
    case Format::Gif: return VImage::gifload_buffer(blob.blob, opts());
    case Format::Webp: return VImage::webpload_buffer(blob.blob, opts());
    case Format::Tiff: return VImage::tiffload_buffer(blob.blob, opts()->set("autorotate", false));
    case Format::Bmp: return VImage::magickload_buffer(blob.blob, opts());
    case Format::Unknown: break;
  }
  throw VError("image: unknown format");
}

// 8-bit sRGB with 3 or 4 bands.
VImage normalise(VImage img) {
  if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR) {
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  if (img.bands() > 4) img = img.extract_band(0, VImage::option()->set("n", 4));
  if (img.bands() == 2) img = img.extract_band(0).bandjoin({img.extract_band(0), img.extract_band(0), img.extract_band(1)});
  if (img.bands() == 1) img = img.bandjoin({img, img});
  return img;
}

std::string vipsMessage(const VError& e) {
  std::string m = e.what();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

Result<Image> fromVips(const VImage& img) {
  try {
    return ImageAccess::Make(normalise(img).copy_memory());
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

uint16_t read16(std::string_view b, size_t at, bool little) {
  auto c0 = static_cast<unsigned char>(b[at]);
  auto c1 = static_cast<unsigned char>(b[at + 1]);
  return little ? static_cast<uint16_t>(c0 | c1 << 8) : static_cast<uint16_t>(c0 << 8 | c1);
}

uint32_t read32(std::string_view b, size_t at, bool little) {
  uint32_t hi = read16(b, at, little), lo = read16(b, at + 2, little);
  return little ? (lo << 16 | hi) : (hi << 16 | lo);
}

// Fitting dimensions: the larger side that fits, the other one rounded.
std::pair<int, int> fitSize(int sw, int sh, int w, int h) {
  double src_aspect = static_cast<double>(sw) / sh;
  double max_aspect = static_cast<double>(w) / h;
  int nw, nh;
  if (src_aspect > max_aspect) {
    nw = w;
    nh = static_cast<int>(std::lround(static_cast<double>(sh) * w / sw));
  } else {
    nh = h;
    nw = static_cast<int>(std::lround(static_cast<double>(sw) * h / sh));
  }
  return {std::max(nw, 1), std::max(nh, 1)};
}

VImage lanczosResize(const VImage& in, int w, int h);

// Resizes to exactly w x h, with alpha premultiplied so that transparent
// pixels do not bleed their colour.
VImage resizeTo(const VImage& in, int w, int h, VipsKernel kernel) {
  bool alpha = in.bands() == 4;
  if (!alpha && kernel == VIPS_KERNEL_LANCZOS3 && w <= in.width() && h <= in.height()) return lanczosResize(in, w, h);
  VImage img = alpha ? in.premultiply() : in;
  img = img.resize(static_cast<double>(w) / in.width(), VImage::option()
                                                            ->set("vscale", static_cast<double>(h) / in.height())
                                                            ->set("kernel", kernel));
  if (alpha) img = img.unpremultiply();
  if (img.width() != w || img.height() != h) {
    img = img.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return img.cast(VIPS_FORMAT_UCHAR);
}

void freeBuffer(VipsImage*, void* buffer) { g_free(buffer); }

// A new sRGB memory image that owns a freshly allocated, uninitialised pixel
// buffer; fill then hands the buffer to the caller to write.
VImage newMemoryImage(int width, int height, int bands, const std::function<void(uint8_t*)>& fill) {
  size_t size = static_cast<size_t>(width) * height * bands;
  auto* buffer = static_cast<uint8_t*>(g_try_malloc(size));
  if (buffer == nullptr) throw VError("out of memory for a picture");
  fill(buffer);
  VipsImage* im = vips_image_new_from_memory(buffer, size, width, height, bands, VIPS_FORMAT_UCHAR);
  if (im == nullptr) {
    g_free(buffer);
    throw VError("could not make an image in memory");
  }
  g_signal_connect(im, "postclose", G_CALLBACK(freeBuffer), buffer);
  im->Type = VIPS_INTERPRETATION_sRGB;
  return VImage(im);
}

// The image as 8-bit pixels in memory; pictures already are, so this is free for them.
VImage inMemory(const VImage& in) {
  VImage img = in.format() == VIPS_FORMAT_UCHAR ? in : in.cast(VIPS_FORMAT_UCHAR);
  if (img.get_image()->dtype != VIPS_IMAGE_SETBUF && img.get_image()->dtype != VIPS_IMAGE_SETBUF_FOREIGN) {
    img = img.copy_memory();
  }
  return img;
}

const uint8_t* pixelsOf(const VImage& mem) { return static_cast<const uint8_t*>(vips_image_get_data(mem.get_image())); }

// The pixel loops below run on every slide; they are written so that the
// compiler vectorises them.
#pragma GCC push_options
#pragma GCC optimize("O3")

// Averages blocks of the source into a width x height copy; block edges are
// whole source pixels, so an integer factor gives exact f x f boxes. A side
// that grows repeats its pixels. stride is the source's row length in pixels;
// only its first sw x sh pixels are read.
#define TAVLO_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))

template <class Out>
std::vector<Out> boxResample(const uint8_t* src, int stride, int sw, int sh, int bands, int width, int height) {
  std::vector<int> xs(width + 1), ys(height + 1);
  for (int i = 0; i <= width; ++i) xs[i] = static_cast<int>(static_cast<int64_t>(i) * sw / width);
  for (int i = 0; i <= height; ++i) ys[i] = static_cast<int>(static_cast<int64_t>(i) * sh / height);
  std::vector<Out> out(static_cast<size_t>(width) * height * bands);
  const size_t row = static_cast<size_t>(sw) * bands;
  std::vector<uint32_t> acc(row);
  for (int oy = 0; oy < height; ++oy) {
    const int y0 = std::min(ys[oy], sh - 1), y1 = std::max(ys[oy + 1], y0 + 1);
    std::fill(acc.begin(), acc.end(), 0u);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* line = src + static_cast<size_t>(y) * stride * bands;
      for (size_t j = 0; j < row; ++j) acc[j] += line[j];
    }
    Out* o = out.data() + static_cast<size_t>(oy) * width * bands;
    for (int ox = 0; ox < width; ++ox) {
      const int x0 = std::min(xs[ox], sw - 1), x1 = std::max(xs[ox + 1], x0 + 1);
      const double scale = 1.0 / ((x1 - x0) * (y1 - y0));
      for (int c = 0; c < bands; ++c) {
        uint32_t sum = 0;
        for (int x = x0; x < x1; ++x) sum += acc[static_cast<size_t>(x) * bands + c];
        double v = sum * scale;
        o[static_cast<size_t>(ox) * bands + c] = static_cast<Out>(std::is_integral_v<Out> ? v + 0.5 : v);
      }
    }
  }
  return out;
}

// A separable Gaussian over a float raster, edges extended by copying the
// outermost pixels.
TAVLO_PIXEL_LOOP void gaussianInPlace(std::vector<float>& px, int width, int height, int bands, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3.25)));
  std::vector<float> k(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    k[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    sum += k[i + radius];
  }
  for (auto& v : k) v = static_cast<float>(v / sum);
  const size_t row = static_cast<size_t>(width) * bands;
  const size_t pad = static_cast<size_t>(radius) * bands;
  std::vector<float> padded(row + 2 * pad);
  std::vector<float> tmp(px.size());
  for (int y = 0; y < height; ++y) {
    const float* line = px.data() + y * row;
    for (size_t j = 0; j < pad; ++j) {
      padded[j] = line[j % bands];
      padded[pad + row + j] = line[row - bands + j % bands];
    }
    std::copy(line, line + row, padded.begin() + static_cast<std::ptrdiff_t>(pad));
    float* out = tmp.data() + y * row;
    std::fill(out, out + row, 0.0f);
    for (int i = 0; i <= 2 * radius; ++i) {
      const float w = k[i];
      const float* in = padded.data() + static_cast<size_t>(i) * bands;
      for (size_t j = 0; j < row; ++j) out[j] += w * in[j];
    }
  }
  for (int y = 0; y < height; ++y) {
    float* out = px.data() + y * row;
    std::fill(out, out + row, 0.0f);
    for (int i = -radius; i <= radius; ++i) {
      const float* in = tmp.data() + std::clamp(y + i, 0, height - 1) * row;
      const float w = k[i + radius];
      for (size_t j = 0; j < row; ++j) out[j] += w * in[j];
    }
  }
}

// Scales a box-shrunk copy back up by its factor with linear interpolation,
// lowering the colour channels by darken on the way. Pixel centres line up with
// those of the shrink, so the result sits exactly over the original.
// The floats rounded to bytes, darkened (the alpha band keeps its value).
TAVLO_PIXEL_LOOP void toBytes(const std::vector<float>& px, int bands, int darken, uint8_t* dest) {
  const float lower = static_cast<float>(darken) - 0.5f;
  for (size_t i = 0; i < px.size(); ++i) {
    float v = px[i] - (bands == 4 && i % 4 == 3 ? -0.5f : lower);
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    dest[i] = static_cast<uint8_t>(static_cast<int>(v));
  }
}

TAVLO_PIXEL_LOOP void upscaleLinear(const std::vector<float>& small, int sw, int sh, int bands, int width, int height, int factor,
                   int darken, uint8_t* dest) {
  auto taps = [factor](int n, int limit, std::vector<int>& first, std::vector<float>& weight) {
    first.resize(n);
    weight.resize(n);
    for (int i = 0; i < n; ++i) {
      double pos = (i + 0.5) / factor - 0.5;
      int at = static_cast<int>(std::floor(pos));
      double t = pos - at;
      if (at < 0) {
        at = 0;
        t = 0;
      }
      if (at >= limit - 1) {
        at = limit - 1;
        t = 0;
      }
      first[i] = at;
      weight[i] = static_cast<float>(t);
    }
  };
  std::vector<int> x0, y0;
  std::vector<float> wx, wy;
  taps(width, sw, x0, wx);
  taps(height, sh, y0, wy);
  // Each small row widened once, with the darkening and the rounding offset
  // already in (the alpha band keeps its value).
  const size_t row = static_cast<size_t>(width) * bands;
  std::vector<float> offset(bands, 0.5f - static_cast<float>(darken));
  if (bands == 4) offset[3] = 0.5f;
  // Output rows walk down the small rows in order, so two widened rows at a
  // time are enough.
  std::vector<float> cache(2 * row);
  int cached[2] = {-1, -1};
  auto widened = [&](int y) -> const float* {
    float* out = cache.data() + static_cast<size_t>(y & 1) * row;
    if (cached[y & 1] == y) return out;
    const float* line = small.data() + static_cast<size_t>(y) * sw * bands;
    for (int x = 0; x < width; ++x) {
      const float* a = line + static_cast<size_t>(x0[x]) * bands;
      const float* b = line + static_cast<size_t>(std::min(x0[x] + 1, sw - 1)) * bands;
      for (int c = 0; c < bands; ++c) out[x * bands + c] = a[c] + (b[c] - a[c]) * wx[x] + offset[c];
    }
    cached[y & 1] = y;
    return out;
  };
  for (int y = 0; y < height; ++y) {
    const float* r0 = widened(y0[y]);
    const float* r1 = widened(std::min(y0[y] + 1, sh - 1));
    const float w = wy[y];
    uint8_t* o = dest + y * row;
    for (size_t j = 0; j < row; ++j) {
      float v = r0[j] + (r1[j] - r0[j]) * w;
      v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
      o[j] = static_cast<uint8_t>(static_cast<int>(v));
    }
  }
}


// ---- Lanczos resampling of 8-bit pixels ----
// Separable, with weights in fixed point. The vertical pass sums whole source
// rows into each output row, which vectorises; the horizontal pass is the same
// pass over the transposed picture, which costs less than summing the taps of
// each pixel one by one.

constexpr int kWeightBits = 14;

double sinc(double x) {
  if (x == 0) return 1;
  x *= M_PI;
  return std::sin(x) / x;
}

double lanczos3(double x) {
  x = std::fabs(x);
  return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// The taps of each output row: its first source row and `count` weights.
struct Taps {
  std::vector<int> first;
  int count = 0;
  std::vector<int16_t> weights;
};

Taps computeTaps(int src, int dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  // Reducing widens the kernel with the scale, so that it also filters out
  // what the smaller picture cannot show.
  const double widen = std::max(1.0, scale), support = 3 * widen;
  t.count = std::min(src, static_cast<int>(std::ceil(2 * support)) + 1);
  t.first.resize(dst);
  t.weights.assign(static_cast<size_t>(dst) * t.count, 0);
  std::vector<double> w(t.count);
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::clamp(static_cast<int>(std::floor(centre - support)), 0, src - t.count);
    double sum = 0;
    for (int k = 0; k < t.count; ++k) sum += w[k] = lanczos3((lo + k + 0.5 - centre) / widen);
    t.first[i] = lo;
    int16_t* out = &t.weights[static_cast<size_t>(i) * t.count];
    for (int k = 0; k < t.count; ++k) out[k] = static_cast<int16_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
  }
  return t;
}

// The tables of the sizes a builder met last: a display asks for the same fit
// slide after slide, and a table costs a sine or two per tap.
const Taps& lanczosTaps(int src, int dst) {
  struct Entry {
    int src, dst;
    std::shared_ptr<const Taps> taps;
  };
  // Bounded: two tables a fit, for a few screens and picture shapes.
  constexpr size_t kKept = 8;
  thread_local std::vector<Entry> kept;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].src == src && kept[i].dst == dst) {
      std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *kept.front().taps;
    }
  }
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), Entry{src, dst, std::make_shared<const Taps>(computeTaps(src, dst))});
  return *kept.front().taps;
}

void resampleRowsPlain(const uint8_t* src, size_t row, const Taps& t, int rows, uint8_t* dst) {
  std::vector<int32_t> acc(row);
  for (int y = 0; y < rows; ++y) {
    std::fill(acc.begin(), acc.end(), 1 << (kWeightBits - 1));
    const int16_t* w = &t.weights[static_cast<size_t>(y) * t.count];
    for (int k = 0; k < t.count; ++k) {
      const uint8_t* line = src + static_cast<size_t>(t.first[y] + k) * row;
      const int32_t wk = w[k];
      for (size_t j = 0; j < row; ++j) acc[j] += wk * line[j];
    }
    uint8_t* out = dst + static_cast<size_t>(y) * row;
    for (size_t j = 0; j < row; ++j) {
      const int32_t v = acc[j] >> kWeightBits;
      out[j] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// The same with AVX2: 32 bytes of a row at a time, two taps per multiply-add
// (each pair of source rows interleaved as 16-bit values), the sums kept in
// registers over all taps. The unpacks and the packs undo each other's lane
// order, so the bytes come out where they went in.
__attribute__((target("avx2"))) void resampleRowsAvx2(const uint8_t* src, size_t row, const Taps& t, int rows,
                                                       uint8_t* dst) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi32(1 << (kWeightBits - 1));
  auto pairOf = [](int16_t a, int16_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
  };
  for (int y = 0; y < rows; ++y) {
    const int16_t* w = &t.weights[static_cast<size_t>(y) * t.count];
    const uint8_t* base = src + static_cast<size_t>(t.first[y]) * row;
    uint8_t* out = dst + static_cast<size_t>(y) * row;
    size_t j = 0;
    for (; j + 32 <= row; j += 32) {
      __m256i s0 = round, s1 = round, s2 = round, s3 = round;
      for (int k = 0; k < t.count; k += 2) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + static_cast<size_t>(k) * row + j));
        const bool pair = k + 1 < t.count;
        const __m256i vb =
            pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + static_cast<size_t>(k + 1) * row + j))
                 : zero;
        const __m256i weights = _mm256_set1_epi32(pairOf(w[k], pair ? w[k + 1] : 0));
        const __m256i al = _mm256_unpacklo_epi8(va, zero), ah = _mm256_unpackhi_epi8(va, zero);
        const __m256i bl = _mm256_unpacklo_epi8(vb, zero), bh = _mm256_unpackhi_epi8(vb, zero);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(al, bl), weights));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(al, bl), weights));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ah, bh), weights));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ah, bh), weights));
      }
      const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(s0, kWeightBits), _mm256_srai_epi32(s1, kWeightBits));
      const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(s2, kWeightBits), _mm256_srai_epi32(s3, kWeightBits));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_packus_epi16(lo, hi));
    }
    for (; j < row; ++j) {
      int32_t v = 1 << (kWeightBits - 1);
      for (int k = 0; k < t.count; ++k) v += w[k] * base[static_cast<size_t>(k) * row + j];
      v >>= kWeightBits;
      out[j] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

void resampleRows(const uint8_t* src, size_t row, const Taps& t, int rows, uint8_t* dst) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    resampleRowsAvx2(src, row, t, rows, dst);
  } else {
    resampleRowsPlain(src, row, t, rows, dst);
  }
}

// The taps of each output pixel of a three-band row, four at a time: each
// pair of taps as eight 16-bit weights [w0 w1 w0 w1 w0 w1 0 0], one per band
// and tap of the pair, so one multiply-add gives the three bands' sums.
struct PixelTaps {
  std::vector<int> first;  // first source pixel
  int quads = 0;
  std::vector<int16_t> weights;  // quads * 16 per output pixel
};

PixelTaps pixelTaps(const Taps& t, int outputs) {
  PixelTaps p;
  p.quads = (t.count + 3) / 4;
  p.first = t.first;
  p.weights.assign(static_cast<size_t>(outputs) * p.quads * 16, 0);
  for (int x = 0; x < outputs; ++x) {
    const int16_t* w = &t.weights[static_cast<size_t>(x) * t.count];
    int16_t* out = &p.weights[static_cast<size_t>(x) * p.quads * 16];
    for (int k = 0; k < t.count; ++k) {
      int16_t* pair = out + (k / 2) * 8;
      for (int band = 0; band < 3; ++band) pair[2 * band + k % 2] = w[k];
    }
  }
  return p;
}

// Three-band rows resampled across: the source row's bytes of four taps are
// spread to 16 bits in band-and-tap order and multiplied with their weights
// in one go. It reads up to 6 bytes past a row's last tap: the caller pads
// the source.
__attribute__((target("avx2"))) void resampleAcrossAvx2(const uint8_t* src, size_t row, int rows,
                                                         const PixelTaps& t, int outputs, uint8_t* dst) {
  const __m256i spread = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                          0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits - 1));
  for (int y = 0; y < rows; ++y) {
    const uint8_t* line = src + static_cast<size_t>(y) * row;
    uint8_t* out = dst + static_cast<size_t>(y) * outputs * 3;
    for (int x = 0; x < outputs; ++x) {
      const uint8_t* p = line + static_cast<size_t>(t.first[x]) * 3;
      const int16_t* w = &t.weights[static_cast<size_t>(x) * t.quads * 16];
      __m256i sum = _mm256_setzero_si256();
      for (int q = 0; q < t.quads; ++q) {
        const uint8_t* at = p + q * 12;
        const __m256i px = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 6)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + q * 16))));
      }
      __m128i v = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
      v = _mm_srai_epi32(_mm_add_epi32(v, round), kWeightBits);
      v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
      const uint32_t rgb = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
      std::memcpy(out + static_cast<size_t>(x) * 3, &rgb, 3);
    }
  }
}

// Pixels of `bands` bytes, transposed in tiles that stay in the cache.
template <int Bands>
void transposePixels(const uint8_t* src, int width, int height, uint8_t* dst) {
  constexpr int kTile = 16;
  const size_t src_row = static_cast<size_t>(width) * Bands, dst_row = static_cast<size_t>(height) * Bands;
  for (int by = 0; by < height; by += kTile) {
    const int ey = std::min(height, by + kTile);
    for (int bx = 0; bx < width; bx += kTile) {
      const int ex = std::min(width, bx + kTile);
      for (int y = by; y < ey; ++y) {
        const uint8_t* s = src + y * src_row + static_cast<size_t>(bx) * Bands;
        uint8_t* d = dst + static_cast<size_t>(bx) * dst_row + static_cast<size_t>(y) * Bands;
        for (int x = bx; x < ex; ++x, s += Bands, d += dst_row) std::memcpy(d, s, Bands);
      }
    }
  }
}

void transposeAny(const uint8_t* src, int width, int height, int bands, uint8_t* dst) {
  switch (bands) {
    case 1: transposePixels<1>(src, width, height, dst); break;
    case 3: transposePixels<3>(src, width, height, dst); break;
    default: transposePixels<4>(src, width, height, dst); break;
  }
}

#pragma GCC pop_options

VImage darkenVips(const VImage& img, int amount) {
  std::vector<double> a(img.bands(), 1.0), b(img.bands(), -amount);
  if (img.bands() == 4) b[3] = 0;
  return img.linear(a, b).cast(VIPS_FORMAT_UCHAR);
}

// The blur, darkened by darken afterwards. A strong blur is computed on a copy
// shrunk by f (a box filter that already blurs by a variance of (f² - 1) / 12
// pixels²): it costs a fraction and differs from the full-size blur by a
// fraction of a per cent. That copy is scaled back to full size, or with
// keep_small handed out as it is: a blurred picture has nothing a larger copy
// would show, and the page scales it.
VImage blurVips(const VImage& in, double sigma, bool exact, int darken, bool keep_small = false) {
  if (sigma <= 0) return darken > 0 ? darkenVips(in, darken) : in;
  const double min_ampl = 0.005;  // the mask reaches about 3.25 sigma, like a true Gaussian
  int factor = exact ? 1 : static_cast<int>(sigma / kReducedSigma);
  if (factor >= 2 && (in.width() / factor < 8 || in.height() / factor < 8)) factor = 1;
  if (factor < 2) {
    // A light blur: libvips streams it with float precision (integer masks
    // darken flat areas slightly), in bounded memory.
    VImage blurred =
        in.gaussblur(sigma, VImage::option()->set("min_ampl", min_ampl)->set("precision", VIPS_PRECISION_FLOAT));
    return darken > 0 ? darkenVips(blurred, darken) : blurred.cast(VIPS_FORMAT_UCHAR);
  }
  double box_var = (static_cast<double>(factor) * factor - 1.0) / 12.0;
  double small_sigma = std::sqrt(sigma * sigma - box_var) / factor;
  VImage mem = inMemory(in);
  const int bands = mem.bands();
  int sw = mem.width() / factor, sh = mem.height() / factor;
  // The rows and columns beyond the last whole box are left out of the shrink;
  // the upscale extends the edge over them.
  std::vector<float> small = boxResample<float>(pixelsOf(mem), mem.width(), sw * factor, sh * factor, bands, sw, sh);
  gaussianInPlace(small, sw, sh, bands, small_sigma);
  if (keep_small) {
    return newMemoryImage(sw, sh, bands, [&](uint8_t* dest) { toBytes(small, bands, darken, dest); });
  }
  return newMemoryImage(mem.width(), mem.height(), bands, [&](uint8_t* dest) {
    upscaleLinear(small, sw, sh, bands, mem.width(), mem.height(), factor, darken, dest);
  });
}

// Lanczos 3 down to exactly w x h: rows first, then columns. A
// reduction by 2 or more first averages boxes of whole pixels (what the JPEG
// decoder's shrink-on-load does for JPEG), so Lanczos only does the last,
// small step and its kernel stays narrow.
VImage lanczosResize(const VImage& in, int w, int h) {
  VImage mem = inMemory(in);
  int bands = mem.bands(), sw = mem.width(), sh = mem.height();
  const int box = std::min(sw / w, sh / h);
  std::vector<uint8_t> shrunk;
  const uint8_t* src = pixelsOf(mem);
  if (box >= 2) {
    shrunk = boxResample<uint8_t>(src, sw, sw / box * box, sh / box * box, bands, sw / box, sh / box);
    sw /= box;
    sh /= box;
    src = shrunk.data();
  }
  // Copies: a table of the cache could go while the other is made.
  const Taps rows = lanczosTaps(sh, h);
  const Taps columns = lanczosTaps(sw, w);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const size_t row = static_cast<size_t>(sw) * bands;
  if (avx2 && bands == 3) {
    // Room for the across pass to read past the last row's end.
    std::unique_ptr<uint8_t[]> tall(new uint8_t[row * h + 16]);
    resampleRows(src, row, rows, h, tall.get());
    std::vector<uint8_t>().swap(shrunk);
    const PixelTaps across = pixelTaps(columns, w);
    return newMemoryImage(w, h, bands, [&](uint8_t* dest) { resampleAcrossAvx2(tall.get(), row, h, across, w, dest); });
  }
  // Elsewhere the columns are rows of the transposed picture.
  std::unique_ptr<uint8_t[]> tall(new uint8_t[row * h]), turned(new uint8_t[row * h]);
  resampleRows(src, row, rows, h, tall.get());
  std::vector<uint8_t>().swap(shrunk);
  transposeAny(tall.get(), sw, h, bands, turned.get());
  tall.reset();
  std::unique_ptr<uint8_t[]> narrow(new uint8_t[static_cast<size_t>(w) * h * bands]);
  resampleRows(turned.get(), static_cast<size_t>(h) * bands, columns, w, narrow.get());
  return newMemoryImage(w, h, bands, [&](uint8_t* dest) { transposeAny(narrow.get(), h, w, bands, dest); });
}

Result<std::string> encode(const VImage& img, const char* suffix, vips::VOption* opts) {
  void* buf = nullptr;
  size_t size = 0;
  try {
    img.write_to_buffer(suffix, &buf, &size, opts);
  } catch (const VError& e) {
    if (buf != nullptr) g_free(buf);
    return Fail(vipsMessage(e));
  }
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

// JPEG has no alpha: transparent parts become black, and the pixels are
// written without metadata (they are already upright).
VImage flattenForJpeg(const VImage& img) {
  if (img.bands() != 4) return img;
  return img.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0})).cast(VIPS_FORMAT_UCHAR);
}

// ---- dominant colour ----

struct Pixel {
  int r, g, b;
};

int dist2(const Pixel& a, const Pixel& b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool nearColour(const Pixel& p, const Pixel& mask) {
  constexpr int tolerance = 30;
  return std::abs(p.r - mask.r) <= tolerance && std::abs(p.g - mask.g) <= tolerance &&
         std::abs(p.b - mask.b) <= tolerance;
}

std::vector<Pixel> maskedPixels(const std::vector<Pixel>& all, int w, int h) {
  static const std::array<Pixel, 3> masks = {{{255, 255, 255}, {0, 0, 0}, {0, 255, 0}}};
  const std::array<Pixel, 4> corners = {all[0], all[w - 1], all[(h - 1) * w], all[h * w - 1]};
  std::vector<Pixel> out = all;
  for (const auto& m : masks) {
    bool background = std::all_of(corners.begin(), corners.end(), [&](const Pixel& c) { return nearColour(c, m); });
    if (!background) continue;
    out.erase(std::remove_if(out.begin(), out.end(), [&](const Pixel& p) { return nearColour(p, m); }), out.end());
  }
  return out;
}

struct Cluster {
  Pixel centre;
  size_t count = 0;
};

int medianOf(std::vector<int>& v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

std::vector<Cluster> kmeans(const std::vector<Pixel>& px, size_t k, Rng& rng) {
  std::vector<Pixel> centres;
  std::uniform_int_distribution<size_t> first(0, px.size() - 1);
  centres.push_back(px[first(rng)]);
  std::vector<double> d2(px.size());
  while (centres.size() < k) {
    double total = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      int best = dist2(px[i], centres[0]);
      for (size_t c = 1; c < centres.size(); ++c) best = std::min(best, dist2(px[i], centres[c]));
      d2[i] = best;
      total += best;
    }
    if (total <= 0) break;  // fewer distinct colours than clusters
    double r = UniformReal(rng) * total;
    size_t pick = px.size() - 1;
    for (size_t i = 0; i < px.size(); ++i) {
      if (r < d2[i]) {
        pick = i;
        break;
      }
      r -= d2[i];
    }
    centres.push_back(px[pick]);
  }
  std::vector<int> assign(px.size(), -1);
  for (int iter = 0; iter < 32; ++iter) {
    bool changed = false;
    for (size_t i = 0; i < px.size(); ++i) {
      int best = 0;
      int best_d = dist2(px[i], centres[0]);
      for (size_t c = 1; c < centres.size(); ++c) {
        int d = dist2(px[i], centres[c]);
        if (d < best_d) {
          best_d = d;
          best = static_cast<int>(c);
        }
      }
      if (assign[i] != best) {
        assign[i] = best;
        changed = true;
      }
    }
    if (!changed && iter > 0) break;
    // Median centres: a few outliers do not pull a cluster's colour away.
    for (size_t c = 0; c < centres.size(); ++c) {
      std::vector<int> rs, gs, bs;
      for (size_t i = 0; i < px.size(); ++i) {
        if (assign[i] != static_cast<int>(c)) continue;
        rs.push_back(px[i].r);
        gs.push_back(px[i].g);
        bs.push_back(px[i].b);
      }
      if (rs.empty()) continue;
      centres[c] = {medianOf(rs), medianOf(gs), medianOf(bs)};
    }
  }
  std::vector<Cluster> clusters(centres.size());
  for (size_t c = 0; c < centres.size(); ++c) clusters[c].centre = centres[c];
  for (int a : assign) clusters[static_cast<size_t>(a)].count++;
  clusters.erase(std::remove_if(clusters.begin(), clusters.end(), [](const Cluster& c) { return c.count == 0; }),
                 clusters.end());
  std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) { return a.count > b.count; });
  return clusters;
}

// The colours of the working copy: 80 pixels wide when either side is larger,
// each pixel the average of its block of the picture (alpha ignored).
std::vector<Pixel> dominantPixels(const Image& img, int& w, int& h) {
  VImage mem = inMemory(img.Vips());
  const int bands = mem.bands();
  w = mem.width();
  h = mem.height();
  std::vector<uint8_t> small;
  const uint8_t* px = pixelsOf(mem);
  if (w > kDominantWidth || h > kDominantWidth) {
    int nh = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * kDominantWidth / w)));
    small = boxResample<uint8_t>(px, w, w, h, bands, kDominantWidth, nh);
    w = kDominantWidth;
    h = nh;
    px = small.data();
  }
  std::vector<Pixel> out(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < out.size(); ++i) out[i] = {px[i * bands], px[i * bands + 1], px[i * bands + 2]};
  return out;
}

double hueToRgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

}  // namespace

void InitImages() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tavlo") != 0) {
      log::Error("could not start the image library", {{"err", vips_error_buffer()}});
      return;
    }
    // One thread per pipeline (slides are built in parallel already), and no
    // operation cache: every slide works on pictures of its own, so a cache
    // would only hold on to their pixels.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
  });
}

Result<Image> Image::FromVips(const vips::VImage& img) {
  InitImages();
  return fromVips(img);
}

Image Image::Solid(int width, int height, Color c) {
  InitImages();
  std::vector<double> ink{double(c.r), double(c.g), double(c.b)};
  if (c.a != 255) ink.push_back(c.a);
  try {
    VImage img = VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(ink.size())))
                     .new_from_image(ink)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                     .cast(VIPS_FORMAT_UCHAR);
    return ImageAccess::Make(img.copy_memory());
  } catch (const VError&) {
    return Image();
  }
}

Color Image::PixelAt(int x, int y) const {
  if (!img_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return {};
  std::vector<double> p;
  try {
    p = img_->getpoint(x, y);
  } catch (const VError&) {
    return {};
  }
  Color c{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p.size() > 1 ? p[1] : p[0]),
          static_cast<uint8_t>(p.size() > 2 ? p[2] : p[0]), 255};
  if (p.size() > 3) c.a = static_cast<uint8_t>(p[3]);
  return c;
}

std::string ImageMimeType(std::string_view bytes) {
  InitImages();
  Format f = sniff(bytes);
  if (f == Format::Unknown) {
    log::Error("getting mime", {{"err", "image: unknown format"}});
    return "";
  }
  try {
    Blob blob(bytes);
    (void)load(f, blob, VIPS_ACCESS_SEQUENTIAL).width();
  } catch (const VError& e) {
    log::Error("getting mime", {{"err", vipsMessage(e)}});
    return "";
  }
  return mimeOf(f);
}

int readOrientation(std::string_view b) {
  if (b.size() < 2 || read16(b, 0, false) != 0xFFD8) return 0;
  size_t pos = 2;
  // Walk the segments up to APP1.
  for (;;) {
    if (pos + 4 > b.size()) return 0;
    uint16_t marker = read16(b, pos, false);
    uint16_t length = read16(b, pos + 2, false);
    pos += 4;
    if (marker < 0xFF00) return 0;
    if (marker == 0xFFE1) break;
    if (length < 2) return 0;
    pos += length - 2;
  }
  if (pos + 6 > b.size() || read32(b, pos, false) != 0x45786966) return 0;  // "Exif"
  pos += 6;
  size_t tiff = pos;
  if (pos + 8 > b.size()) return 0;
  uint16_t order = read16(b, pos, false);
  if (order != 0x4949 && order != 0x4D4D) return 0;
  bool little = order == 0x4949;
  uint32_t offset = read32(b, pos + 4, little);
  if (offset <= 7) return 0;
  pos = tiff + offset;
  if (pos + 2 > b.size()) return 0;
  uint16_t count = read16(b, pos, little);
  pos += 2;
  for (uint16_t i = 0; i < count; ++i) {
    if (pos + 12 > b.size()) return 0;
    if (read16(b, pos, little) == 0x0112) {
      uint16_t value = read16(b, pos + 8, little);
      return value >= 1 && value <= 8 ? value : 0;
    }
    pos += 12;
  }
  return 0;
}

Image ApplyExifOrientation(const Image& img, int orientation) {
  if (img.Empty()) return img;
  try {
    const VImage& v = img.Vips();
    VImage out;
    switch (orientation) {
      case 2: out = v.flip(VIPS_DIRECTION_HORIZONTAL); break;
      case 3: out = v.rot(VIPS_ANGLE_D180); break;
      case 4: out = v.flip(VIPS_DIRECTION_VERTICAL); break;
      case 5: out = v.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL); break;
      case 6: out = v.rot(VIPS_ANGLE_D90); break;
      case 7: out = v.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL); break;
      case 8: out = v.rot(VIPS_ANGLE_D270); break;
      default: return img;
    }
    return ImageAccess::Make(out.copy_memory());
  } catch (const VError& e) {
    log::Error("applying orientation", {{"err", vipsMessage(e)}});
    return img;
  }
}

Result<DecodedImage> BytesToImage(std::string_view bytes, bool apply_orientation, int fit_width, int fit_height) {
  InitImages();
  std::string mime = ImageMimeType(bytes);
  Format f = sniff(bytes);
  int orientation = apply_orientation ? readOrientation(bytes) : 0;
  DecodedImage out;
  out.mime = mime;
  auto failed = [&](const std::string& err) -> Result<DecodedImage> {
    log::Error("could not decode image", {{"image mime type", mime}, {"err", err}});
    return Fail(err);
  };
  try {
    if (f == Format::Unknown) throw VError("image: unknown format");
    std::optional<Result<VImage>> fast;
    if (f == Format::Jpeg) {
      // The fit of the upright picture, in the coordinates of the stored one.
      bool turned = orientation >= 5 && orientation <= 8;
      fast = jpeg::Decode(bytes, [&](int w, int h) -> std::pair<int, int> {
        int uw = turned ? h : w, uh = turned ? w : h;
        if (fit_width <= 0 || fit_height <= 0 || (uw <= fit_width && uh <= fit_height)) return {0, 0};
        auto [tw, th] = fitSize(uw, uh, fit_width, fit_height);
        return turned ? std::pair{th, tw} : std::pair{tw, th};
      });
    }
    if (fast && !*fast) return failed(fast->error().message);
    if (fast) {
      out.image = ImageAccess::Make(**fast);
    } else {
      Blob blob(bytes);
      out.image = ImageAccess::Make(normalise(load(f, blob, VIPS_ACCESS_SEQUENTIAL)).copy_memory());
    }
  } catch (const VError& e) {
    return failed(vipsMessage(e));
  }
  if (orientation != 0) out.image = ApplyExifOrientation(out.image, orientation);
  return out;
}

Result<Image> OptimizeImage(const Image& img, int width, int height) {
  if (img.Empty() || width <= 0 || height <= 0) return img;
  if (img.Width() <= width && img.Height() <= height) return img;
  auto [nw, nh] = fitSize(img.Width(), img.Height(), width, height);
  try {
    return ImageAccess::Make(resizeTo(img.Vips(), nw, nh, VIPS_KERNEL_LANCZOS3).copy_memory());
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

Result<Image> GaussianBlur(const Image& img, double sigma, bool exact) {
  if (img.Empty() || sigma <= 0) return img;
  try {
    return ImageAccess::Make(blurVips(img.Vips(), sigma, exact, 0).copy_memory(), sigma >= kReducedSigma);
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

Result<Image> BlurImage(const Image& in, int blur_amount, bool /*already_fitted*/, int /*width*/, int /*height*/) {
  if (in.Empty()) return in;
  // No fit first: the blur's strength follows the picture's diagonal, so the
  // picture blurred as it is looks as the fitted one would once the page has
  // scaled it to the screen; and the reduced copy the blur works on is small
  // whatever the size it came from.
  double w = in.Width(), h = in.Height();
  // libvips' Gaussian refuses a sigma above 1000 ("parameter sigma not set"),
  // which a narrow picture reaches; a stronger blur would look no different.
  double sigma = std::min(std::sqrt(w * w + h * h) * blur_amount / 1300.0, 1000.0);
  try {
    return ImageAccess::Make(blurVips(in.Vips(), sigma, false, kDarken, true).copy_memory(), sigma >= kReducedSigma);
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

Result<std::string> ImageToBytes(const Image& img) {
  if (img.Empty()) return Fail("no image to encode");
  try {
    return jpeg::Encode(flattenForJpeg(img.Vips()), kJpegQuality, ImageAccess::Smooth(img));
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

Result<std::string> ImageToBase64(const Image& img, std::string_view mime) {
  if (img.Empty()) return Fail("no image to encode");
  Result<std::string> bytes;
  std::string type;
  try {
    if (mime == "image/gif") {
      type = "image/gif";
      bytes = encode(img.Vips(), ".gif", VImage::option()->set("strip", true));
    } else if (mime == "image/png") {
      type = "image/png";
      bytes = encode(img.Vips(), ".png", VImage::option()->set("strip", true));
    } else {
      type = "image/jpeg";
      bytes = jpeg::Encode(flattenForJpeg(img.Vips()), kJpegQuality, ImageAccess::Smooth(img));
    }
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
  if (!bytes) return Fail(bytes.error());
  return "data:" + type + ";base64," + Base64Encode(*bytes);
}

Result<std::string> GreyPng(const uint8_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return Fail("png: no pixels");
  auto put32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace
  // Each row after a filter byte of 0 (none).
  std::string raw;
  raw.reserve(static_cast<size_t>(width + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * width, static_cast<size_t>(width));
  }
  // Level 3: a QR code is drawn on every answer that shows one, and levels
  // 6-9 spend 3-80 times as long for a few hundred bytes less.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 3) != Z_OK) {
    return Fail("png: could not compress the pixels");
  }
  packed.resize(packed_size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

Result<std::string> BytesToBase64(std::string_view bytes) {
  return "data:" + SniffContentType(bytes) + ";base64," + Base64Encode(bytes);
}

std::string Base64Encode(std::string_view in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((in.size() + 2) / 3 * 4);
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  char* d = out.data();
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
    *d++ = table[v >> 18];
    *d++ = table[(v >> 12) & 63];
    *d++ = table[(v >> 6) & 63];
    *d++ = table[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(s[i]) << 16 | (i + 1 < in.size() ? uint32_t(s[i + 1]) << 8 : 0);
    *d++ = table[v >> 18];
    *d++ = table[(v >> 12) & 63];
    *d++ = i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    *d++ = '=';
  }
  return out;
}

std::string SniffContentType(std::string_view b) {
  Format f = sniff(b);
  if (f != Format::Unknown && f != Format::Tiff) return mimeOf(f);
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) || starts(std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  if (starts("%PDF-")) return "application/pdf";
  for (unsigned char c : b.substr(0, 512)) {
    bool binary = c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

HSL rgbToHsl(int r8, int g8, int b8) {
  double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  HSL out;
  out.l = (mx + mn) / 2;
  if (mx == mn) return out;
  double d = mx - mn;
  out.s = out.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  if (mx == r) {
    out.h = (g - b) / d + (g < b ? 6 : 0);
  } else if (mx == g) {
    out.h = (b - r) / d + 2;
  } else {
    out.h = (r - g) / d + 4;
  }
  out.h /= 6;
  return out;
}

Color hslToRgb(double h, double s, double l) {
  if (s == 0) {
    auto v = static_cast<uint8_t>(l * 255);
    return {v, v, v, 255};
  }
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  double p = 2 * l - q;
  return {static_cast<uint8_t>(hueToRgb(p, q, h + 1.0 / 3) * 255), static_cast<uint8_t>(hueToRgb(p, q, h) * 255),
          static_cast<uint8_t>(hueToRgb(p, q, h - 1.0 / 3) * 255), 255};
}

Color darkenColor(Color c, double max_lightness) {
  HSL hsl = rgbToHsl(c.r, c.g, c.b);
  Color out = hslToRgb(hsl.h, hsl.s, std::min(hsl.l, max_lightness));
  out.a = c.a;
  return out;
}

Result<Color> ExtractDominantColor(const Image& img, Rng& rng) {
  if (img.Empty()) return Fail("no image");
  std::vector<Pixel> pixels;
  int w = 0, h = 0;
  try {
    pixels = dominantPixels(img, w, h);
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
  if (pixels.empty() || static_cast<size_t>(w) * h != pixels.size()) return Fail("no prominent colors found");
  std::vector<Pixel> kept = maskedPixels(pixels, w, h);
  if (kept.empty()) return Fail("no prominent colors found");
  std::vector<Cluster> clusters = kmeans(kept, 3, rng);
  if (clusters.empty()) return Fail("no prominent colors found");
  const Pixel& c = clusters.front().centre;
  return darkenColor({static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), 255}, 0.3);
}

Result<Image> FillRectangles(const Image& img, const std::vector<Rect>& rects, Color c) {
  if (img.Empty()) return img;
  try {
    VImage canvas = img.HasAlpha() ? img.Vips() : img.Vips().bandjoin_const({255});
    canvas = canvas.copy_memory();
    std::vector<double> ink{double(c.r), double(c.g), double(c.b), double(c.a)};
    for (const auto& r : rects) {
      canvas.draw_rect(ink, r.x, r.y, r.width, r.height, VImage::option()->set("fill", true));
    }
    return ImageAccess::Make(canvas);
  } catch (const VError& e) {
    return Fail(vipsMessage(e));
  }
}

}  // namespace tavlo::utils
