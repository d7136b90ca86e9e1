/*
 * Loads small YAML texts with schema validation off and checks what the loader corrects, drops or
 * reports. The loads go through loadLoose, which adds an API key and, where missing, a server
 * address. They run inside a log capture, since many corrections show both in the resulting value
 * and in a warning. The raw filter test also sets a validator outside the configuration and takes
 * it back at its end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"
#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

using testing::LoadText;
using testing::ScopedEnv;
using testing::TempDir;

// An empty list gives empty text, and so do leading empty entries, as the bar goes in only once s
// holds something: an empty entry followed by a joins to just a.
std::string join(const Texts& l) {
  std::string s;
  for (const auto& e : l) s += (s.empty() ? "" : "|") + e;
  return s;
}

// The schema would refuse most of these inputs; the corrections matter where the
// validation level lets them through.
// Rows indented by two blanks continue the tavlo section.
Result<Config> loadLoose(const std::string& extra, const TempDir& dir) {
  // Adds an address unless the row brings its own, so that immich_url isn't written twice. The
  // extra text comes last, right under the tavlo section: unindented rows close that section and
  // start at the top level.
  std::string url = extra.find("immich_url:") == std::string::npos ? "immich_url: http://immich.local\n" : "";
  return LoadText(url + "immich_api_key: key-1\ntavlo:\n  config_validation_level: off\n" + extra, dir);
}

TEST(Checks, CorrectionsWithTheirWarnings) {
  struct Case {
    std::string yaml;
    std::function<std::string(const Config&)> get;
    std::string want;
    std::string warning;  // empty: no warning expected from this row
  };
  auto url = [](const Config& c) { return c.ImmichURL; };
  auto order = [](const Config& c) { return c.AlbumOrder; };
  // Formatted with fmt because std::to_string would print a floating-point rating with six
  // decimals, not as -1.
  auto rating = [](const Config& c) { return fmt::format("{}", c.Rating); };
  // Zero is kept as it is, while 5 and -3 both rise to 10.
  auto rotation = [](const Config& c) { return std::to_string(c.Weather.RotationInterval); };
  auto fetched = [](const Config& c) { return std::to_string(c.Tavlo.FetchedAssetsSize); };
  auto opacity = [](const Config& c) { return std::to_string(c.BurnInOpacity); };
  auto duration = [](const Config& c) { return std::to_string(c.BurnInDuration); };
  // Two limits with their own warnings: -5 turns it off at 0, and a huge value comes down to
  // 10080.
  auto interval = [](const Config& c) { return std::to_string(c.BurnInInterval); };
  auto newest = [](const Config& c) { return std::to_string(c.FilterNewest); };
  // All four values in one text show which were touched. With offline mode on, bad ones become
  // 100, 1GB, 1 and 72; with it off, even -1 assets stay.
  auto offline = [](const Config& c) {
    return fmt::format("{} {} {} {}", c.OfflineMode.NumberOfAssets, c.OfflineMode.MaxSize,
                       c.OfflineMode.ParallelDownloads, c.OfflineMode.ExpirationHours);
  };
  auto tags = [](const Config& c) { return join(c.Tags); };
  // Some rows chain several steps. Foo+Bar%2Fbaz turns the plus into a blank, %2F into a slash and
  // capitals into small letters, but bad%zz can't be decoded and stays, with a warning. Albums
  // lose placeholders, empty entries and the blanks around an id, and also what excluded_albums
  // names. bob has an empty key and so counts as not found, while default needs no entry of its
  // own; if one is given, the main API key replaces it. An http_timeout of -5 passes untouched
  // although a huge one is cut to 3600.
  std::vector<Case> cases = {
      {"immich_url: immich.local:2283\n", url, "http://immich.local:2283", ""},
      {"immich_url: HTTPS://Immich.local\n", url, "HTTPS://Immich.local", ""},
      {"album_order: Newest\n", order, "random", "Invalid album_order value: Newest. Using default: random"},
      {"album_order: descending\n", order, "descending", ""},
      {"rating: 5.5\n", rating, "-1", "Rating must be -1 (disabled) or 0–5; disabling rating"},
      {"rating: -2\n", rating, "-1", "Rating must be -1 (disabled) or 0–5; disabling rating"},
      {"rating: 0\n", rating, "0", ""},
      {"weather:\n  rotation_interval: 5\n", rotation, "10", "Weather rotation_interval too low, setting to minimum"},
      {"weather:\n  rotation_interval: -3\n", rotation, "10", "Weather rotation_interval too low, setting to minimum"},
      {"weather:\n  rotation_interval: 0\n", rotation, "0", ""},
      {"  fetched_assets_size: 0\n", fetched, "1", "FetchedAssetsSize too small, setting to minimum value"},
      {"  fetched_assets_size: 5000\n", fetched, "1000", "FetchedAssetsSize too large, setting to maximum value"},
      {"burn_in_opacity: 150\n", opacity, "70", "BurnInOpacity must be between 0 and 100, using default"},
      {"burn_in_duration: 0\n", duration, "30", "BurnInDuration must be at least 1 second, using default"},
      {"burn_in_interval: -5\n", interval, "0", "BurnInInterval cannot be negative, disabling"},
      {"filter_newest: -1\n", newest, "0", "FilterNewest must be 0 or greater; setting to 0"},
      {"filter_newest: 2000\n", newest, "1000", "FilterNewest must be 1000 or less; setting to 1000"},
      {"offline_mode:\n  enabled: true\n  number_of_assets: -1\n  max_size: ''\n  parallel_downloads: 0\n"
       "  expiration_hours: -1\n",
       offline, "100 1GB 1 72", "Invalid number_of_assets value. Using default: 100"},
      {"offline_mode:\n  enabled: false\n  number_of_assets: -1\n", offline, "-1 0 1 0", ""},
      {"  debug_verbose: true\n", [](const Config& c) { return std::to_string(c.Tavlo.Debug); }, "1", ""},
      {"tags: ['Foo+Bar%2Fbaz', 'ÉTÉ']\n", tags, "foo bar/baz|été", ""},
      {"tags: ['bad%zz']\n", tags, "bad%zz", "Failed to unescape"},
      {"excluded_tags: ['A%20B']\n", [](const Config& c) { return join(c.ExcludedTags); }, "a b", ""},
      {"theme: Bubble\nlayout: SplitView\n", [](const Config& c) { return c.Theme + " " + c.Layout; },
       "bubble splitview", ""},
      {"menu_position: TOP\n", [](const Config& c) { return c.MenuPosition; }, "TOP", ""},
      {"hide_countries: [France, 'United Kingdom']\n", [](const Config& c) { return join(c.HideCountries); },
       "france|united kingdom", ""},
      {"albums: [' ALBUM_ID', '', ' 5b4f1c1e-3f7a-4c1e-9b1a-2d3e4f5a6b7c ']\n",
       [](const Config& c) { return join(c.Albums); }, "5b4f1c1e-3f7a-4c1e-9b1a-2d3e4f5a6b7c", ""},
      {"dates: [yyyy-mm-dd_to_yyyy-mm-dd, date_range]\n", [](const Config& c) { return join(c.Dates); }, "", ""},
      {"albums: [a, b, c]\nexcluded_albums: [b]\n", [](const Config& c) { return join(c.Albums); }, "a|c", ""},
      {"immich_users_api_keys:\n  alice: ka\n  bob: ''\ntimelines: [alice, default, bob]\n",
       [](const Config& c) { return join(c.Timelines); }, "alice|default",
       "Timeline: user not found in immich_users_api_keys"},
      // Settings the page multiplies or offsets, or that a library bounds: a huge one wrapped
      // (the page data showed -1000 and -60) or made every slide an error frame.
      {"live_photo_loop_delay: 9223372036854775807\n", [](const Config& c) { return std::to_string(c.LivePhotoLoopDelay); },
       "3600", "LivePhotoLoopDelay must be between 0 and 3600; setting to 3600"},
      {"live_photo_loop_delay: -2\n", [](const Config& c) { return std::to_string(c.LivePhotoLoopDelay); }, "0",
       "LivePhotoLoopDelay must be between 0 and 3600; setting to 0"},
      {"burn_in_interval: 153722867280912931\n", interval, "10080",
       "BurnInInterval must be between 0 and 10080; setting to 10080"},
      {"font_size: -9223372036854775808\n", [](const Config& c) { return std::to_string(c.FontSize); }, "1",
       "FontSize must be between 1 and 1000; setting to 1"},
      {"background_blur_amount: 1000\n", [](const Config& c) { return std::to_string(c.BackgroundBlurAmount); }, "100",
       "BackgroundBlurAmount must be between 0 and 100; setting to 100"},
      {"  http_timeout: 9223372036854775\n", [](const Config& c) { return std::to_string(c.Tavlo.HTTPTimeout); },
       "3600", "HTTPTimeout must be between"},
      {"  http_timeout: -5\n", [](const Config& c) { return std::to_string(c.Tavlo.HTTPTimeout); }, "-5", ""},
      {"immich_users_api_keys:\n  default: other\n",
       [](const Config& c) { return c.ImmichUsersAPIKeys.at("default"); }, "key-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ScopedEnv env;
    TempDir dir;
    // Must exist before the load, whose warnings it collects; a new one for each row keeps an
    // earlier row's warnings out.
    log::Capture cap;
    auto cfg = loadLoose(c.yaml, dir);
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(c.get(*cfg), c.want);
    // Only a warning's presence is tested, and part of its text is enough, as in the http_timeout
    // row. A row without one leaves the log unread.
    if (!c.warning.empty()) {
      EXPECT_TRUE(cap.Contains(c.warning));
    }
  }
}

TEST(Checks, TimelineWarnsOncePerMissingUser) {
  ScopedEnv env;
  TempDir dir;
  log::Capture cap;
  auto cfg = loadLoose("immich_users_api_keys:\n  alice: ka\ntimelines: [alice, default, bob]\n", dir);
  ASSERT_TRUE(cfg);
  int n = 0;
  for (const auto& e : cap.Entries()) {
    if (e.message == "Timeline: user not found in immich_users_api_keys") {
      ++n;
      EXPECT_EQ(e.Get("user"), "bob");
    }
  }
  EXPECT_EQ(n, 1);
}

// Checks the warnings alone, not the lists that result. The word all is fine among people and
// excluded_people but not as an album to exclude, and the blacklist takes a bare id but none with
// a user. An id ending in @ is reported twice: first for the empty user, then as a malformed id.
TEST(Checks, IdentifierFormats) {
  const std::string id = "5b4f1c1e-3f7a-4c1e-9b1a-2d3e4f5a6b7c";
  struct Case {
    std::string yaml;
    std::vector<std::string> warnings;  // messages with their value, in order
  };
  std::vector<Case> cases = {
      {"people: ['all@bob', '" + id + "@bob', '" + id + "']\n", {}},
      {"people: ['" + id + "@']\n", {"User should not be empty " + id + "@", "Invalid ID format " + id + "@"}},
      {"excluded_albums: [all]\n", {"Invalid ID format all"}},
      {"excluded_people: [all, " + id + "]\n", {}},
      {"albums: [favourites, shared@bob]\n", {}},
      {"blacklist: ['" + id + "@bob', " + id + "]\n", {"Invalid ID format " + id + "@bob"}},
      {"excluded_partners: [nope]\n", {"Invalid ID format nope"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ScopedEnv env;
    TempDir dir;
    log::Capture cap;
    auto cfg = loadLoose(c.yaml, dir);
    ASSERT_TRUE(cfg);
    std::vector<std::string> got;
    for (const auto& e : cap.Entries()) {
      if (e.message == "User should not be empty" || e.message == "Invalid ID format") {
        got.push_back(e.message + " " + e.Get("value"));
      }
    }
    EXPECT_EQ(got, c.warnings);
  }
}

TEST(Checks, WeatherLocationsAreTrimmedAndKeepOneDefault) {
  ScopedEnv env;
  TempDir dir;
  log::Capture cap;
  // First lacks a latitude and is dropped despite its default mark, so Second keeps the default
  // and Third loses it. Custom needs no coordinates or key because it has its own weather address.
  // The last name is blank after trimming and counts as missing.
  auto cfg = loadLoose(
      "weather:\n  locations:\n"
      "    - {name: First, lon: '2', api: k, default: true}\n"
      "    - {name: Second, lat: '1', lon: '2', api: k, default: true}\n"
      "    - {name: '  Third\t', lat: '1', lon: '2', api: k, default: true}\n"
      "    - {name: Custom, custom_weather_url: 'http://w'}\n"
      "    - {name: '   ', lat: '1'}\n",
      dir);
  ASSERT_TRUE(cfg);
  const auto& locs = cfg->Weather.Locations;
  ASSERT_EQ(locs.size(), 3u);
  EXPECT_EQ(locs[0].Name, "Second");
  EXPECT_TRUE(locs[0].Default);
  EXPECT_EQ(locs[1].Name, "Third");
  EXPECT_FALSE(locs[1].Default);
  EXPECT_EQ(locs[2].Name, "Custom");
  EXPECT_TRUE(cfg->Weather.HasDefault);
  std::vector<std::string> missing;
  int multiple = 0;
  for (const auto& e : cap.Entries()) {
    if (e.message == "Weather location is missing required fields. Ignoring this location.") {
      missing.push_back(e.Get("missing fields"));
    }
    if (e.message == "Multiple default weather locations found.") ++multiple;
  }
  EXPECT_EQ(missing, (std::vector<std::string>{"latitude", "name, longitude, API key"}));
  // Third alone clashes with a default already taken; the dropped First doesn't count.
  EXPECT_EQ(multiple, 1);
}

TEST(Checks, Redirects) {
  ScopedEnv env;
  TempDir dir;
  log::Capture cap;
  auto cfg = loadLoose(
      "redirects:\n  items:\n"
      "    - {name: a, url: /b}\n"
      "    - {name: b, url: /a}\n"
      "    - {name: q, url: '?person=x', type: internal}\n"
      "    - {name: ext, url: 'https://example.com/x'}\n"
      "    - {name: ext, url: 'https://example.com/y'}\n"
      "    - {name: '', url: /x}\n"
      "    - {name: nourl}\n"
      "    - {name: bad, url: 'http://exa mple.com/%zz'}\n",
      dir);
  ASSERT_TRUE(cfg);
  const auto& m = cfg->RedirectsMap;
  // a and b point at each other. Dropping one breaks the loop, and the test leaves open which.
  EXPECT_EQ(m.count("a") + m.count("b"), 1u);
  ASSERT_TRUE(m.count("q"));
  // A target that starts with a query gets the root path in front.
  EXPECT_EQ(m.at("q").URL, "/?person=x");
  EXPECT_EQ(m.at("q").Type, "internal");
  EXPECT_EQ(m.at("ext").URL, "https://example.com/x");
  EXPECT_FALSE(m.count("bad"));
  EXPECT_FALSE(m.count("nourl"));
  for (const char* w : {"Circular redirect detected", "Duplicate redirect name found", "Skipping redirect with empty name",
                        "Skipping redirect with empty URL", "Invalid redirect URL"}) {
    EXPECT_TRUE(cap.Has(log::Level::Warn, w)) << w;
  }
}

// With nothing in the new list, the old one under tavlo is taken over with a notice. As soon as
// the new list has an entry, the old one is ignored and that notice stays away.
TEST(Checks, DeprecatedRedirectsMoveOnlyWhenItemsAreEmpty) {
  for (bool withItems : {false, true}) {
    ScopedEnv env;
    TempDir dir;
    log::Capture cap;
    std::string yaml = "  redirects:\n    - {name: old, url: /x}\n";
    if (withItems) yaml += "redirects:\n  items:\n    - {name: new, url: /y}\n";
    auto cfg = loadLoose(yaml, dir);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->RedirectsMap.count("old"), withItems ? 0u : 1u);
    EXPECT_EQ(cfg->RedirectsMap.count("new"), withItems ? 1u : 0u);
    EXPECT_EQ(cap.Contains("Redirects in the tavlo object are deprecated."), !withItems);
  }
}

TEST(Checks, RawFiltersAreValidatedAndIdentified) {
  // Set apart from any single load, so it holds for both loads below. It refuses any filter whose
  // text contains bad.
  SetRawFilterValidator([](std::string_view f) -> Status {
    if (f.find("bad") != std::string_view::npos) return Fail("not a filter");
    return Ok();
  });
  const std::string yaml =
      "raw_filters:\n  - {name: Good, user: bob, filter: '{\"isFavorite\":true}'}\n  - {name: Bad, filter: 'bad'}\n";
  std::string firstID;
  // Loads the same text twice to show that the ID is repeatable: a random one would differ. The
  // first turn stores the ID, and the second makes the real comparison.
  for (int run = 0; run < 2; ++run) {
    ScopedEnv env;
    TempDir dir;
    log::Capture cap;
    auto cfg = loadLoose(yaml, dir);
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->RawFilters.size(), 1u);
    const auto& f = cfg->RawFilters[0];
    EXPECT_EQ(f.Name, "Good");
    EXPECT_EQ(f.ID.size(), 36u);
    // In the 8-4-4-4-12 text form of a UUID the version digit follows the second hyphen, at index
    // 14.
    EXPECT_EQ(f.ID[14], '5');  // version 5
    if (run == 0) firstID = f.ID;
    EXPECT_EQ(f.ID, firstID);
    EXPECT_TRUE(cap.Has(log::Level::Warn, "Skipping invalid raw filter"));
    EXPECT_EQ(cfg->RawFilters.GetByID(f.ID)->Name, "Good");
  }
  // Takes the validator back so that later tests in this process don't load with it.
  SetRawFilterValidator(nullptr);
}

}  // namespace
}  // namespace tavlo::config
