// The checks and corrections that make a decoded configuration usable. Each one
// logs what it changes or drops; only the required fields fail the load.

#include <cctype>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::config {
namespace {

// Words that may stand where checkIDs would otherwise want an identifier. The comparison is exact,
// so "all" matches and "All" does not.
constexpr std::string_view kKeywords[] = {"all", "owned", "shared", "favorites", "favourites"};
// Part of the input for each raw filter's ID in checkRawFilters: with another value here, an
// unchanged filter would get a different ID.
constexpr const char* kURLNamespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// The length test comes first, so a text that ends early gives false instead of a read past its
// end.
bool isHexRun(std::string_view s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// 8-4-4-4-12 hexadecimal digits, either letter case.
bool isPlainID(std::string_view s) {
  if (s.size() != 36) return false;
  // The groups start at 0, 9, 14, 19 and 24, and pos skips one dash after each of the first four.
  size_t pos = 0;
  for (size_t n : {8, 4, 4, 4, 12}) {
    if (!isHexRun(s, pos, n)) return false;
    pos += n;
    // After the last group pos is 36, the end of the text, where no dash follows and nothing may
    // be read.
    if (pos < 36) {
      if (s[pos] != '-') return false;
      ++pos;
    }
  }
  return true;
}

// Accepts a plain ID alone or followed by '@' and a user. The length must exceed 37, so an ID that
// ends in a bare '@' is refused.
bool isIDWithUser(std::string_view s) {
  if (s.size() == 36) return isPlainID(s);
  return s.size() > 37 && s[36] == '@' && isPlainID(s.substr(0, 36));
}

// A list with every entry trimmed, without empty entries and without the
// placeholders that the sample configuration carries.
Texts cleanupSlice(const Texts& list, std::initializer_list<std::string_view> placeholders) {
  Texts out;
  for (const auto& e : list) {
    std::string t(utils::TrimSpace(e));
    if (t.empty()) continue;
    bool placeholder = false;
    for (auto p : placeholders) {
      // Both sides are lowered after trimming, so " album_id " is dropped just like "ALBUM_ID".
      if (utils::ToLower(t) == utils::ToLower(p)) placeholder = true;
    }
    if (!placeholder) out.push_back(std::move(t));
  }
  return out;
}

// Decodes each tag in place of the old list, so "summer%20trip" becomes "summer trip". A tag that
// cannot be decoded is logged and kept as written, so the list keeps its length and order.
void unescapeTags(Texts& tags) {
  Texts out;
  out.reserve(tags.size());
  for (const auto& t : tags) {
    if (auto u = utils::QueryUnescape(t)) {
      out.push_back(std::move(*u));
    } else {
      log::Error("Failed to unescape", {{"tag", t}});
      out.push_back(t);
    }
  }
  tags = std::move(out);
}

// Why a redirect target is not a URL, or empty when it is one.
std::string urlProblem(std::string_view u) {
  // The bytes are read as unsigned because a signed char would make UTF-8 bytes above 0x7f
  // negative, and they would then count as control characters.
  for (unsigned char c : u) {
    if (c < 0x20 || c == 0x7f) return "invalid control character in URL";
  }
  if (size_t at = utils::BrokenEscapeAt(u); at != std::string_view::npos) {
    return fmt::format("invalid URL escape \"{}\"", u.substr(at, 3));
  }
  if (!u.empty() && u[0] == ':') return "missing protocol scheme";
  size_t colon = u.find(':');
  size_t slash = u.find_first_of("/?#");
  bool hasScheme = false;
  // A colon can end a scheme only when it comes before the first slash, question mark or hash. In
  // "/go:1" it belongs to the path, and the URL counts as relative.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    // Reading u[0] needs no length check, since a colon was found. That colon is not at position 0
    // either, because the test above already returned for it.
    hasScheme = std::isalpha(static_cast<unsigned char>(u[0]));
    for (size_t i = 1; hasScheme && i < colon; ++i) {
      char c = u[i];
      hasScheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (!hasScheme) return "first path segment in URL cannot contain colon";
  }
  std::string_view rest = hasScheme ? u.substr(colon + 1) : u;
  if (rest.substr(0, 2) == "//") {
    // The authority runs up to the next delimiter or the end: "//photos:8080/a" gives
    // "photos:8080". Without a delimiter the count is huge, and substr cuts it to what is left.
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // Cutting at the last '@' drops the user part even when that part contains an '@' itself.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed host has colons of its own, so it is cut off before the port is looked for:
    // "[::1]:8080" leaves ":8080". The text inside the brackets is not examined.
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return "missing ']' in host";
      authority = authority.substr(close + 1);
      if (!authority.empty() && authority[0] != ':') return "invalid port after host";
    }
    std::string_view host = authority, port;
    if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    // An empty port passes, so "host:" is accepted. Only digits are required; the number's size is
    // not tested.
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fmt::format("invalid port \":{}\" after host", port);
    }
    for (unsigned char c : host) {
      if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' ||
          c == '`') {
        return fmt::format("invalid character \"{}\" in host name", static_cast<char>(c));
      }
    }
  }
  return "";
}

}  // namespace

