/*
 * Checks the set of source names and the server badge with colours on and off.
 */
#include "tavlo/tavlo.hpp"

#include <gtest/gtest.h>

#include "utils/log.hpp"

namespace {

TEST(Source, KnowsTheNineKinds) {
  EXPECT_EQ(tavlo::AllSources.size(), 9u);
  for (auto s : tavlo::AllSources) EXPECT_TRUE(tavlo::IsSource(s)) << s;
  // Near misses: case counts, and so does a trailing blank.
  for (auto s : {"", "album", "RANDOM ", "PEOPLE"}) EXPECT_FALSE(tavlo::IsSource(s)) << s;
}

TEST(ServerBadge, BoldBlackOnTealOrPlain) {
  tavlo::log::SetColorsEnabled(true);
  EXPECT_EQ(tavlo::ServerBadge(), "\x1b[1;38;2;0;0;0;48;2;30;210;187m TAVLO \x1b[0m");
  tavlo::log::SetColorsEnabled(false);
  EXPECT_EQ(tavlo::ServerBadge(), "TAVLO");
}

}  // namespace
