// The bytes the double serves: previews, thumbnails, originals in their own
// formats with their EXIF orientation, and videos with byte ranges.
#include <gtest/gtest.h>
#include <vips/vips8>

#include "double/media.hpp"
#include "http.hpp"

namespace tavlo::doubles {
namespace {

using testing::Http;

class Media : public testing::DoubleTest {};

struct Decoded {
  int width = 0, height = 0, pages = 1, orientation = 0;
  std::string loader;
};

// Opens the picture from memory and reads its properties; bytes that libvips cannot recognise
// raise an exception and fail the test. The loader is chosen from the bytes themselves, so its
// name reveals the real format whatever the Content-Type claims. The bytes are not copied and must
// outlive the image.
Decoded Decode(const std::string& bytes) {
  Decoded d;
  vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  d.width = image.width();
  d.height = image.height();
  // get_typeof gives 0 for a field the file lacks, and get_int would throw on it. A missing page
  // count therefore reads as 1 page and a missing orientation as 0. For an animation the count
  // covers the whole file, even though one page is loaded.
  d.pages = image.get_typeof("n-pages") ? image.get_int("n-pages") : 1;
  d.orientation = image.get_typeof("orientation") ? image.get_int("orientation") : 0;
  d.loader = image.get_string("vips-loader");
  return d;
}

TEST_F(Media, PicturesComeInTheirFormatsAndOrientations) {
  Http http(immich);
  struct Case {
    const char* asset;
    const char* query;  // after /api/assets/<id>
    const char* content_type;
    const char* loader;
    bool wide;         // wider than high, as the bytes are stored
    int orientation;   // EXIF orientation in the file, 0 for none
    int pages;
  };
  // Originals keep their stored shape and EXIF tag, while previews are already turned. So
  // landscape-o6 is wide with orientation 6 as an original but higher than wide as a preview. The
  // HEIC stays HEIC as an original and becomes JPEG as a preview, and leaving out the size gives a
  // WebP thumbnail.
  const std::vector<Case> cases = {
      {"landscape", "/thumbnail?size=preview&edited=true", "image/jpeg", "jpegload_buffer", true, 0, 1},
      {"landscape-o6", "/thumbnail?size=preview", "image/jpeg", "jpegload_buffer", false, 0, 1},
      {"landscape-o6", "/original", "image/jpeg", "jpegload_buffer", true, 6, 1},
      {"landscape-o8", "/original", "image/jpeg", "jpegload_buffer", true, 8, 1},
      {"portrait", "/original", "image/jpeg", "jpegload_buffer", false, 1, 1},
      {"landscape", "/thumbnail", "image/webp", "webpload_buffer", true, 0, 1},
      {"png", "/original", "image/png", "pngload_buffer", true, 0, 1},
      {"gif-animated", "/original", "image/gif", "gifload_buffer", true, 0, 2},
      {"gif-static", "/original", "image/gif", "gifload_buffer", true, 0, 1},
      {"webp", "/original", "image/webp", "webpload_buffer", true, 0, 1},
      {"heic", "/original", "image/heic", "heifload_buffer", true, 0, 1},
      {"heic", "/thumbnail?size=preview", "image/jpeg", "jpegload_buffer", true, 0, 1},
      {"video-5000", "/thumbnail?size=preview", "image/jpeg", "jpegload_buffer", true, 0, 1},
  };
  for (const auto& c : cases) {
    auto answer = http.Get("/api/assets/" + immich.AssetId(c.asset) + c.query);
    std::string what = std::string(c.asset) + c.query;
    ASSERT_EQ(answer.status, 200) << what;
    EXPECT_EQ(answer.content_type, c.content_type) << what;
    Decoded d = Decode(answer.body);
    EXPECT_EQ(d.loader, c.loader) << what;
    EXPECT_EQ(d.width > d.height, c.wide) << what << " is " << d.width << "x" << d.height;
    // Orientation is compared in the cases that name one; 0 places no demand on the tag.
    if (c.orientation) {
      EXPECT_EQ(d.orientation, c.orientation) << what;
    }
    EXPECT_EQ(d.pages, c.pages) << what;
  }
  // The landscape is wider than high, so its width is the long side. The false argument must match
  // the preview size that the fixture's double uses.
  EXPECT_EQ(Decode(http.Get("/api/assets/" + immich.AssetId("landscape") + "/thumbnail?size=preview").body).width,
            PreviewLongSide(false));
}

TEST_F(Media, VideosAreMp4ContainersServedByRange) {
  Http http(immich);
  const std::string path = "/api/assets/" + immich.AssetId("video-5000") + "/video/playback";
  // An Accept header asking for JSON must not change the answer: the video still comes as MP4.
  auto whole = http.Get(path, {{"Accept", "application/json"}});
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "video/mp4");
  EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
  // An MP4 box starts with a 4-byte size followed by its 4-letter type, so the file type box and
  // its brand are found from byte 4.
  EXPECT_EQ(whole.body.substr(4, 8), "ftypisom");
  auto mvhd = whole.body.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  // MP4 numbers are big-endian. Each byte goes through unsigned char first, because a plain char
  // of 0x80 or more could be negative and would fill the upper bits with ones.
  auto u32 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(whole.body[at])) << 24 |
           static_cast<unsigned char>(whole.body[at + 1]) << 16 | static_cast<unsigned char>(whole.body[at + 2]) << 8 |
           static_cast<unsigned char>(whole.body[at + 3]);
  };
  // Offsets count from the type letters: 4 bytes of type, 4 of version and flags and two 4-byte
  // times put the time scale at 16 and the duration at 20. This holds for version 0 of the box,
  // with its 32-bit times. 5000 units at 1000 per second make 5 seconds.
  EXPECT_EQ(u32(mvhd + 16), 1000u) << "time scale";
  EXPECT_EQ(u32(mvhd + 20), 5000u) << "duration in milliseconds";

  // Both ends of a range are inclusive, so 0-9 is ten bytes.
  auto part = http.Get(path, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(0, 10));
  EXPECT_EQ(part.Header("Content-Range"), "bytes 0-9/" + std::to_string(whole.body.size()));
  // A range without a start counts from the end: -4 asks for the last four bytes.
  auto tail = http.Get(path, {{"Range", "bytes=-4"}});
  EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 4));
  // The last byte sits at size - 1, so a range starting at size is the first that cannot be met.
  // The refusal names the full size in place of a range.
  auto beyond = http.Get(path, {{"Range", "bytes=" + std::to_string(whole.body.size()) + "-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("Content-Range"), "bytes */" + std::to_string(whole.body.size()));
  // The refusal must also be in the double's record with its final status, since other tests read
  // it from there.
  EXPECT_EQ(immich.Requests("playAssetVideo").back().status, 416);

  EXPECT_EQ(http.Get("/api/assets/" + immich.AssetId("landscape") + "/video/playback").status, 400);
  EXPECT_EQ(http.Get("/api/assets/" + immich.AssetId("video-999") + "/original").content_type, "video/mp4");
}

// The width and height of the video track (tkhd, 16.16 fixed point).
std::pair<unsigned, unsigned> trackSize(const std::string& mp4) {
  auto at = mp4.find("tkhd");
  auto u32 = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(mp4[i])) << 24 |
           static_cast<unsigned char>(mp4[i + 1]) << 16 | static_cast<unsigned char>(mp4[i + 2]) << 8 |
           static_cast<unsigned char>(mp4[i + 3]);
  };
  // Counted from the type letters, the fields up to and including the 36-byte matrix take 80
  // bytes, then come width and height. The upper 16 bits hold the whole number: 160 is stored as
  // 10485760, and shifting right by 16 gives 160 again.
  return {u32(at + 80) >> 16, u32(at + 84) >> 16};
}