std::string lowerText(std::string_view s) { return utils::ToLowerUnicode(s); }

// The order matters. The "default" key must exist before timelines are looked up, the lists must
// be trimmed and rid of placeholders before their IDs are checked and albums compared, and the
// debug flag must be settled before redirects are logged.
Status Config::runChecks() {
  if (auto st = checkRequiredFields(); !st) return st;
  checkUsersAPIKeys();
  checkTimelines();
  checkLowercaseTaggedFields();
  checkAssetBuckets();
  checkIDs("blacklist", Blacklist, false, false);
  checkIDs("people", People, true, true);
  checkIDs("excluded_people", ExcludedPeople, false, true);
  checkIDs("albums", Albums, true, true);
  checkIDs("excluded_albums", ExcludedAlbums, false, false);
  checkIDs("excluded_partners", ExcludedPartners, false, false);
  checkRawFilters();
  checkAlbumOrder();
  checkExcludedAlbums();
  checkTags();
  checkRating();
  checkExcludedTags();
  checkURLScheme();
  checkHideCountries();
  checkWeatherLocations();
  checkWeatherRotationInterval();
  checkDebuging();
  checkFetchedAssetsSize();
  checkRedirects();
  checkOffline();
  checkBurnIn();
  checkFilterNewest();
  checkValueRanges();
  return Ok();
}

Status Config::checkRequiredFields() {
  if (ImmichURL.empty()) return Fail("Immich URL is missing");
  if (ImmichAPIKey.empty()) return Fail("Immich API key is missing");
  return Ok();
}

// Files the main key under "default", replacing an entry of that name, so that a timeline can name
// the main user like the others.
void Config::checkUsersAPIKeys() { ImmichUsersAPIKeys["default"] = ImmichAPIKey; }

void Config::checkTimelines() {
  if (Timelines.empty()) return;
  Texts kept;
  for (const auto& user : Timelines) {
    // Uses find because operator[] would add an empty key for each unknown user. A user whose key
    // is empty is dropped as well.
    auto it = ImmichUsersAPIKeys.find(user);
    if (it != ImmichUsersAPIKeys.end() && !it->second.empty()) {
      kept.push_back(user);
    } else {
      log::Warn("Timeline: user not found in immich_users_api_keys", {{"user", user}});
    }
  }
  Timelines = std::move(kept);
}

void Config::checkLowercaseTaggedFields() {
  // The loop goes over pointers so that the lowered text is written back into the fields
  // themselves.
  for (std::string* s : {&ClockSource, &Theme, &Layout, &UpArrowAction, &DownArrowAction, &Transition, &ImageFit,
                         &ImageEffect}) {
    *s = lowerText(*s);
  }
  for (Texts* list : {&Tags, &ExcludedTags}) {
    Texts out;
    for (const auto& t : *list) out.push_back(lowerText(t));
    *list = std::move(out);
  }
}

void Config::checkAssetBuckets() {
  Albums = cleanupSlice(Albums, {"ALBUM_ID"});
  ExcludedAlbums = cleanupSlice(ExcludedAlbums, {"ALBUM_ID"});
  People = cleanupSlice(People, {"PERSON_ID"});
  ExcludedPeople = cleanupSlice(ExcludedPeople, {"PERSON_ID"});
  Tags = cleanupSlice(Tags, {"TAG_VALUE"});
  ExcludedTags = cleanupSlice(ExcludedTags, {"TAG_VALUE"});
  Dates = cleanupSlice(Dates, {"DATE_RANGE", "YYYY-MM-DD_to_YYYY-MM-DD"});
  ExcludedPartners = cleanupSlice(ExcludedPartners, {"PARTNER_ID"});
}

