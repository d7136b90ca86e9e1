/*
 * Derives a colour from a text and draws a request identifier as a coloured terminal badge. The
 * text's code points are summed, and the sum drives three phase-shifted sine waves, one per
 * channel. ColorizeRequestID uses that colour as background, picks white or black text by contrast
 * ratio and leaves the escapes to StyleBadge. No state is kept.
 */
#include "utils/badge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "utils/log.hpp"

namespace tavlo::utils {
namespace {

// Sums code points of UTF-8 text; a malformed byte counts as its own value.
long long codePointSum(std::string_view s) {
  long long sum = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text is taken as one byte.
    // The size test also keeps the loop below inside the text.
    if (len <= 1 || i + static_cast<size_t>(len) > s.size()) {
      sum += c;
      ++i;
      continue;
    }
    // Keeps the payload bits of the leading byte. For C3 A9 that is 3, and the loop then makes 3 *
    // 64 + 41 = 233.
    long long cp = c & (0xff >> (len + 1));
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (cc & 0x3f);
    }
    if (!ok) {
      // Go counts an invalid sequence as U+FFFD, one byte at a time.
      sum += 0xfffd;
      // Moves on by one byte, not by len, because the next byte may start a valid character.
      ++i;
      continue;
    }
    sum += cp;
    i += len;
  }
  return sum;
}

// The sine is mapped from -1..1 to 0..256, and the clamp catches 256 itself. An empty text has the
// sum 0 and gives 235, 244 and 146 for the offsets 1, 2 and 3.
int channel(double s, int offset) {
  return std::clamp(static_cast<int>((std::sin(s + offset) + 1.0) * 128.0), 0, 255);
}

// Undoes the sRGB gamma curve, which is a straight line near black, so that the channels can be
// weighted and added.
double linear(uint8_t c) {
  double v = c / 255.0;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

StringColor StringToColor(std::string_view text) {
  double s = static_cast<double>(codePointSum(text));
  StringColor c;
  c.r = channel(s, 1);
  c.g = channel(s, 2);
  c.b = channel(s, 3);
  c.rgb = fmt::format("rgb({}, {}, {})", c.r, c.g, c.b);
  c.hex = fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  return c;
}

double calculateLuminance(RGB c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double calculateContrastRatio(RGB a, RGB b) {
  double la = calculateLuminance(a);
  double lb = calculateLuminance(b);
  // Lighter over darker, so the argument order does not matter; the 0.05 avoids dividing by zero.
  // White on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string StyleBadge(std::string_view text, RGB fg, RGB bg) {
  if (!log::ColorsEnabled()) return std::string(text);
  return fmt::format("\x1b[1;38;2;{};{};{};48;2;{};{};{}m {} \x1b[0m", fg.r, fg.g, fg.b, bg.r, bg.g, bg.b, text);
}

std::string ColorizeRequestID(std::string_view request_id) {
  StringColor c = StringToColor(request_id);
  RGB bg{static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
  const RGB white{255, 255, 255};
  const RGB black{0, 0, 0};
  RGB fg = calculateContrastRatio(white, bg) > calculateContrastRatio(black, bg) ? white : black;
  // Cut only after the colour was taken from the whole identifier. "a1b2c3" is shown as "B2C3";
  // four characters or fewer are shown whole.
  std::string shown(request_id.size() >= 5 ? request_id.substr(request_id.size() - 4) : request_id);
  for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return StyleBadge(shown, fg, bg);
}

}  // namespace tavlo::utils
