#pragma once
// The redirects panel of the slideshow page: the configured redirect links
// grouped by category, and the albums category that the page fetches from
// /redirects/albums once it has loaded.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

struct RedirectGroup {
  std::string Category;  // empty for the uncategorised group
  std::vector<config::RedirectItem> Redirects;
};

// The access password the page was opened with ("password", else "authsecret"),
// which every link carries on so that the linked page passes the check too.
struct AuthParam {
  bool present = false;
  std::string value;
  std::string key;
};
AuthParam checkAuthParam(const utils::Values& queries);

// The uncategorised group first (when it has items), then the categories in
// the order they first appear; items keep the configuration order.
std::vector<RedirectGroup> groupRedirects(const std::vector<config::RedirectItem>& items);

// The link with the key set to the one value, its query re-encoded with the
// keys sorted; a link whose query does not read is returned unchanged.
std::string albumRedirectURL(const std::string& link, const std::string& key, const std::string& value);

// <div id="redirects-container">: the groups and, with show_albums, the
// placeholder that loads the albums category.
tavlo::Status Redirects(html::Writer& w, const config::Redirects& redirects, const utils::Values& queries);

// One album of the photo server as the albums category lists it: Name is the
// album name, URL "/?album=<id>".
config::RedirectItem AlbumRedirectItem(const std::string& album_id, const std::string& album_name);

// <div class="redirect-category" tabindex="N"> headed "Albums", one link per album.
tavlo::Status AlbumRedirectsFragment(html::Writer& w, const utils::Values& queries, int tabindex,
                                     const std::vector<config::RedirectItem>& albums);

}  // namespace tavlo::partials
