#pragma once
// The whole configuration as one record. The keys of every field (file, environment,
// URL and form, JSON), its default and its marks live in one table (fields.hpp);
// loading, overrides, the dump, the JSON form and the schema are all read from it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::config {

using Texts = std::vector<std::string>;
using Integers = std::vector<int64_t>;
using TextMap = std::map<std::string, std::string>;

// What the browser reports about itself with each request.
struct ClientData {
  // The longest screen side a client may report: beyond any real screen, and
  // the fitted picture's sides must stay far inside an int.
  static constexpr int64_t kMaxSize = 16384;

  std::string FullyVersion;
  std::string FullyWebviewVersion;
  std::string FullyAndroidVersion;
  std::string ClientTime;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t FullyScreenOrientation = 0;
  int64_t FullyScreenBrightness = 0;
};

struct ImageLocation {
  bool HideCity = false;
  bool HideState = false;
  bool HideCountry = false;
};

struct MoreInfoShowOptions {
  bool AssetLink = false;
  bool QRCode = false;
  bool Rating = false;
  bool LikeButton = false;
  bool HideButton = false;
};

struct MoreInfo {
  bool Display = false;
  Texts LikeButtonAction;
  Texts HideButtonAction;
  MoreInfoShowOptions Show;
};

struct WeatherLocationStatOptions {
  bool Humidity = false;
  bool Wind = false;
  bool WindDirection = false;
  bool Visibility = false;
  bool TemperatureRange = false;
};

struct WeatherLocation {
  std::string Name;
  std::string Lat;
  std::string Lon;
  std::string API;
  std::string Unit;
  std::string Lang;
  WeatherLocationStatOptions Show;
  bool Forecast = false;
  bool RoundTemp = false;
  std::string CustomWeatherURL;
  bool Default = false;
};

struct WeatherConfig {
  std::vector<WeatherLocation> Locations;
  int64_t RotationInterval = 0;
  bool HasDefault = false;
};

struct RedirectItem {
  std::string Name;
  std::string URL;
  std::string Type;
  std::string Category;
};

struct Redirects {
  bool ShowAlbums = false;
  std::vector<RedirectItem> Items;
};

struct Webhook {
  std::string URL;
  std::string Event;
  std::string Secret;
};

struct Webhooks : std::vector<Webhook> {
  using std::vector<Webhook>::vector;
  // True when an entry's event equals the text exactly (letter case counts);
  // the empty event matches nothing.
  bool ContainsEvent(std::string_view event) const;
};

struct RawFilter {
  std::string ID;
  std::string Name;
  std::string User;
  bool QueryOnly = false;
  std::string Filter;
};

struct RawFilters : std::vector<RawFilter> {
  using std::vector<RawFilter>::vector;
  // The first entry with this identifier, or the error "filter not found".
  Result<RawFilter> GetByID(std::string_view id) const;
};

struct OfflineMode {
  std::string MaxSize;
  int64_t NumberOfAssets = 0;
  int64_t ParallelDownloads = 0;
  int64_t ExpirationHours = 0;
  bool Enabled = false;
};

// The server's own settings (key tavlo).
struct TavloSettings {
  std::string Version;
  std::string ConfigValidationLevel;
  std::string Password;
  std::vector<RedirectItem> RedirectsDeprecated;
  int64_t Port = 0;
  int64_t FetchedAssetsSize = 0;
  int64_t HTTPTimeout = 0;
  bool BehindProxy = false;
  bool DisableURLQueries = false;
  bool DisableConfigEndpoint = false;
  bool EnableURLBuilder = false;
  bool WatchConfig = false;
  std::string MaintenanceFile;
  bool Cache = false;
  bool PreFetch = false;
  bool AssetWeighting = false;
  Texts AllowedOrigins;
  bool Debug = false;
  bool DebugVerbose = false;
  bool DemoMode = false;
};

// The largest configuration file that is read: real ones are a few kilobytes,
// and a list of 20,000 album ids stays under 1 MB.
inline constexpr size_t kMaxConfigFileBytes = 4u << 20;

// The loader that read the configuration: it keeps the path of the file it used,
// empty when the configuration came from the environment and the defaults alone.
struct Loader {
  std::string ConfigFile;
  std::filesystem::path SearchDir;  // where the search started; empty: the working directory
};

