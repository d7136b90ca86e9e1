#pragma once
// The release check of the about page: the latest published release of this
// program and of Immich, from a GitHub-compatible releases API, kept in the
// shared cache for five minutes.
//
// Where the releases live is a deployment setting, read from the environment
// at start:
//   TAVLO_RELEASES_API_URL   the API's base address (default https://api.github.com)
//   TAVLO_RELEASES_WEB_URL   the web site's base address (default https://github.com)
//   TAVLO_RELEASE_REPOSITORY owner/name of this program's releases (default tavlo-app/tavlo)
#include <string>
#include <string_view>

#include "templates/views/about.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {

struct ReleaseSettings {
  std::string api_url = "https://api.github.com";
  std::string web_url = "https://github.com";
  std::string owner = "tavlo-app";
  std::string repository = "tavlo";

  // The defaults, replaced by the variables that are set and usable; a
  // repository without one "/" between two names keeps the default.
  static ReleaseSettings FromEnvironment(const utils::EnvLookup& getenv = nullptr);
};

// The part of the releases API's answer that is read.
struct GitHubRelease {
  std::string TagName;  // JSON "tag_name"
};

// The release check for an owner and repository; the owner and repository
// "tavlo" stand for this program's own, "immich" for immich-app/immich. A
// failure (network, time-out, an answer that does not read, a status other
// than 200) is logged and gives no tag and the latest-release page. The link
// is the tag's page when just asked, else the latest-release page.
views::Release getLatestRelease(const ReleaseSettings& settings, std::string_view owner, std::string_view repository);

}  // namespace tavlo::routes
