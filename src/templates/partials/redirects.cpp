/*
 * Builds the panel of links to other views and passes the page's sign-in parameter on to each of
 * them. Redirects reads that parameter from the queries, sorts the configured items into groups
 * and writes them, then may leave a placeholder that loads the albums by a second request.
 * AlbumRedirectsFragment writes the albums group from items such as those of AlbumRedirectItem,
 * and reads the parameter anew from its own queries.
 */
#include "templates/partials/redirects.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/query.hpp"

namespace tavlo::partials {

namespace {

void RedirectList(html::Writer& w, const std::vector<config::RedirectItem>& items, const AuthParam& auth) {
  for (const config::RedirectItem& item : items) {
    std::string name = item.Name;
    // Both "/family" and "family" end up with the text "family" and the address "/family", to
    // which "?password=abc" is added if that parameter is present.
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    std::string href = "/" + name;
    if (auth.present) href += "?" + utils::QueryEscape(auth.key) + "=" + utils::QueryEscape(auth.value);
    w.tag("a").url("href", href).text(name);
  }
}

void AlbumRedirectList(html::Writer& w, const std::vector<config::RedirectItem>& items, const AuthParam& auth) {
  for (const config::RedirectItem& item : items) {
    // Album links already have a query, so the parameter must be merged into it; a second "?"
    // would not start a new one.
    std::string href = auth.present ? albumRedirectURL(item.URL, auth.key, auth.value) : item.URL;
    w.tag("a").url("href", href).text(item.Name);
  }
}

}  // namespace

AuthParam checkAuthParam(const utils::Values& queries) {
  // The order sets the priority: with both keys in the query, password wins. A key with an empty
  // value still counts as present.
  for (const char* key : {"password", "authsecret"}) {
    // The value stands before the key here, whereas albumRedirectURL takes the key first.
    if (queries.Has(key)) return AuthParam{true, queries.Get(key), key};
  }
  return {};
}

// Groups keep the order in which their categories first appear, and items keep their order within
// a group. Items A (X), B (none), C (X), D (Y) give the groups none: B, X: A and C, Y: D.
std::vector<RedirectGroup> groupRedirects(const std::vector<config::RedirectItem>& items) {
  RedirectGroup plain;
  std::vector<RedirectGroup> groups;
  for (const config::RedirectItem& item : items) {
    if (item.Category.empty()) {
      plain.Redirects.push_back(item);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RedirectGroup& g) { return g.Category == item.Category; });
    if (it == groups.end()) {
      groups.push_back(RedirectGroup{item.Category, {item}});
    } else {
      it->Redirects.push_back(item);
    }
  }
  // Items without a category go to the front, and only if there are some, so no empty group is
  // written. Their group keeps an empty category, by which Redirects knows to leave out the
  // heading.
  if (!plain.Redirects.empty()) groups.insert(groups.begin(), std::move(plain));
  return groups;
}

// Adds or replaces one query parameter while keeping the rest of the link. For "/?album=1#top"
// with password and abc, the path is "/", the query album=1 and the fragment "#top"; the result is
// "/?album=1&password=abc#top".
std::string albumRedirectURL(const std::string& link, const std::string& key, const std::string& value) {
  size_t hash = link.find('#');
  std::string fragment = hash == std::string::npos ? "" : link.substr(hash);
  // The fragment is cut off first, so a "?" inside it isn't taken for the query, and it is put
  // back after the new query. Without a "#" the base is the whole link.
  std::string base = link.substr(0, hash);
  size_t q = base.find('?');
  std::string path = base.substr(0, q);
  // A query that does not decode is left as it is.
  auto values = utils::ParseForm(q == std::string::npos ? std::string_view() : std::string_view(base).substr(q + 1));
  if (!values) return link;
  values->Set(key, value);
  return path + "?" + utils::EncodeQuery(*values) + fragment;
}

tavlo::Status Redirects(html::Writer& w, const config::Redirects& redirects, const utils::Values& queries) {
  AuthParam auth = checkAuthParam(queries);
  std::vector<RedirectGroup> groups = groupRedirects(redirects.Items);
  w.tag("div").id("redirects-container").children([&] {
    w.tag("div").cls({"redirects"}).children([&] {
      w.tag("div").cls({"redirects--shadow"}).children([&] {
        for (size_t i = 0; i < groups.size(); ++i) {
          const RedirectGroup& g = groups[i];
          if (g.Category.empty()) {
            w.tag("div").attr("tabindex", i).children([&] { RedirectList(w, g.Redirects, auth); });
          } else {
            w.tag("div").cls({"redirect-category"}).attr("tabindex", i).children([&] {
              w.tag("h3").cls({"category-title"}).text(g.Category);
              RedirectList(w, g.Redirects, auth);
            });
          }
          w.text(" ");
        }
        // With three groups the tabindexes are 0, 1 and 2, and the albums get 4. The queries
        // travel with the request so that the sign-in parameter can be found again when the albums
        // are written.
        if (redirects.ShowAlbums) {
          // The albums category gets the number of groups plus one as its
          // tabindex, which leaves one index free between it and the groups.
          w.tag("div")
              .cls({"redirect-category"})
              .attr("hx-get",
                    fmt::format("/redirects/albums?{}&tabindex={}", utils::EncodeQuery(queries), groups.size() + 1))
              .attr("hx-trigger", "load")
              .attr("hx-swap", "outerHTML")
              .end();
        }
      });
    });
  });
  return w.status();
}

config::RedirectItem AlbumRedirectItem(const std::string& album_id, const std::string& album_name) {
  config::RedirectItem item;
  item.Name = album_name;
  // Escaping keeps an id with characters such as "&" from splitting the query.
  item.URL = "/?album=" + utils::QueryEscape(album_id);
  return item;
}

// The tabindex comes from the caller, so the group can take the place that the page kept for it.
// With no albums, the heading is still written.
tavlo::Status AlbumRedirectsFragment(html::Writer& w, const utils::Values& queries, int tabindex,
                                     const std::vector<config::RedirectItem>& albums) {
  AuthParam auth = checkAuthParam(queries);
  w.tag("div").cls({"redirect-category"}).attr("tabindex", tabindex).children([&] {
    w.tag("h3").cls({"category-title"}).text("Albums");
    AlbumRedirectList(w, albums, auth);
  });
  return w.status();
}

}  // namespace tavlo::partials
