/*
 * These tests run the release lookup against a local HTTP double that counts the requests for each
 * repository, and check the tag, the link and the log lines that come out. Answers live in a cache
 * shared by the whole process, so the lookup tests flush it before they start; otherwise an
 * earlier answer could hide a request.
 */
#include "routes/releases.hpp"

#include <gtest/gtest.h>

#include <map>

#include "cache/cache.hpp"
#include "integration/releases_double.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::ReleasesDouble;

// The API and web addresses differ on purpose, so an expected link shows that it was built from
// the web address.
ReleaseSettings settingsFor(const ReleasesDouble& api) {
  ReleaseSettings s;
  s.api_url = api.BaseURL();
  s.web_url = "https://releases.example";
  s.owner = "tavlo-app";
  s.repository = "tavlo";
  return s;
}

TEST(ReleaseSettings, EnvironmentReplacesTheDefaults) {
  std::map<std::string, std::string> env = {{"TAVLO_RELEASES_API_URL", "http://127.0.0.1:9/"},
                                            {"TAVLO_RELEASE_REPOSITORY", "someone/frame"}};
  // Behaves like getenv, with null for an unset name. It captures the map by reference, so the
  // values set in the loop below are seen.
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  auto s = ReleaseSettings::FromEnvironment(lookup);
  // The trailing slash is cut, so that paths can be appended with a slash of their own.
  EXPECT_EQ(s.api_url, "http://127.0.0.1:9");
  EXPECT_EQ(s.web_url, "https://github.com");
  EXPECT_EQ(s.owner, "someone");
  EXPECT_EQ(s.repository, "frame");

  // None of these is exactly two non-empty parts. The value is dropped whole: "/b" does not keep b
  // as the repository.
  for (const char* bad : {"justone", "a/b/c", "/b", "a/"}) {
    env["TAVLO_RELEASE_REPOSITORY"] = bad;
    auto d = ReleaseSettings::FromEnvironment(lookup);
    EXPECT_EQ(d.owner + "/" + d.repository, "tavlo-app/tavlo") << bad;
  }
}

TEST(GetLatestRelease, AsksOnceInFiveMinutesAndLinksTheTagThenTheLatestPage) {
  cache::Flush();
  ReleasesDouble api;
  api.SetTag("tavlo-app/tavlo", "1.2.3");
  api.SetTag("immich-app/immich", "v3.4.0");
  auto s = settingsFor(api);

  auto first = getLatestRelease(s, "tavlo", "tavlo");
  EXPECT_EQ(first.Tag, "1.2.3");
  EXPECT_EQ(first.Link, "https://releases.example/tavlo-app/tavlo/releases/tag/1.2.3");
  // The second answer comes from the cache: same tag, but a link to the latest page, and the
  // request count stays at 1.
  auto again = getLatestRelease(s, "tavlo", "tavlo");
  EXPECT_EQ(again.Tag, "1.2.3");
  EXPECT_EQ(again.Link, "https://releases.example/tavlo-app/tavlo/releases/latest");
  EXPECT_EQ(api.Asked("tavlo-app/tavlo"), 1);

  // This lookup has its own cache entry and asks for immich-app/immich, although the settings name
  // another repository.
  auto immich = getLatestRelease(s, "immich", "immich");
  EXPECT_EQ(immich.Tag, "v3.4.0");
  EXPECT_EQ(api.Asked("immich-app/immich"), 1);

  cache::Flush();
  getLatestRelease(s, "tavlo", "tavlo");
  EXPECT_EQ(api.Asked("tavlo-app/tavlo"), 2);
  cache::Flush();
}

TEST(GetLatestRelease, FailuresGiveNoTagAndTheLatestPage) {
  struct Case {
    const char* name;
    int status;
    const char* raw;
    const char* logged;  // part of the error line
  };
  for (const auto& c : std::vector<Case>{
           {"refused", 403, "", "GitHub API returned status code 403 for "},
           {"not JSON", 200, "<html>rate limited</html>", "reading release"},
           {"not an object", 200, "[1,2]", "reading release"},
       }) {
    cache::Flush();
    ReleasesDouble api;
    // A tag is set even here, so the empty one below comes from the failure and not from an
    // unknown repository.
    api.SetTag("tavlo-app/tavlo", "1.2.3");
    api.SetStatus(c.status);
    api.SetRawBody(c.raw);
    auto s = settingsFor(api);
    log::Capture logs;
    auto got = getLatestRelease(s, "tavlo", "tavlo");
    EXPECT_EQ(got.Tag, "") << c.name;
    EXPECT_EQ(got.Link, "https://releases.example/tavlo-app/tavlo/releases/latest") << c.name;
    EXPECT_TRUE(logs.Contains(c.logged)) << c.name;
    if (c.status != 200) {
      // The full line holds the double's address, which is known only at run time, so the table
      // carries just its beginning.
      EXPECT_TRUE(logs.Has(log::Level::Error, "GitHub API returned status code 403 for " + s.api_url +
                                                  "/repos/tavlo-app/tavlo/releases/latest"));
    }
    // A failure is not kept: the next visit asks again.
    getLatestRelease(s, "tavlo", "tavlo");
    // The double is new in each pass, so its count starts at zero and 2 means both calls reached
    // it.
    EXPECT_EQ(api.Asked("tavlo-app/tavlo"), 2) << c.name;
  }
  cache::Flush();
}

TEST(GetLatestRelease, AnUnreachableAPIIsLogged) {
  cache::Flush();
  ReleaseSettings s;
  {
    ReleasesDouble gone;
    // The double is gone once this block ends, which leaves an address where nothing answers.
    s.api_url = gone.BaseURL();
  }
  log::Capture logs;
  auto got = getLatestRelease(s, "tavlo", "tavlo");
  EXPECT_EQ(got.Tag, "");
  EXPECT_EQ(got.Link, "https://github.com/tavlo-app/tavlo/releases/latest");
  bool error = false;
  // Any entry at error level will do, since the wording of a connection failure can vary.
  for (const auto& e : logs.Entries()) error = error || e.level == log::Level::Error;
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace tavlo::routes
