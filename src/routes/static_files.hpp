#pragma once
// The browser client's files, compiled into the program under
// frontend/public/assets: the tree under /assets by the rest of the path, and
// single files for the versioned bundle routes.
#include <string>
#include <string_view>

#include "server/http.hpp"

namespace tavlo::routes {

inline constexpr std::string_view kAssetRoot = "frontend/public/assets";

// The media type for a file name by its extension; unknown extensions are
// application/octet-stream.
std::string ContentTypeFor(std::string_view path);

// Serves one embedded file (a path below the repository root) whatever the
// request path; 404 when it is not embedded.
server::Handler EmbeddedFile(std::string path);

// Serves the embedded file below the asset root that the route's "*" names.
server::Handler EmbeddedAssets();

}  // namespace tavlo::routes
