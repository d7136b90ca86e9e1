/*
 * Draws one upright picture per asset and encodes it several ways, so preview, thumbnail and still
 * original agree in content. MediaFor is the way in: it readies libvips, looks for a stored result
 * and otherwise has Generate draw one. Generate fills an RGB buffer by plain arithmetic, wraps it
 * in a vips image and runs the encoders; MP4 originals are built from the asset's colour instead.
 * Failures in vips travel as VError exceptions up to Generate, which turns them into a failed
 * Result. Finished media is shared through a cache guarded by a mutex.
 */
#include "media.hpp"

#include <fmt/format.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "mp4.hpp"
#include "utils/log.hpp"

namespace tavlo::doubles {

namespace {

using vips::VImage;

// Takes over the caller's reference: the bytes are copied out before the unref, after which the
// blob must not be used.
std::string TakeBlob(VipsBlob* blob) {
  size_t n = 0;
  const void* data = vips_blob_get(blob, &n);
  std::string out(static_cast<const char*>(data), n);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Must run before any other vips call. Threads that arrive during the first call wait in call_once
// until the set-up is done.
void InitVips() {
  static std::once_flag once;
  std::call_once(once, [] { VIPS_INIT("tavlo-immich-double"); });
}

// HSV to RGB with fixed saturation and value, giving channels in 0..255. Hue 210 gives h = 3.5, c
// = 0.4675, x = 0.23375 and m = 0.3825; case 3 then yields about (97.5, 157.1, 216.75).
std::vector<double> Rgb(int hue) {
  double h = (hue % 360) / 60.0, s = 0.55, v = 0.85;
  double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  return {(r + m) * 255, (g + m) * 255, (b + m) * 255};
}

// The upright picture as RGB bytes: a gradient in the asset's colour and a
// white bar along the top edge. Drawn here rather than with vips operations,
// which cost more in set-up than in pixels for pictures this simple.
std::vector<unsigned char> Draw(int w, int h, int hue, bool invert) {
  auto rgb = Rgb(hue);
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  int bar = std::max(1, h / 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Runs from 0.55 at the top left to 1.15 at the bottom right. The max(1, ...) keeps a
      // picture one pixel wide or high from dividing by zero.
      double shade = 0.55 + 0.35 * x / std::max(1, w - 1) + 0.25 * y / std::max(1, h - 1);
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        double v = y < bar ? 255.0 : std::min(255.0, shade * rgb[c]);
        // Inverting turns the white bar black as well, so the two frames of an animation differ
        // everywhere along the top edge.
        p[c] = static_cast<unsigned char>(invert ? 255 - v : v);
      }
    }
  }
  return px;
}

// Full-size pictures stand in for photos, which compress and decode as
// photos do only with fine detail: an irregular texture (random values on a
// lattice a few pixels apart, blended between them) and grain, both fixed by
// the asset's colour, over the gradient.
void AddPhotoDetail(std::vector<unsigned char>& px, int w, int h, int hue) {
  constexpr int kCell = 6;
  std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t>(hue);
  auto next = [&] {
    state = state * 1664525u + 1013904223u;  // a plain LCG: the same picture every run
    // The top eight bits are used because the low bits of such a generator repeat after short
    // periods.
    return static_cast<double>(state >> 24) / 255.0;
  };
  // One cell more than the picture needs for its last pixel's right and lower neighbours: at w =
  // 1440, x = 1439 lies in cell 239 and reads 240, within the 242 columns.
  const int lw = w / kCell + 2, lh = h / kCell + 2;
  std::vector<double> lattice(static_cast<size_t>(lw) * lh);
  for (auto& v : lattice) v = next() * 28.0 - 14.0;
  for (int y = 0; y < h; ++y) {
    const int ly = y / kCell;
    const double fy = static_cast<double>(y % kCell) / kCell;
    for (int x = 0; x < w; ++x) {
      const int lx = x / kCell;
      const double fx = static_cast<double>(x % kCell) / kCell;
      auto at = [&](int i, int j) { return lattice[static_cast<size_t>(j) * lw + i]; };
      const double texture = (at(lx, ly) * (1 - fx) + at(lx + 1, ly) * fx) * (1 - fy) +
                             (at(lx, ly + 1) * (1 - fx) + at(lx + 1, ly + 1) * fx) * fy;
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // The texture shifts all three channels alike by up to 14, while the grain draws a new
        // value of up to 12 per channel. The clamp matters for the white bar, which would
        // otherwise pass 255 and wrap.
        p[c] = static_cast<unsigned char>(std::clamp(p[c] + texture + next() * 24.0 - 12.0, 0.0, 255.0));
      }
    }
  }
}

