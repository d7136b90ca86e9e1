#pragma once
// The about page: side by side, the version and state of this server and of
// the photo server, each with its latest published release. The handler does
// the release check and asks the photo server; the page shows what it got.
#include <string>
#include <string_view>

#include "common/view_data.hpp"
#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::views {

// The latest release as the release check reported it: its tag (empty when
// the check failed) and the page to link.
struct Release {
  std::string Tag;
  std::string Link;
};

struct AboutData {
  Release TavloRelease;
  Release ImmichRelease;
  std::string ImmichVersion;  // empty when the photo server could not be asked
  bool ImmichOnline = false;
};

tavlo::Status About(html::Writer& w, const common::ViewData& view, const AboutData& data);

// One section: "tavlo" or "immich".
tavlo::Status Stats(html::Writer& w, std::string_view key, std::string_view version, bool online,
                    const Release& release, const config::Config& cfg);

// The box that shows the section's logo as its background.
html::StyleClass background(std::string_view key);

// "v1.2.3" for "1.2.3", a "v..." text unchanged, the translated "unknown" when empty.
std::string displayVersion(std::string_view version);

}  // namespace tavlo::views