// Only warns: entries that fail stay in the list. With withUser an entry may end in "@user"; with
// keywords the fixed words pass too, so "all@anna" is accepted where both are set.
void Config::checkIDs(std::string_view listName, const Texts& list, bool withUser, bool keywords) const {
  for (const auto& entry : list) {
    if (keywords) {
      std::string_view part = entry;
      if (withUser) {
        auto at = entry.find('@');
        if (at != std::string::npos) {
          part = std::string_view(entry).substr(0, at);
          // For "all@" this is the only warning, since "all" then passes as a keyword. An ID with
          // a bare '@' gets the format warning below as well.
          if (at + 1 == entry.size()) log::Warn("User should not be empty", {{"type", listName}, {"value", entry}});
        }
      }
      bool keyword = false;
      for (auto k : kKeywords) keyword = keyword || part == k;
      if (keyword) continue;
    }
    if (withUser ? isIDWithUser(entry) : isPlainID(entry)) continue;
    log::Warn("Invalid ID format", {{"type", listName}, {"value", entry}});
  }
}

void Config::checkRawFilters() {
  auto validate = rawFilterValidator();
  config::RawFilters kept;
  for (const auto& f : RawFilters) {
    // With no validator set, filters are taken over unchecked but still receive their ID.
    if (validate) {
      if (auto st = validate(f.Filter); !st) {
        log::Warn("Skipping invalid raw filter", {{"name", f.Name}, {"err", st.error().message}});
        continue;
      }
    }
    RawFilter k = f;
    std::string name = f.Name;
    // The zero byte keeps the parts apart: without it, name "ab" with user "c" would read the same
    // as name "a" with user "bc". It is added as a char because an empty string literal would add
    // nothing.
    name += '\0';
    name += f.User;
    name += '\0';
    name += f.Filter;
    // The ID depends only on name, user and filter text, so it stays the same across reloads.
    // Entries equal in all three share one ID, and GetByID then returns the first.
    if (auto id = utils::GenerateUUIDv5(kURLNamespace, name)) k.ID = *id;
    kept.push_back(std::move(k));
  }
  RawFilters = std::move(kept);
}

// The match is exact in letter case, and an empty value also falls back to "random" with a
// warning.
void Config::checkAlbumOrder() {
  static constexpr std::string_view allowed[] = {"random", "asc", "ascending", "oldest", "desc", "descending", "newest"};
  for (auto a : allowed) {
    if (AlbumOrder == a) return;
  }
  log::Warn(fmt::format("Invalid album_order value: {}. Using default: random", AlbumOrder));
  AlbumOrder = "random";
}

void Config::checkExcludedAlbums() {
  // With either list empty there is nothing to remove. Otherwise entries are compared as whole
  // texts, and the remaining albums keep their order.
  if (ExcludedAlbums.empty() || Albums.empty()) return;
  std::set<std::string> excluded(ExcludedAlbums.begin(), ExcludedAlbums.end());
  Texts kept;
  for (const auto& a : Albums) {
    if (!excluded.count(a)) kept.push_back(a);
  }
  Albums = std::move(kept);
}

void Config::checkTags() { unescapeTags(Tags); }

void Config::checkRating() {
  // Only the bounds are tested, so a fractional rating such as 3.5 stays as it is. ResetBuckets
  // uses the same -1.
  if (Rating < -1 || Rating > 5) {
    log::Warn("Rating must be -1 (disabled) or 0–5; disabling rating", {{"value", Rating}});
    Rating = -1;
  }
}

void Config::checkExcludedTags() { unescapeTags(ExcludedTags); }

void Config::checkURLScheme() {
  std::string l = utils::ToLower(ImmichURL);
  if (l.rfind("http://", 0) != 0 && l.rfind("https://", 0) != 0) ImmichURL = "http://" + ImmichURL;
}

void Config::checkHideCountries() {
  Texts out;
  for (const auto& c : HideCountries) out.push_back(lowerText(c));
  HideCountries = std::move(out);
}

void Config::checkWeatherLocations() {
  std::vector<WeatherLocation> kept;
  Weather.HasDefault = false;
  // Each location is taken as a copy, so it can be changed here and then moved into the kept list.
  for (auto loc : Weather.Locations) {
    // The store keys locations by name and the URL builder offers the names
    // trimmed: a name written " Home " must be found as "Home".
    loc.Name = std::string(utils::TrimSpace(loc.Name));
    std::vector<std::string> missing;
    if (loc.Name.empty()) missing.push_back("name");
    // A custom weather URL lifts the need for coordinates and API key, but the name is still
    // required.
    if (utils::TrimSpace(loc.CustomWeatherURL).empty()) {
      if (loc.Lat.empty()) missing.push_back("latitude");
      if (loc.Lon.empty()) missing.push_back("longitude");
      if (loc.API.empty()) missing.push_back("API key");
    }
    if (!missing.empty()) {
      std::string joined;
      for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
      log::Warn("Weather location is missing required fields. Ignoring this location.",
                {{"missing fields", joined}, {"name", loc.Name}});
      continue;
    }
    // Tested only after incomplete locations are gone, so a dropped one cannot claim the default.
    // The first marked location wins; later ones stay in the list without the mark.
    if (loc.Default) {
      if (Weather.HasDefault) {
        log::Warn("Multiple default weather locations found.");
        loc.Default = false;
      } else {
        Weather.HasDefault = true;
      }
    }
    kept.push_back(std::move(loc));
  }
  Weather.Locations = std::move(kept);
}

