// What compressing slide fragments costs and saves. Fragments of
// POST /asset/new come from the real binary and the Immich double with
// full-size previews, once as the double's previews make them and once with
// photo-like pictures (smooth shapes under grain, as camera pictures
// compress) of the same sizes in their data URLs. Each is compressed with
// gzip levels 1 to 6, gzip level 1 with run matching only, and zstd levels
// 1 to 3; then whole answers are timed through the server with the
// Accept-Encoding values browsers send.
//
//   build/bench/fragment_compression/bench_fragment_compression [fragments]
#include <vips/vips8>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/page_driver.hpp"
#include "integration/tavlo_process.hpp"
#include "server/middleware.hpp"
#include "utils/image.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Works on any mix of characters: those outside the alphabet, the = padding among them, are
// skipped, and bits left over at the end are dropped. "TWE=" gives 19, 22 and 4: after two
// characters 12 bits are held and 'M' goes out, the third makes 10 and 'a' goes out, and the last
// 2 bits are discarded.
std::string base64Decode(std::string_view in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    auto p = alphabet.find(c);
    if (p == std::string::npos) continue;
    // Bytes already written are not cleared from value; they shift out at the top, which is well
    // defined for unsigned. At most 12 bits are pending here.
    value = (value << 6) | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// A picture that compresses as photos do: blurred colour noise for shapes and
// light, fine grain over it, saved as the server saves slides (quality 95).
std::string photoLike(int width, int height, unsigned seed) {
  using vips::VImage;
  // Advances the seed on each call, so the three colour bands get different noise. With one seed
  // they would be equal and the shapes grey.
  auto noise = [&](double sigma) {
    return VImage::gaussnoise(width, height, VImage::option()->set("sigma", sigma)->set("mean", 128.0)->set("seed", static_cast<int>(seed++)));
  };
  // The blur widens with the picture, so shapes keep their share of it: 1440 pixels give a sigma
  // of 12, and below 480 pixels it stays at 4.
  VImage shapes = noise(60).bandjoin({noise(60), noise(60)}).gaussblur(std::max(4.0, width / 120.0));
  // Blurring averages the noise towards its mean of 128 and flattens it; this stretches what is
  // left around that mean, so 138 becomes 188 and 118 becomes 68.
  shapes = (shapes - 128) * 6 + 128;
  VImage grain = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 8.0)->set("seed", static_cast<int>(seed)));
  VImage photo = (shapes + grain).cast(VIPS_FORMAT_UCHAR);
  // The blob belongs to this function: its bytes are copied into the string before the unref below
  // releases them.
  VipsBlob* blob = photo.jpegsave_buffer(VImage::option()->set("Q", 95));
  size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// The fragment with each JPEG data URL holding a photo-like picture of its size.
std::string withPhotoLikePictures(const std::string& fragment, unsigned seed) {
  const std::string marker = "data:image/jpeg;base64,";
  std::string out;
  size_t at = 0;
  for (size_t p; (p = fragment.find(marker, at)) != std::string::npos;) {
    size_t start = p + marker.size();
    // Padding counts as part of the payload here, so the old picture's = signs are replaced along
    // with it.
    size_t end = fragment.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", start);
    // Copies up to and including the marker, so that only the payload is left to write, in either
    // branch below.
    out.append(fragment, at, start - at);
    std::string jpeg = base64Decode(std::string_view(fragment).substr(start, end - start));
    // Just the width and height of the old picture are used. A payload that libvips can't read
    // keeps its original text; since the new picture is complete before anything is appended, a
    // throw leaves no half-written payload behind.
    try {
      auto img = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
      out += tavlo::utils::Base64Encode(photoLike(img.width(), img.height(), seed++));
    } catch (const vips::VError&) {
      out.append(fragment, start, end - start);
    }
    at = end;
  }
  out.append(fragment, at, std::string::npos);
  return out;
}

std::string gzipRuns(std::string_view data) {
  z_stream zs{};
  // 15 asks for the full 32 KB window and the added 16 for a gzip header and trailer. Z_RLE limits
  // matches to distance one, that is, to runs of the same byte.
  deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_RLE);
  // The bound depends on the stream's settings, so it is asked for after the init. With this much
  // room a single Z_FINISH call can write everything.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The context is made and freed within each call, so its setup is part of the measured time. A