// Writes the label in white across the middle of the picture.
void DrawLabel(std::vector<unsigned char>& px, int w, int h, const std::string& label) {
  // Text is rendered as a one-band coverage mask, used below as the blending weight. Both width
  // and dpi follow the picture: 1440 pixels give a 1152 pixel text box at 360 dpi.
  VImage text = VImage::text(label.c_str(), VImage::option()->set("width", w * 8 / 10)->set("dpi", std::max(72, w / 4)));
  size_t size = 0;
  void* mem = text.write_to_memory(&size);
  const auto* mask = static_cast<const unsigned char*>(mem);
  int tw = text.width(), th = text.height();
  // Text larger than the picture starts at 0 and is cut off by the loop bounds.
  int ox = std::max(0, (w - tw) / 2), oy = std::max(0, (h - th) / 2);
  for (int y = 0; y < th && oy + y < h; ++y) {
    for (int x = 0; x < tw && ox + x < w; ++x) {
      double a = mask[static_cast<size_t>(y) * tw + x] / 255.0;
      unsigned char* p = &px[(static_cast<size_t>(oy + y) * w + ox + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(p[c] * (1 - a) + 255 * a);
    }
  }
  g_free(mem);
}

// The label goes on after the grain, so its strokes stay clean. Pictures narrower than 400 pixels
// get none, whatever the caller passes.
VImage Picture(int w, int h, int hue, const std::string& label, bool invert, bool photo = false) {
  auto px = Draw(w, h, hue, invert);
  if (photo) AddPhotoDetail(px, w, h, hue);
  if (w >= 400 && !label.empty()) DrawLabel(px, w, h, label);
  // The image keeps a copy of the pixels: the vector goes when this returns.
  VipsImage* image = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  if (!image) throw vips::VError();
  return VImage(image);
}

// Stored pixels that show the upright picture once the EXIF orientation is applied.
VImage Stored(const VImage& upright, int orientation) {
  switch (orientation) {
    // These turns are the inverse of what a viewer does: for orientation 6 it turns the picture 90
    // degrees clockwise, so the pixels are stored turned 270. A 72x96 upright picture is thus
    // stored as 96x72.
    case 3: return upright.rot180();
    case 6: return upright.rot270();
    case 8: return upright.rot90();
    default: return upright;
  }
}

// Scales to the given long side, up as well as down, and keeps the short side at least 1. With a
// long side of 1440, 4000x3000 becomes 1440x1080.
std::pair<int, int> Fit(int w, int h, int long_side) {
  if (w >= h) return {long_side, std::max(1, static_cast<int>(std::lround(static_cast<double>(long_side) * h / w)))};
  return {std::max(1, static_cast<int>(std::lround(static_cast<double>(long_side) * w / h))), long_side};
}

Result<std::shared_ptr<const AssetMedia>> Generate(const MediaSpec& spec, const std::string& mime,
                                                   std::int64_t duration_ms, bool full_size) {
  using Format = MediaSpec::Format;
  // Orientations 5 to 8 swap the axes, and the spec gives the stored size: 4000x3000 with
  // orientation 6 is 3000x4000 upright.
  bool turned = spec.orientation >= 5 && spec.orientation <= 8;
  int up_w = turned ? spec.height : spec.width, up_h = turned ? spec.width : spec.height;
  auto media = std::make_shared<AssetMedia>();
  try {
    auto [pw, ph] = Fit(up_w, up_h, PreviewLongSide(full_size));
    VImage preview = Picture(pw, ph, spec.hue, full_size ? spec.label : "", false, full_size);
    media->preview = TakeBlob(preview.jpegsave_buffer(VImage::option()->set("Q", 85)));
    auto [tw, th] = Fit(up_w, up_h, full_size ? 250 : 48);
    // One factor scales both sides, so the height follows from the width: 36 / 72 halves a 72x96
    // preview.
    media->thumbnail = TakeBlob(preview.resize(static_cast<double>(tw) / pw).webpsave_buffer());
    (void)th;

    // The original has the preview's pixels; only its file format and EXIF differ.
    VImage original = preview;
    int ow = pw, oh = ph;
    media->original_content_type = mime;
    switch (spec.format) {
      case Format::Jpeg: {
        // Without a turn, Stored hands back the same underlying image as the preview; the copy
        // lets the tag be set without touching that shared image.
        VImage stored = Stored(original, spec.orientation).copy();
        if (spec.orientation >= 1 && spec.orientation <= 8) stored.set("orientation", spec.orientation);
        media->original = TakeBlob(stored.jpegsave_buffer(VImage::option()->set("Q", 90)));
        break;
      }
      case Format::Png: media->original = TakeBlob(original.pngsave_buffer()); break;
      case Format::Webp: media->original = TakeBlob(original.webpsave_buffer()); break;
      case Format::Gif: {
        VImage frames = original;
        if (spec.animated) {
          frames = original.join(Picture(ow, oh, spec.hue, "", true), VIPS_DIRECTION_VERTICAL).copy();
          // Tells the GIF encoder where to cut the stacked frames: two of 96x72 arrive as one
          // image of 96x144 with a page height of 72.
          frames.set("page-height", oh);
          // Delays are in milliseconds and split the duration evenly: 1000 gives 500 each. The
          // floor of 20 leaves 10 each, the smallest non-zero delay GIF can store.
          int per_frame = static_cast<int>(std::max<std::int64_t>(duration_ms, 20) / 2);
          frames.set("delay", std::vector<int>{per_frame, per_frame});
          frames.set("loop", 0);
        }
        media->original = TakeBlob(frames.gifsave_buffer());
        break;
      }
      case Format::Heic:
        try {
          media->original = TakeBlob(original.heifsave_buffer(VImage::option()->set("compression", "hevc")));
        } catch (const vips::VError& e) {
          // The content type stays the requested one even though the bytes are JPEG. An error from
          // the JPEG encoder here still reaches the outer catch.
          log::Warn("HEIC encoding is not available; serving JPEG bytes for HEIC originals", {{"err", e.what()}});
          media->original = TakeBlob(original.jpegsave_buffer());
        }
        break;
      case Format::Mp4: {
        auto rgb = Rgb(spec.hue);
        // The upright size is passed because no rotation is handed over; Mp4Bytes scales it down
        // or up itself.
        media->original = Mp4Bytes(duration_ms, {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                                                 static_cast<std::uint8_t>(rgb[2])},
                                   up_w, up_h);
        break;
      }
    }
  } catch (const vips::VError& e) {
    return Fail(std::string("drawing an asset: ") + e.what());
  }
  return media;
}

}  // namespace

int PreviewLongSide(bool full_size) { return full_size ? 1440 : 96; }

namespace {

// Drawn media by spec and size, shared by every double of the process; the
// values never change once stored.
class MediaCache {
 public:
  static MediaCache& Get() {
    static MediaCache cache;
    return cache;
  }
  std::shared_ptr<const AssetMedia> Find(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }
  std::shared_ptr<const AssetMedia> Store(const std::string& key, std::shared_ptr<const AssetMedia> media) {
    std::lock_guard lock(mu_);
    // emplace leaves an existing entry alone, so when two threads drew the same key, both get the
    // one stored first.
    return items_.emplace(key, std::move(media)).first->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const AssetMedia>> items_;
};

}  // namespace

// The cache is not locked while drawing, so slow encoding does not hold up other lookups; two
// simultaneous misses may both draw. A failure is not stored, so the next call tries again.
Result<std::shared_ptr<const AssetMedia>> MediaFor(const MediaSpec& spec, const std::string& mime,
                                                   std::int64_t duration_ms, bool full_size) {
  InitVips();
  // The key must hold each input that Generate reads. A new spec field that changes the bytes has
  // to be added here, or assets that differ in it would share media.
  std::string key = fmt::format("{}|{}x{}|{}|{}|{}|{}|{}|{}|{}", static_cast<int>(spec.format), spec.width, spec.height,
                                spec.orientation, spec.animated, spec.hue, spec.label, mime, duration_ms, full_size);
  if (auto found = MediaCache::Get().Find(key)) return found;
  auto made = Generate(spec, mime, duration_ms, full_size);
  if (!made) return made;
  return MediaCache::Get().Store(key, *made);
}

}  // namespace tavlo::doubles