void Config::checkWeatherRotationInterval() {
  // Zero is left alone, while anything else below 10, negative values included, becomes 10.
  if (Weather.RotationInterval != 0 && Weather.RotationInterval < 10) {
    log::Warn("Weather rotation_interval too low, setting to minimum", {{"value", Weather.RotationInterval}});
    Weather.RotationInterval = 10;
  }
}

void Config::checkDebuging() {
  if (Tavlo.DebugVerbose) Tavlo.Debug = true;
}

void Config::checkFetchedAssetsSize() {
  if (Tavlo.FetchedAssetsSize <= 0) {
    log::Warn("FetchedAssetsSize too small, setting to minimum value", {{"value", 1}});
    Tavlo.FetchedAssetsSize = 1;
  } else if (Tavlo.FetchedAssetsSize > 1000) {
    log::Warn("FetchedAssetsSize too large, setting to maximum value", {{"value", 1000}});
    Tavlo.FetchedAssetsSize = 1000;
  }
}

void Config::checkRedirects() {
  if (!Tavlo.RedirectsDeprecated.empty()) {
    // The old list is used only when the new one is empty; the two are never merged.
    if (Redirects.Items.empty()) {
      log::Warn(
          "Redirects in the tavlo object are deprecated. Move them to the top-level redirects.items list; the "
          "redirects page of the documentation shows the new form.");
      Redirects.Items = std::move(Tavlo.RedirectsDeprecated);
      Tavlo.RedirectsDeprecated = {};
    }
  }

  std::map<std::string, RedirectItem> m;
  for (const auto& item : Redirects.Items) {
    if (item.Name.empty()) {
      log::Warn("Skipping redirect with empty name", {{"url", item.URL}});
      continue;
    }
    if (item.URL.empty()) {
      log::Warn("Skipping redirect with empty URL", {{"name", item.Name}});
      continue;
    }
    // A name enters the map only after its URL has passed, so an earlier entry with a bad URL does
    // not block a later one of the same name.
    if (m.count(item.Name)) {
      log::Warn("Duplicate redirect name found", {{"name", item.Name}});
      continue;
    }
    if (auto problem = urlProblem(item.URL); !problem.empty()) {
      log::Warn("Invalid redirect URL", {{"name", item.Name}, {"url", item.URL}, {"error", problem}});
      continue;
    }
    RedirectItem kept;
    // A bare query gets a leading slash, so "?album=x" becomes "/?album=x". The first character
    // exists because empty URLs were skipped above.
    kept.URL = item.URL[0] == '?' ? "/" + item.URL : item.URL;
    kept.Type = item.Type;
    if (Tavlo.Debug) log::Debug("Registered redirect", {{"name", item.Name}, {"url", kept.URL}});
    m[item.Name] = std::move(kept);
  }

  // The names are copied first because the loop below erases entries, which would break an
  // iteration over the map itself.
  std::vector<std::string> names;
  for (const auto& [name, item] : m) names.push_back(name);
  for (const auto& start : names) {
    if (!m.count(start)) continue;
    std::set<std::string> visited;
    std::string current = start;
    // Follows the chain from one name until it leaves the redirects or meets a name again. With a
    // to "/b" and b to "/a", starting at a returns to a, so a is erased; b then points to a name
    // that no longer redirects and stays.
    while (true) {
      visited.insert(current);
      // current is known to be in the map, so operator[] adds nothing here.
      const std::string& url = m[current].URL;
      if (url.empty() || url[0] != '/') break;
      // The whole text after the slash must equal a redirect's name: "/b?x=1" looks for "b?x=1",
      // not for "b".
      std::string next = url.substr(1);
      if (!m.count(next)) break;
      if (visited.count(next)) {
        // Logged before the erase because url refers into the map and may belong to the very entry
        // that is removed.
        log::Warn("Circular redirect detected", {{"starting_point", start}, {"current", next}, {"url", url}});
        m.erase(start);
        break;
      }
      current = next;
    }
  }
  RedirectsMap = std::move(m);
}

