/*
 * Asks a GitHub-compatible API for a repository's latest release and turns the answer into a tag
 * with a link. The settings built from the environment supply both base addresses, from which the
 * API URL and the page links are made. The API URL is also the cache key, so a cached release is
 * returned before any HTTP request is made. Only an answer that was fetched and read successfully
 * is cached; after a failure the next call asks again.
 */
#include "routes/releases.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cache/cache.hpp"
#include "utils/http_client.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"

namespace tavlo::routes {
namespace {

constexpr auto kReleaseTimeout = std::chrono::seconds(10);

std::string trimSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Keys are compared in lower case, so "Tag_Name" is accepted too. An absent or null tag_name is no
// error and leaves TagName empty; a number or another non-text value fails.
Result<GitHubRelease> readRelease(const std::string& body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("reading release: ") + e.what());
  }
  if (!j.is_object()) return Fail("reading release: expected a JSON object");
  GitHubRelease r;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (utils::ToLower(it.key()) != "tag_name") continue;
    if (it->is_string()) {
      r.TagName = it->get<std::string>();
    } else if (!it->is_null()) {
      return Fail("reading release: tag_name is not a text");
    }
  }
  return r;
}

}  // namespace

ReleaseSettings ReleaseSettings::FromEnvironment(const utils::EnvLookup& getenv) {
  // An unset variable and one holding only blanks both come out as an empty text, so either keeps
  // the default.
  auto get = [&](const char* name) -> std::string {
    const char* v = getenv ? getenv(name) : std::getenv(name);
    return v ? std::string(utils::TrimSpace(v)) : std::string();
  };
  ReleaseSettings s;
  if (auto v = trimSlash(get("TAVLO_RELEASES_API_URL")); !v.empty()) s.api_url = v;
  if (auto v = trimSlash(get("TAVLO_RELEASES_WEB_URL")); !v.empty()) s.web_url = v;
  std::string repo = get("TAVLO_RELEASE_REPOSITORY");
  auto slash = repo.find('/');
  // Needs exactly one slash with text on both sides. For "a/b" the slash is at 1 and 2 < 3 holds;
  // "a/" fails as 2 < 2, "/b" because the slash is at 0, and "a/b/c" at its second slash. Owner
  // and name change together or not at all.
  if (slash != std::string::npos && slash > 0 && slash + 1 < repo.size() && repo.find('/', slash + 1) == std::string::npos) {
    s.owner = repo.substr(0, slash);
    s.repository = repo.substr(slash + 1);
  } else if (!repo.empty()) {
    log::Warn("Ignoring release repository, expected owner/name", {{"TAVLO_RELEASE_REPOSITORY", repo}});
  }
  return s;
}

views::Release getLatestRelease(const ReleaseSettings& settings, std::string_view owner, std::string_view repository) {
  std::string o(owner), r(repository);
  if (owner == "tavlo" && repository == "tavlo") {
    o = settings.owner;
    r = settings.repository;
  } else if (owner == "immich" && repository == "immich") {
    o = "immich-app";
    r = "immich";
  }
  // Escaped as query text escapes: names and tags can neither add path
  // segments nor end the path.
  std::string repo_path = "/" + utils::QueryEscape(o) + "/" + utils::QueryEscape(r);
  std::string api = settings.api_url + "/repos" + repo_path + "/releases/latest";
  std::string latest_page = settings.web_url + repo_path + "/releases/latest";

  // A cached value of another type counts as a miss: it is logged and the request below is made.
  if (cache::Value hit = cache::Get(api)) {
    if (auto release = hit.As<GitHubRelease>()) {
      log::Debug("Github release cache hit", {{"url", api}});
      return {release->TagName, latest_page};
    }
    log::Debug("Github release cache data type assertion failed", {{"url", api}});
  }

  utils::HttpClientOptions options;
  options.timeout = kReleaseTimeout;
  utils::HttpClient client(options);
  auto answer = client.Get(api, {{"Accept", "application/vnd.github+json"}});
  if (!answer) {
    log::Error(answer.error().message);
    return {"", latest_page};
  }
  if (answer->status != 200) {
    log::Error(fmt::format("GitHub API returned status code {} for {}", answer->status, api));
    return {"", latest_page};
  }
  auto release = readRelease(answer->body);
  if (!release) {
    log::Error(release.error().message);
    return {"", latest_page};
  }
  // Both durations 0: the cache's five-minute floor, whatever the cache setting.
  cache::Set(api, cache::Value::Of(*release), 0, 0);
  return {release->TagName, settings.web_url + repo_path + "/releases/tag/" + utils::QueryEscape(release->TagName)};
}

}  // namespace tavlo::routes