// compression error comes back as an empty string.
std::string zstd(std::string_view data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  // Adds a checksum of the content to the frame, so its cost is measured too.
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

struct Method {
  std::string name;
  std::function<std::string(std::string_view)> compress;
};

void table(const char* title, const std::vector<std::string>& fragments, const std::vector<Method>& methods) {
  size_t total = 0;
  for (const auto& f : fragments) total += f.size();
  std::printf("%s: %zu fragments, %.0f KB each on average\n", title, fragments.size(),
              static_cast<double>(total) / static_cast<double>(fragments.size()) / 1024.0);
  std::printf("  %-22s %12s %10s %14s %18s\n", "method", "ms/fragment", "size", "KB saved", "KB saved per ms");
  for (const auto& m : methods) {
    size_t out = 0;
    auto t0 = Clock::now();
    for (int round = 0; round < 3; ++round) {
      for (const auto& f : fragments) out += m.compress(f).size();
    }
    double ms = msSince(t0) / 3 / static_cast<double>(fragments.size());
    out /= 3;
    double saved = static_cast<double>(total - out) / static_cast<double>(fragments.size()) / 1024.0;
    std::printf("  %-22s %12.2f %9.1f%% %14.0f %18.1f\n", m.name.c_str(), ms,
                100.0 * static_cast<double>(out) / static_cast<double>(total), saved, saved / ms);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to succeed before photoLike or any other libvips call.
  if (VIPS_INIT(argv[0])) return 1;
  // Text that is not a number reads as 0 and so becomes 3.
  const int count = argc > 1 ? std::max(3, std::atoi(argv[1])) : 12;
  tavlo::doubles::Options options;
  options.full_size_images = true;
  tavlo::doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  // The double is started first because this configuration carries its address and key.
  std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                     "\"\ntavlo:\n  prefetch: false\n";
  tavlo::testing::TavloProcess tavlo({.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "error"}}});
  if (!tavlo.Start()) {
    std::fprintf(stderr, "tavlo did not start: %s\n", tavlo.Stderr().c_str());
    return 1;
  }
  tavlo::testing::PageDriver page(tavlo.BaseURL(), "", 1920, 1080);
  if (!page.Open()) {
    std::fprintf(stderr, "page: %s\n", page.Why().c_str());
    return 1;
  }
  std::vector<std::string> served, photos;
  // Slides without a JPEG data URL are passed over, so the tries are capped at three per wanted
  // fragment: 36 for the default 12. Fewer fragments than asked for are accepted, but not zero.
  for (int i = 0; static_cast<int>(served.size()) < count && i < count * 3; ++i) {
    auto slide = page.Next();
    if (slide.status != 200 || slide.body.find("data:image/jpeg;base64,") == std::string::npos) continue;
    served.push_back(slide.body);
    // Pushed together with served, so both tables cover the same slides. photoLike uses four seeds
    // in a row and each further picture starts one higher: four pictures at i = 0 use 1 to 7, and
    // i = 1 starts at 8.
    photos.push_back(withPhotoLikePictures(slide.body, static_cast<unsigned>(i * 7 + 1)));
  }
  if (served.empty()) {
    std::fprintf(stderr, "no slide fragments came back\n");
    return 1;
  }

  std::vector<Method> methods;
  for (int level = 1; level <= 6; ++level) {
    // The level is captured by value because the function runs after the loop variable is gone.
    methods.push_back({"gzip " + std::to_string(level),
                       [level](std::string_view d) { return tavlo::server::GzipCompress(d, level); }});
  }
  methods.push_back({"gzip 1, runs only", gzipRuns});
  for (int level = 1; level <= 3; ++level) {
    methods.push_back({"zstd " + std::to_string(level), [level](std::string_view d) { return zstd(d, level); }});
  }
  table("Fragments as the double's previews make them", served, methods);
  table("The same fragments with photo-like pictures", photos, methods);

  // Whole answers through the server: what a display waits for.
  std::printf("POST /asset/new through the server (prefetch off), %zu slides per row\n", served.size());
  std::printf("  %-28s %12s %12s %12s\n", "Accept-Encoding", "median ms", "KB on wire", "encoding");
  for (const char* accept : {"", "gzip, deflate", "gzip, deflate, br, zstd"}) {
    httplib::Client cli(tavlo.BaseURL());
    // Keeps the body as it was sent, so that its size is the compressed one and decoding stays out
    // of the timing.
    cli.set_decompress(false);
    cli.set_read_timeout(60, 0);
    std::vector<double> ms;
    size_t bytes = 0;
    std::string encoding;
    // served gives just the number of requests here; each one asks for a new slide. Failed answers
    // are left out of the times and the sizes alike.
    for (size_t i = 0; i < served.size(); ++i) {
      httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", "bench"}};
      if (*accept) headers.emplace("Accept-Encoding", accept);
      auto t0 = Clock::now();
      auto res = cli.Post("/asset/new", headers, httplib::Params{{"client_width", "1920"}, {"client_height", "1080"}});
      if (!res || res->status != 200) continue;
      ms.push_back(msSince(t0));
      bytes += res->body.size();
      // The row shows the coding of its last successful answer.
      encoding = res->get_header_value("Content-Encoding");
    }
    // The median is the element at half the count, so 12 answers give the seventh fastest.
    std::sort(ms.begin(), ms.end());
    std::printf("  %-28s %12.1f %12.0f %12s\n", *accept ? accept : "(none)", ms.empty() ? 0.0 : ms[ms.size() / 2],
                ms.empty() ? 0.0 : static_cast<double>(bytes) / static_cast<double>(ms.size()) / 1024.0,
                encoding.empty() ? "-" : encoding.c_str());
  }
  tavlo.Stop();
  return 0;
}
