#pragma once
// The coloured request badge that starts request log lines.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::utils {

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

struct StringColor {
  std::string rgb;  // "rgb(12, 34, 56)"
  std::string hex;  // "#0C2238"
  int r = 0, g = 0, b = 0;
};

// A colour derived from the text's code points: the same text always gets the same colour.
StringColor StringToColor(std::string_view text);

// Relative luminance and contrast ratio as used for readable text colours.
double calculateLuminance(RGB c);
double calculateContrastRatio(RGB a, RGB b);

// Bold text in the colour fg on the background bg with one blank column each
// side, as terminal escapes; just the text when log colours are off.
std::string StyleBadge(std::string_view text, RGB fg, RGB bg);

// The request identifier's badge: its last four characters upper-cased on a
// colour derived from the whole identifier, in black or white by contrast.
std::string ColorizeRequestID(std::string_view request_id);

}  // namespace tavlo::utils