TEST_F(Media, AVideoHasItsAssetsShapeAndALivePhotosClipThePhotos) {
  // The bytes are taken from the double directly, without HTTP. The video is 16:9 at 160 by 90,
  // while the clip is 4:3 at 160 by 120.
  EXPECT_EQ(trackSize(immich.Media(immich.AssetId("video-5000"), "video").first), std::make_pair(160u, 90u));
  EXPECT_EQ(trackSize(immich.Media(immich.AssetId("live-motion"), "video").first), std::make_pair(160u, 120u));
}

TEST(MediaSizes, VideosGrowToTheAskedSizeAndStillStartAsMp4) {
  Options options;
  // 3 shifted left by 20 is 3 MiB, or 3145728 bytes, and the file must come out at exactly that
  // size.
  options.video_bytes = 3u << 20;
  ImmichDouble big(options);
  ASSERT_TRUE(big.Start());
  const std::string video = big.Media(big.AssetId("video-999"), "video").first;
  EXPECT_EQ(video.size(), 3u << 20);
  EXPECT_EQ(video.substr(4, 8), "ftypisom");
  EXPECT_NE(video.find("mdat"), std::string::npos);
}

TEST(MediaSizes, FullSizePreviewsAre1440PixelsOnTheLongSide) {
  MediaSpec portrait;
  portrait.width = 3000;
  portrait.height = 4000;
  portrait.label = "portrait";
  // The last argument asks for full-size previews. The long side of 4000 shrinks to 1440, a factor
  // of 0.36, which takes the width from 3000 to 1080.
  auto media = MediaFor(portrait, "image/jpeg", 0, true);
  ASSERT_TRUE(media) << media.error().message;
  Decoded d = Decode((*media)->preview);
  EXPECT_EQ(d.height, 1440);
  EXPECT_EQ(d.width, 1080);
}

}  // namespace
}  // namespace tavlo::doubles
