/*
 * Builds links to an asset, draws a link as a QR code image and signs time stamps for webhook
 * requests. ParseURL serves both link functions: ImmichAssetUrl takes scheme and host from its
 * result, while CreateQrCode uses it just to refuse a link that does not parse. Failures are
 * logged here and reach the caller as a plain value, "#" or an empty string. Nothing is kept
 * between calls.
 */
#include "templates/partials/asset_link.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "utils/crypto.hpp"
#include "utils/error.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {

namespace {

struct ParsedURL {
  std::string scheme;
  std::string host;  // with the port
};

bool IsHex(char c) { return utils::HexDigitValue(c) >= 0; }

// Reads an absolute or relative URL far enough to take its scheme and host.
// Refused: a broken percent escape, blanks, control characters and markup
// characters in the host, and a scheme that does not start with a letter.
Result<ParsedURL> ParseURL(std::string_view url) {
  // The whole input is checked before it is split, so path and query count too. An escape needs
  // two characters after the percent sign: in "a%4" i is 1 and the size 3, so 1 + 2 >= 3 refuses
  // it before url[i + 2] is read.
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f) return Fail("invalid control character in URL");
    if (c == '%' && (i + 2 >= url.size() || !IsHex(url[i + 1]) || !IsHex(url[i + 2]))) {
      return Fail("invalid URL escape \"" + std::string(url.substr(i, 3)) + "\"");
    }
  }
  ParsedURL out;
  std::string_view rest = url;
  size_t colon = rest.find(':');
  size_t stop = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return Fail("missing protocol scheme");
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      out.scheme = utils::ToLower(scheme);
      rest.remove_prefix(colon + 1);
    } else if (std::isalpha(static_cast<unsigned char>(scheme[0]))) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information ends at the last at sign and is dropped, the port stays: "user@host:80"
    // gives "host:80".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    for (char c : authority) {
      if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' || c == '{' || c == '}' ||
          c == '|' || c == '^' || c == '`') {
        return Fail("invalid character \"" + std::string(1, c) + "\" in host name");
      }
    }
    out.host = std::string(authority);
  }
  return out;
}

// Escapes what a path segment may not hold; the identifier stays one segment.
std::string EscapeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Dots stay as they are inside a longer name such as "a.b", but a segment of nothing but dots
  // has each one escaped: ".." becomes "%2E%2E".
  bool only_dots = !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !only_dots) || c == '!' ||
                c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
                c == ';' || c == '=' || c == ':' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      // The byte is unsigned, so the shift yields 0 to 15. A slash, 0x2F, picks kHex[2] and
      // kHex[15] and becomes "%2F".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string ImmichAssetUrl(std::string_view server_url, std::string_view external_url, std::string_view asset_id,
                           bool open_in_app, bool demo_mode) {
  std::string_view origin = server_url;
  if (demo_mode) {
    origin = kDemoServerOrigin;
  } else if (open_in_app) {
    origin = kAppLinkOrigin;
  } else if (!external_url.empty()) {
    origin = external_url;
  }
  auto parsed = ParseURL(origin);
  if (!parsed) {
    log::Warn("Failed to parse base URL", {{"error", parsed.error().message}});
    return "#";
  }
  std::string path = "photos";
  // An empty identifier gives the link to the photos page itself, without a trailing slash.
  if (!asset_id.empty()) path += "/" + EscapeSegment(asset_id);
  std::string out;
  if (!parsed->scheme.empty()) out += parsed->scheme + ":";
  // A host without a scheme gives a link that takes the page's scheme, "//host/photos/id". With
  // neither, the relative path "photos/id" is left.
  if (!parsed->host.empty() || !parsed->scheme.empty()) out += "//" + parsed->host + "/";
  return out + path;
}

std::string CreateQrCode(std::string_view link) {
  if (link.empty()) {
    log::Error("QR code generation failed: empty link provided");
    return "";
  }
  if (auto parsed = ParseURL(link); !parsed) {
    log::Error("QR code generation failed: invalid URL", {{"link", link}, {"err", parsed.error().message}});
    return "";
  }
  // The copy supplies the terminating NUL that the C function reads up to; a string_view need not
  // have one.
  std::string text(link);
  // Version 0 lets the library choose the smallest symbol that fits. The deleter frees the code on
  // each return below.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
  if (!code) {
    log::Error("QR code generation failed", {{"link", link}, {"err", "the link does not fit into a QR code"}});
    return "";
  }
  // One byte per module with a quiet zone of four modules, black on white,
  // scaled to 128 x 128 without smoothing so that the modules stay sharp.
  constexpr int kQuiet = 4;
  constexpr int kSize = 128;
  const int modules = code->width + 2 * kQuiet;
  std::vector<unsigned char> pixels(static_cast<size_t>(modules) * modules, 255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of a library byte is the colour, 1 for black; the others describe the
      // module's role and must be masked off.
      if (code->data[y * code->width + x] & 1) pixels[(y + kQuiet) * modules + (x + kQuiet)] = 0;
    }
  }
  // Nearest neighbour: module m covers the pixels whose centres fall in it.
  std::vector<unsigned char> scaled(static_cast<size_t>(kSize) * kSize);
  for (int y = 0; y < kSize; ++y) {
    // Integer form of the pixel centre times the module count. With 33 modules, y = 3 gives 231 /
    // 256 = 0 and y = 4 gives 297 / 256 = 1, so module 0 covers rows 0 to 3; y = 127 gives 32, the
    // last module.
    const int my = std::min(modules - 1, (2 * y + 1) * modules / (2 * kSize));
    for (int x = 0; x < kSize; ++x) {
      const int mx = std::min(modules - 1, (2 * x + 1) * modules / (2 * kSize));
      scaled[static_cast<size_t>(y) * kSize + x] = pixels[static_cast<size_t>(my) * modules + mx];
    }
  }
  auto png = utils::GreyPng(scaled.data(), kSize, kSize);
  if (!png) {
    log::Error("QR code generation failed", {{"link", link}, {"err", png.error().message}});
    return "";
  }
  auto url = utils::BytesToBase64(*png);
  if (!url) {
    log::Error("QR code base64 encoding failed", {{"link", link}, {"err", url.error().message}});
    return "";
  }
  return *url;
}

// The caller must send the very number it passes here, since the signature covers its decimal text
// and nothing else of the request.
std::string WebhookSignature(std::string_view secret, int64_t unix_seconds) {
  return utils::CalculateSignature(secret, std::to_string(unix_seconds));
}

}  // namespace tavlo::partials
