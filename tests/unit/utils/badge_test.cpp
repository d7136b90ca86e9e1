/*
 * Checks how a text is turned into a stable colour, how contrast between two colours is measured,
 * and how a request id becomes a short badge using both. Colouring is a global switch of the log
 * module, so the badge tests hold a guard that leaves it off when they end. Expected colours are
 * fixed numbers: changing the derivation changes the badge of every id.
 */
#include "utils/badge.hpp"

#include <gtest/gtest.h>

#include "utils/log.hpp"

namespace {

using namespace tavlo::utils;

struct ColorsOff {
  // Sets the switch to off at both ends and doesn't remember an earlier value. As the destructor
  // does it too, a test that turns colours on can't leak them into the next one, even when an
  // assertion ends it early.
  ColorsOff() { tavlo::log::SetColorsEnabled(false); }
  ~ColorsOff() { tavlo::log::SetColorsEnabled(false); }
};

TEST(StringToColor, DerivesChannelsFromCodePoints) {
  struct Case { const char* text; int r, g, b; const char* rgb; const char* hex; };
  for (const auto& c : std::vector<Case>{
         {"a", 54, 0, 63, "rgb(54, 0, 63)", "#36003F"},
         {"abcd", 32, 148, 245, "rgb(32, 148, 245)", "#2094F5"},
         {"\xc3\xa9\xe2\x82\xac", 193, 71, 0, "rgb(193, 71, 0)", "#C14700"},  // code points, not bytes
       }) {
    StringColor got = StringToColor(c.text);
    EXPECT_EQ(got.r, c.r) << c.text;
    EXPECT_EQ(got.g, c.g) << c.text;
    EXPECT_EQ(got.b, c.b) << c.text;
    EXPECT_EQ(got.rgb, c.rgb);
    EXPECT_EQ(got.hex, c.hex);
  }
}

TEST(Contrast, RatioOfBlackAndWhiteIsTwentyOne) {
  // The lighter colour goes on top whatever the argument order: (1 + 0.05) / (0 + 0.05) = 21.
  // Equal colours give 1, the lowest possible ratio.
  EXPECT_NEAR(calculateContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(calculateContrastRatio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
  EXPECT_NEAR(calculateContrastRatio({10, 20, 30}, {10, 20, 30}), 1.0, 1e-9);
  EXPECT_NEAR(calculateLuminance({255, 255, 255}), 1.0, 1e-9);
}

TEST(RequestBadge, ShowsTheLastFourCharactersUpperCased) {
  ColorsOff off;
  struct Case { const char* id; const char* shown; };
  for (const auto& c : std::vector<Case>{
         {"abcd", "ABCD"}, {"ab", "AB"}, {"", ""}, {"abcde", "BCDE"}, {"0123456789abcdefwxyz", "WXYZ"}}) {
    EXPECT_EQ(ColorizeRequestID(c.id), c.shown) << c.id;
  }
}

TEST(RequestBadge, ColouredFormPicksReadableTextAndIsStable) {
  ColorsOff restore;
  tavlo::log::SetColorsEnabled(true);
  // "abcd" is a light blue: black text; "a" is a dark purple: white text.
  EXPECT_EQ(ColorizeRequestID("abcd"), "\x1b[1;38;2;0;0;0;48;2;32;148;245m ABCD \x1b[0m");
  // In the escape sequence 1 is bold, 38;2 starts the text colour and 48;2 the background. The
  // background 54, 0, 63 is the colour derived from "a" above.
  EXPECT_EQ(ColorizeRequestID("a"), "\x1b[1;38;2;255;255;255;48;2;54;0;63m A \x1b[0m");
  EXPECT_EQ(ColorizeRequestID("request-123"), ColorizeRequestID("request-123"));
}

}  // namespace
