/*
 * Checks that embedded files hold the same bytes as the source tree and are found by their path
 * within it, singly or by prefix.
 */
#include "embed/embed.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string readSource(const std::string& rel) {
  // Binary mode leaves line endings alone, so the comparison is byte for byte.
  std::ifstream in(std::string(TAVLO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Embed, ServesTheSourceTreeBytesByPath) {
  for (const char* path : {"frontend/public/assets/css/tavlo.css", "frontend/public/assets/js/tavlo.js"}) {
    auto file = tavlo::embed::File(path);
    ASSERT_TRUE(file.has_value()) << path;
    EXPECT_EQ(std::string(*file), readSource(path)) << path;
  }
  EXPECT_FALSE(tavlo::embed::File("frontend/public/assets/missing.txt").has_value());
  EXPECT_FALSE(tavlo::embed::File("").has_value());
}

TEST(Embed, ListsByPrefix) {
  auto css = tavlo::embed::List("frontend/public/assets/css/");
  ASSERT_FALSE(css.empty());
  // Searching backwards from position 0 can match only at the start.
  for (auto p : css) EXPECT_EQ(p.rfind("frontend/public/assets/css/", 0), 0u);
}

}  // namespace
