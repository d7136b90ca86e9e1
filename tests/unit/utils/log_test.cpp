/*
 * Formats one log line per case and compares the value written after "path=" with the expected
 * text, so quoting, escapes and the bare form are all pinned down.
 */
#include "utils/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavlo::log {
namespace {

TEST(LogLine, ValuesFromOutsideCannotReachTheTerminalRaw) {
  struct Case {
    std::string value;
    std::string written;
  };
  for (const auto& c : std::vector<Case>{
           {"/\x1b[2J\x1b[31mred", R"("/\x1b[2J\x1b[31mred")"},
           {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
           {std::string("nul\0bel\x07", 8), R"("nul\x00bel\x07")"},
           {"del\x7f", R"("del\x7f")"},
           {"plain", "plain"},
           {"quote\"back\\", R"("quote\"back\\")"},
       }) {
    // path is the one field given, so its value is expected to run to the end of the line.
    const std::string line = Format(Level::Info, "request", {{"path", c.value}}, false);
    EXPECT_EQ(line.substr(line.find("path=") + 5), c.written) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavlo::log
