// Asset links, their QR codes and the request signature.
#include <glib.h>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>

#include "templates/partials/asset_link.hpp"
#include "utils/crypto.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"

namespace tavlo::partials {
namespace {

TEST(ImmichAssetUrl, PicksTheOriginAndKeepsOnlySchemeAndHost) {
  struct Case {
    std::string server, external, id;
    bool open_in_app, demo;
    std::string link;
  };
  // The demo origin outranks the app link, which outranks the external address, and the server
  // comes last. User, path, query and fragment are dropped. An empty id gives /photos without a
  // trailing slash, a server without a scheme leaves a relative link, and the malformed escape %zz
  // gives "#".
  for (const Case& c : std::vector<Case>{
           {"http://immich:2283", "", "a1", true, true, std::string(kDemoServerOrigin) + "/photos/a1"},
           {"http://immich:2283", "https://photos.example", "a1", true, false, std::string(kAppLinkOrigin) + "/photos/a1"},
           {"http://immich:2283", "https://photos.example", "a1", false, false, "https://photos.example/photos/a1"},
           {"http://user@immich:2283/prefix/api?x=1#f", "", "a1", false, false, "http://immich:2283/photos/a1"},
           {"http://immich:2283", "", "", false, false, "http://immich:2283/photos"},
           {"immich", "", "a1", false, false, "photos/a1"},
           {"http://imm%zzich", "", "a1", false, false, "#"},
       }) {
    EXPECT_EQ(ImmichAssetUrl(c.server, c.external, c.id, c.open_in_app, c.demo), c.link) << c.server;
  }
}

TEST(CreateQrCode, GivesA128PixelPngOrNothing) {
  std::string url = CreateQrCode("http://immich:2283/photos/a1");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
  gsize len = 0;
  guchar* bytes = g_base64_decode(url.substr(prefix.size()).c_str(), &len);
  // PNG data contains zero bytes, so the string is built with its explicit length. It copies the
  // bytes, which can then be freed.
  auto decoded = utils::BytesToImage(std::string(reinterpret_cast<char*>(bytes), len), false);
  g_free(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->image.Width(), 128);
  EXPECT_EQ(decoded->image.Height(), 128);
  EXPECT_EQ(decoded->mime, "image/png");
  // Black modules on white within a white quiet zone of four modules: the
  // centre of every module shows the code of the link, and nothing is grey.
  const auto& qr = decoded->image;
  // Encodes the same link again as the reference. Version 0 lets the library pick the smallest
  // size that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit("http://immich:2283/photos/a1", 0, QR_ECLEVEL_L), &QRcode_free);
  ASSERT_TRUE(code);
  // The 28 characters of the link fit a code 25 modules wide, so a module measures 128 / 33, about
  // 3.9 pixels. Adding 4.5 below skips the quiet zone and aims at the centre: module 0 is sampled
  // at pixel 17.
  const double module = 128.0 / (code->width + 8);
  for (int my = -4; my < code->width + 4; ++my) {
    for (int mx = -4; mx < code->width + 4; ++mx) {
      const bool inside = my >= 0 && mx >= 0 && my < code->width && mx < code->width;
      // The lowest bit of a module byte is its colour. Testing inside first keeps the quiet zone
      // from reading beyond the data.
      const bool black = inside && (code->data[my * code->width + mx] & 1);
      const auto c = qr.PixelAt(static_cast<int>((mx + 4.5) * module), static_cast<int>((my + 4.5) * module));
      ASSERT_EQ(c.r, black ? 0 : 255) << "module " << mx << "," << my;
    }
  }
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const auto c = qr.PixelAt(x, y);
      ASSERT_TRUE(c.r == 0 || c.r == 255) << x << "," << y << ": " << int(c.r);
    }
  }

  log::Capture capture;
  // Both failures give an empty string and an error in the log, so a caller can tell from the
  // result that there is no picture.
  EXPECT_EQ(CreateQrCode(""), "");
  EXPECT_TRUE(capture.Has(log::Level::Error, "QR code generation failed: empty link provided"));
  EXPECT_EQ(CreateQrCode("http://bad%zz"), "");
  EXPECT_TRUE(capture.Has(log::Level::Error, "QR code generation failed: invalid URL"));
}

TEST(WebhookSignature, SignsTheDecimalTime) {
  // The number is signed as its decimal text, so a header with the same digits yields the same
  // signature.
  EXPECT_EQ(WebhookSignature("secret", 1700000000), utils::CalculateSignature("secret", "1700000000"));
}

}  // namespace
}  // namespace tavlo::partials