// What a request brings for the URL overrides. Form values are those of the
// body alone (URL-encoded or multipart); a URL-encoded or multipart body is bound
// together with the query values, as the form of such a request holds both.
struct RequestInput {
  enum class Body { None, Form, JSON, Other };
  std::string method = "GET";
  utils::Values query;
  utils::Values form;
  Body body = Body::None;
  nlohmann::json json;  // the parsed body when body is JSON
};

class Config;
// Runs with a copy of the new configuration after each successful reload.
using PostReloadFunc = std::function<Status(const Config&)>;

// Make records with New(): a default-constructed one holds zero values, not the
// defaults. Copies share nothing, so a request may change its own freely.
class Config {
 public:
  // Internal and per-request fields.
  Loader V;
  std::string ReloadTimeStamp;
  std::string SystemLang;
  Texts History;
  struct ClientData ClientData;
  std::string SelectedUser;
  Texts URLParamUsers;
  std::map<std::string, RedirectItem> RedirectsMap;

  // Photo server.
  std::string ImmichAPIKey;
  std::string ImmichURL;
  std::string ImmichExternalURL;
  TextMap ImmichUsersAPIKeys;

  // Clock.
  bool ShowTime = false;
  std::string TimeFormat;
  bool ShowAmPm = false;
  bool ShowSeconds = false;
  bool ShowDate = false;
  std::string DateFormat;
  std::string ClockSource;

  // Slideshow, screen and navigation.
  int64_t Duration = 0;
  bool DisableScreensaver = false;
  std::string MenuPosition;
  bool OptimizeImages = false;
  bool UseGpu = false;
  int64_t BurnInInterval = 0;
  int64_t BurnInDuration = 0;
  int64_t BurnInOpacity = 0;
  bool ShowClearCacheButton = false;
  bool ShowProgressBar = false;
  std::string ProgressBarPosition;
  bool DisableUI = false;
  bool DisableNavigation = false;
  bool Frameless = false;
  Integers FramePadding;
  bool HideCursor = false;
  int64_t FontSize = 0;
  std::string UpArrowAction;
  std::string DownArrowAction;
  bool CustomCSS = false;
  std::string CustomCSSClass;
  Texts Iframe;
  int64_t CacheDuration = 0;

  // Sources.
  Texts People;
  bool RequireAllPeople = false;
  Texts Albums;
  std::string AlbumOrder;
  Texts Dates;
  Texts Tags;
  float Rating = 0;
  bool Memories = false;
  bool MemoriesOnly = false;
  int64_t PastMemoryDays = 0;
  double MemoryWeight = 0;
  Texts Timelines;
  config::RawFilters RawFilters;

  // Filters.
  bool ShowArchived = false;
  Texts ExcludedPeople;
  Texts ExcludedAlbums;
  Texts ExcludedTags;
  Texts ExcludedPartners;
  std::string FilterDate;
  int64_t FilterNewest = 0;
  bool FilterExcludeFaces = false;
  bool FilterFavorites = false;
  Texts Blacklist;
  bool ShowVideos = false;
  int64_t ExcludeVideosOver = 0;
  bool ShowAnimatedGifs = false;

  // Slide look.
  std::string Layout;
  std::string Theme;
  bool BackgroundBlur = false;
  int64_t BackgroundBlurAmount = 0;
  std::string Transition;
  float FadeTransitionDuration = 0;
  float CrossFadeTransitionDuration = 0;
  float SlideTransitionDuration = 0;
  float PushTransitionDuration = 0;
  std::string ImageFit;
  std::string ImageEffect;
  int64_t ImageEffectAmount = 0;
  bool UseOriginalImage = false;
  bool LivePhotos = false;
  int64_t LivePhotoLoopDelay = 0;

  // Asset information.
  bool ShowImageRating = false;
  bool ShowOwner = false;
  bool ShowAlbumName = false;
  bool ShowPersonName = false;
  bool ShowPersonAge = false;
  bool ShowAgeYearUnit = false;
  int64_t AgeSwitchToYearsAfter = 0;
  bool ShowImageTime = false;
  std::string ImageTimeFormat;
  bool ShowImageDate = false;
  std::string ImageDateFormat;
  bool ShowImageDescription = false;
  bool ShowImageCamera = false;
  bool ShowImageExif = false;
  bool ShowImageQR = false;
  bool ShowImageLocation = false;
  struct ImageLocation ImageLocation;
  Texts HideCountries;
  bool ShowImageID = false;
  bool ShowUser = false;
  struct MoreInfo MoreInfo;
  bool ButtonOpenInApp = false;
  bool QrCodeOpenInApp = false;

