// Slide fragments through the real binary: each coding a browser accepts
// decodes to the markup the plain answer has.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <regex>
#include <string>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/library_edits.hpp"
#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip format.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what this round produced.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  // Input that is cut short ends the loop with an error code instead of Z_STREAM_END. The marker
  // text then fails the comparison with the plain markup.
  return rc == Z_STREAM_END ? out : "<not a complete gzip stream>";
}

std::string unzstd(const std::string& in) {
  // The output is allocated in one piece from the size in the frame header, so a frame without
  // that size is reported as a failure.
  unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "<not a zstd frame with its size>";
  std::string out(size, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  return ZSTD_isError(n) ? "<corrupt zstd frame>" : out.substr(0, n);
}

// What differs between two answers of the same slide: identifiers made anew
// for each answer, and the time stamps of signed requests with their signatures.
std::string withoutFreshIds(const std::string& html) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  // The markup holds its quotes escaped as &#34;, and the pattern has to match them in that form.
  // $1 puts the name back, so only the digits are replaced.
  static const std::regex stamp("(X-Timestamp&#34;: &#34;)[0-9]+");
  static const std::regex signature("[0-9a-f]{64}");
  std::string out = std::regex_replace(html, uuid, "<id>");
  out = std::regex_replace(out, stamp, "$1<time>");
  return std::regex_replace(out, signature, "<signature>");
}

TEST(Compression, EachCodingOfASlideDecodesToThePlainMarkup) {
  doubles::ImmichDouble immich;
  ASSERT_TRUE(immich.Start());
  // With a single asset in the album, every request shows the same slide and the bodies can be
  // compared.
  std::string album = AddAlbum(immich, {"landscape"});
  TavloProcess tavlo({.config = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" +
                                immich.Key("default") + "\"\nalbums:\n  - " + album + "\ntavlo:\n  prefetch: false\n"});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto slide = [&](const char* accept) {
    auto cli = tavlo.Client();
    // Otherwise the client would decode the body itself, and the test could not see the coding.
    cli.set_decompress(false);
    httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", "compression"}};
    // An empty text adds no Accept-Encoding here; that request gives the plain answer.
    if (*accept) headers.emplace("Accept-Encoding", accept);
    auto res = cli.Post("/asset/new", headers, httplib::Params{{"client_width", "1280"}, {"client_height", "800"}});
    EXPECT_TRUE(res) << accept;
    // A failed request gives an empty Response, so the status check that follows fails instead of
    // a null result being read.
    return res ? *res : httplib::Response{};
  };
  auto plain = slide("");
  ASSERT_EQ(plain.status, 200);
  // Makes sure the reference is a real slide with its image inline before the others are compared
  // with it.
  ASSERT_NE(plain.body.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_FALSE(plain.has_header("Content-Encoding"));
  struct Case {
    const char* accept;
    const char* encoding;
  };
  // zstd is expected when it is offered; without it gzip is, even though br is offered too.
  for (const auto& c : std::vector<Case>{{"gzip, deflate, br, zstd", "zstd"}, {"gzip, deflate, br", "gzip"}}) {
    auto res = slide(c.accept);
    ASSERT_EQ(res.status, 200) << c.accept;
    EXPECT_EQ(res.get_header_value("Content-Encoding"), c.encoding) << c.accept;
    EXPECT_EQ(res.get_header_value("Vary"), "Accept-Encoding") << c.accept;
    std::string decoded = std::string(c.encoding) == "zstd" ? unzstd(res.body) : gunzip(res.body);
    // Shows that the body really was compressed, beyond what the header says.
    EXPECT_LT(res.body.size(), decoded.size()) << c.accept;
    EXPECT_EQ(withoutFreshIds(decoded), withoutFreshIds(plain.body)) << c.accept;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

}  // namespace
}  // namespace tavlo::testing