void Config::checkOffline() {
  // With offline mode off, its settings are left as they are, even when out of range.
  if (!OfflineMode.Enabled) return;
  if (OfflineMode.NumberOfAssets <= 0) {
    log::Warn("Invalid number_of_assets value. Using default: 100", {{"number_of_assets", OfflineMode.NumberOfAssets}});
    OfflineMode.NumberOfAssets = 100;
  }
  if (OfflineMode.MaxSize.empty()) {
    log::Warn("Invalid max_size value. Using default: 1GB", {{"max_size", OfflineMode.MaxSize}});
    OfflineMode.MaxSize = "1GB";
  }
  if (OfflineMode.ParallelDownloads <= 0) {
    log::Warn("Invalid parallel_downloads value. Using default: 1",
              {{"parallel_downloads", OfflineMode.ParallelDownloads}});
    OfflineMode.ParallelDownloads = 1;
  }
  // Zero hours is accepted here; only negative values are replaced.
  if (OfflineMode.ExpirationHours < 0) {
    log::Warn("Invalid expiration_hours value. Using default: 72", {{"expiration_hours", OfflineMode.ExpirationHours}});
    OfflineMode.ExpirationHours = 72;
  }
}

void Config::checkBurnIn() {
  // Out-of-range values fall back to the default rather than the nearest bound, so an opacity of
  // 150 becomes 70, not 100.
  if (BurnInOpacity < 0 || BurnInOpacity > 100) {
    log::Warn("BurnInOpacity must be between 0 and 100, using default", {{"value", BurnInOpacity}});
    BurnInOpacity = 70;
  }
  if (BurnInDuration <= 0) {
    log::Warn("BurnInDuration must be at least 1 second, using default", {{"value", BurnInDuration}});
    BurnInDuration = 30;
  }
  // Handled before checkValueRanges, which then sees 0 and gives no second warning for the same
  // setting.
  if (BurnInInterval < 0) {
    log::Warn("BurnInInterval cannot be negative, disabling", {{"value", BurnInInterval}});
    BurnInInterval = 0;
  }
}

namespace {

// One setting's range and the warning that corrects it.
void clampSetting(std::string_view name, int64_t& value, int64_t low, int64_t high) {
  // Both bounds are allowed values. For the font size, 5000 becomes 1000 and 0 becomes 1.
  if (value >= low && value <= high) return;
  const int64_t corrected = value < low ? low : high;
  log::Warn(fmt::format("{} must be between {} and {}; setting to {}", name, low, high, corrected),
            {{"value", value}});
  value = corrected;
}

}  // namespace

void Config::checkValueRanges() {
  // 5000 seconds, for example, are cut to 3600, which is 3,600,000 once held as milliseconds.
  clampSetting("LivePhotoLoopDelay", LivePhotoLoopDelay, 0, kMaxLivePhotoLoopDelay);
  clampSetting("BurnInInterval", BurnInInterval, 0, kMaxBurnInInterval);
  clampSetting("FontSize", FontSize, kMinFontSize, kMaxFontSize);
  clampSetting("BackgroundBlurAmount", BackgroundBlurAmount, 0, kMaxBackgroundBlurAmount);
  // Zero or less means no time-out at all, which stays allowed.
  clampSetting("HTTPTimeout", Tavlo.HTTPTimeout, std::numeric_limits<int64_t>::min(), kMaxHTTPTimeout);
}

void Config::checkClientSize() {
  for (int64_t* side : {&ClientData.Width, &ClientData.Height}) {
    // A size out of range is dropped, not cut to the limit: 16384 stays, 16385 becomes 0. The
    // sides are judged separately, so one may be 0 while the other is kept, and no warning is
    // logged.
    if (*side < 1 || *side > ClientData::kMaxSize) *side = 0;
  }
}

void Config::checkFilterNewest() {
  // Both bounds stay valid: -5 becomes 0 and 1500 becomes 1000, while 0 and 1000 pass without a
  // warning.
  if (FilterNewest < 0) {
    log::Warn("FilterNewest must be 0 or greater; setting to 0", {{"value", FilterNewest}});
    FilterNewest = 0;
  } else if (FilterNewest > 1000) {
    log::Warn("FilterNewest must be 1000 or less; setting to 1000", {{"value", FilterNewest}});
    FilterNewest = 1000;
  }
}

}  // namespace tavlo::config