  // Sleep.
  std::string SleepStart;
  std::string SleepEnd;
  bool SleepIcon = false;
  bool SleepDimScreen = false;
  bool DisableSleep = false;

  // Sections.
  WeatherConfig Weather;
  struct Redirects Redirects;
  config::Webhooks Webhooks;
  struct OfflineMode OfflineMode;
  bool UseOfflineMode = false;
  TavloSettings Tavlo;

  // Empties people, albums, dates, tags and timelines and sets the rating to -1;
  // memories and raw filters stay.
  void ResetBuckets();

  // Fills this record (made by New) from the configuration file, the environment
  // and the secret files, checks it against the schema and corrects it. Never ends
  // the process: every failure comes back as the error, and the record must then
  // not be used. `dir` is where the file search starts (the working directory when
  // empty).
  Status Load(const std::filesystem::path& dir = {});

  // Applies a request's URL overrides to this request configuration.
  Status ConfigWithOverrides(const utils::Values& merged, const RequestInput& request);
  // Replaces the raw filters by the configured ones the values name.
  void RawFilterURLQueries(const Texts& names);

  // The configuration as YAML with every sensitive value masked, then the line
  // "immich_version: " and the version text.
  std::string SanitizedYaml(std::string_view immichVersion) const;
  // The debug text logged beside a request: with debug_verbose on, the JSON form
  // with every marked value masked as in the dump.
  std::string String() const;
  // The JSON form: JSON names, declaration order, no secrets.
  nlohmann::ordered_json ToJSON() const;

  // The checks that run again on every request configuration.
  void checkFilterNewest();
  void checkExcludedAlbums();
  void checkTimelines();
  // Settings that are multiplied, offset or handed to a library with bounds of
  // its own are brought into range (with a warning), so that no later step
  // overflows or fails on them; a client size outside 1..ClientData::kMaxSize is none.
  void checkValueRanges();
  void checkClientSize();

  // The ranges checkValueRanges keeps.
  static constexpr int64_t kMaxLivePhotoLoopDelay = 3600;  // seconds: an hour; the page holds milliseconds
  static constexpr int64_t kMaxBurnInInterval = 10080;     // minutes: a week; the page holds seconds
  static constexpr int64_t kMinFontSize = 1;               // per cent; narrow screens get 20 less
  static constexpr int64_t kMaxFontSize = 1000;
  // Far past a picture that shows anything; the blur's strength grows with it.
  static constexpr int64_t kMaxBackgroundBlurAmount = 100;
  static constexpr int64_t kMaxHTTPTimeout = 3600;  // seconds: an hour; the page waits four times it

 private:
  friend class ConfigStore;
  friend struct LoadAccess;
  friend Config RedactedCopy(const Config& cfg);

  // The checks and corrections that follow decoding, in the order Load runs them.
  Status runChecks();
  Status checkRequiredFields();
  void checkUsersAPIKeys();
  void checkLowercaseTaggedFields();
  void checkAssetBuckets();
  void checkIDs(std::string_view listName, const Texts& list, bool withUser, bool keywords) const;
  void checkRawFilters();
  void checkAlbumOrder();
  void checkTags();
  void checkRating();
  void checkExcludedTags();
  void checkURLScheme();
  void checkHideCountries();
  void checkWeatherLocations();
  void checkWeatherRotationInterval();
  void checkDebuging();
  void checkFetchedAssetsSize();
  void checkRedirects();
  void checkOffline();
  void checkBurnIn();

  // The modification time and the SHA-256 of the file's bytes as they were
  // loaded (empty without a file); the watcher compares the file against them.
  std::filesystem::file_time_type configLastModTime{};
  std::string configHash;
};

// A fresh record with every default.
Config New();

// A copy of the record with every sensitive value masked and the internal state
// left empty.
Config RedactedCopy(const Config& cfg);

// The current local time in RFC 3339 ("2006-01-02T15:04:05+01:00", "Z" for UTC).
std::string NowRFC3339();

// The error "config file is a directory: <path>" when the path names a directory.
Status validateConfigFile(const std::filesystem::path& path);

// Raw-filter validator slot, filled by the process entry with the photo-server
// client's filter reader. While it is empty, raw filters are kept unchecked;
// each still gets its identifier.
using RawFilterValidator = std::function<Status(std::string_view filter)>;
void SetRawFilterValidator(RawFilterValidator validator);

}  // namespace tavlo::config
