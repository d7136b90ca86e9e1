/*
 * Describes the configuration records as tables with one row per field: its names in the file, the
 * environment, URL queries and JSON, its default, marks and schema piece. ROW ties a member to an
 * accessor, row derives the Kind from the member's C++ type and links nested records to their own
 * tables, and ConfigTable is the root of that tree. Each table is built on first use and is
 * constant afterwards, so pointers to its fields stay valid. ApplyDefaults walks the tree to reset
 * a record, using the parsers and SplitList to read the default texts.
 */
#include "config/fields.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "utils/text.hpp"

namespace tavlo::config {
namespace {

template <class T>
struct isRecordList : std::false_type {};
// Matches std::vector, or a type derived from it, whose elements are classes. std::string is
// itself a class, so it is excluded by hand or a list of texts would count as a list of records;
// integer lists already fail the is_class test. A type without value_type does not satisfy the
// constraint and falls back to false.
template <class T>
  requires std::is_class_v<typename T::value_type> && std::is_base_of_v<std::vector<typename T::value_type>, T> &&
           (!std::is_same_v<typename T::value_type, std::string>)
struct isRecordList<T> : std::true_type {};

// Types are matched exactly and the order matters: texts, lists and maps are classes too, so they
// must be recognised before the last branch, which takes any remaining class for a nested record.
template <class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<T, int64_t>) return Kind::Int;
  else if constexpr (std::is_same_v<T, double>) return Kind::Number;
  else if constexpr (std::is_same_v<T, float>) return Kind::Number32;
  else if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<T, Texts>) return Kind::TextList;
  else if constexpr (std::is_same_v<T, Integers>) return Kind::IntList;
  else if constexpr (std::is_same_v<T, TextMap>) return Kind::TextMap;
  else if constexpr (isRecordList<T>::value) return Kind::RecordList;
  else {
    // A member declared as plain int or as an enum stops the build here; integers have to be
    // int64_t.
    static_assert(std::is_class_v<T>, "no kind for this field type");
    return Kind::Record;
  }
}

// Gives generic code access to a list of records through void*, with one static set of functions
// per list type. The caller must pass a list of that very type, and an index below size. A pointer
// obtained for an element is good only until the list is next resized.
template <class L>
const ListOps* listOps() {
  static const ListOps ops{
      [](const void* l) { return static_cast<const L*>(l)->size(); },
      [](void* l, size_t n) { static_cast<L*>(l)->resize(n); },
      [](void* l, size_t i) -> void* { return &(*static_cast<L*>(l))[i]; },
  };
  return &ops;
}

template <class T>
Field row(const char* name, void* (*member)(void*), const char* file, const char* env, const char* url,
          const char* json, const char* def, unsigned marks, const char* schema = "") {
  // The values follow the declaration order of Field, which differs from the parameter order: the
  // accessor comes second in the call but is assigned separately.
  Field f{name, file, env, url, json, kindOf<T>(), def, marks, schema};
  f.member = member;
  // The branches must be if constexpr, since TableOf and value_type do not make sense for a bool
  // or a text. Asking for the nested table builds it while the outer one is still being
  // initialised. A record that contained itself, even through a list, would therefore re-enter its
  // own initialiser.
  if constexpr (kindOf<T>() == Kind::Record) {
    f.sub = &TableOf<T>();
  } else if constexpr (kindOf<T>() == Kind::RecordList) {
    f.sub = &TableOf<typename T::value_type>();
    f.list = listOps<T>();
  }
  return f;
}

// The arguments after the member are file key, environment name, URL name, JSON name, default,
// marks and optionally a schema piece; an empty name means the field is not known by that route.
// The member's spelling becomes Field::name, so renaming a member also changes what ByName finds.
// The lambda captures nothing and so converts to a plain function pointer. It casts without a
// check, so a table may be used only with a record of its own type.
#define ROW(Rec, Member, ...)                                                                                   \
  row<decltype(Rec::Member)>(                                                                                   \
      #Member, [](void* r) -> void* { return &static_cast<Rec*>(r)->Member; }, __VA_ARGS__)

// Short forms for the marks column. They combine with |, as in L | M for tags, and 0 means no
// mark.
constexpr unsigned L = kLowerCased;
constexpr unsigned M = kMasked;
constexpr unsigned R = kRequired;

// Schema pieces shared by several keys.
constexpr const char* kTextOrSet =
    R"({"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"},"uniqueItems":true}]})";
// YAML reads an unquoted 24 as an integer and "24" as a text, so both spellings are listed.
constexpr const char* kTwelveOr24 =
    R"({"anyOf":[{"type":"string","enum":["12","24"]},{"type":"integer","enum":[12,24]}]})";
constexpr const char* kTextOrInteger = R"({"type":["string","integer"]})";
// The empty text is a permitted value because it is the default of both arrow keys.
constexpr const char* kArrowAction =
    R"({"type":"string","enum":["","mute","redirects","pause","more-info","fullscreen"]})";
// Gives only a bound and no type, unlike the pieces above.
constexpr const char* kAtLeast0 = R"({"minimum":0})";
constexpr const char* kURI = R"({"format":"uri"})";

}  // namespace

// Looks up by the C++ member name, case included, and only among this table's own rows; fields of
// nested records are found through their own table. Returns null when nothing matches.
const Field* Table::ByName(std::string_view n) const {
  for (const auto& f : fields) {
    if (f.name == n) return &f;
  }
  return nullptr;
}

// Rows without a file key hold an empty text there. Without the first test an empty key would
// match such a row, for example History in the Config table.
const Field* Table::ByFile(std::string_view key) const {
  for (const auto& f : fields) {
    if (!f.file.empty() && f.file == key) return &f;
  }
  return nullptr;
}

// These values have URL and JSON names but no file key or environment name, so neither the file
// lookup nor the YAML dump sees them.
template <>
const Table& TableOf<struct ClientData>() {
  using C = struct ClientData;
  // A local static is initialised once, on the first call, even when several threads arrive
  // together. It also lets one table refer to another without depending on the order of global
  // initialisation.
  static const Table t{"ClientData",
                       {
                           ROW(C, FullyVersion, "", "", "fully_version", "fully_version", "", 0),
                           ROW(C, FullyWebviewVersion, "", "", "fully_webview_version", "fully_webview_version", "", 0),
                           ROW(C, FullyAndroidVersion, "", "", "fully_android_version", "fully_android_version", "", 0),
                           ROW(C, ClientTime, "", "", "client_time", "client_time", "", 0),
                           ROW(C, Width, "", "", "client_width", "client_width", "", 0),
                           ROW(C, Height, "", "", "client_height", "client_height", "", 0),
                           ROW(C, FullyScreenOrientation, "", "", "fully_screen_orientation",
                               "fully_screen_orientation", "", 0),
                           ROW(C, FullyScreenBrightness, "", "", "fully_screen_brightness", "fully_screen_brightness",
                               "", 0),
                       }};
  return t;
}

template <>
const Table& TableOf<struct ImageLocation>() {
  using I = struct ImageLocation;
  // Environment names are spelled out in nested tables, because withTopLevelEnvironment derives
  // them only for the rows of Config itself. A nested row left with an empty name there has no
  // environment form.
  static const Table t{
      "ImageLocation",
      {
          ROW(I, HideCity, "hide_city", "TAVLO_IMAGE_LOCATION_HIDE_CITY", "image_location_hide_city", "hideCity",
              "false", 0),
          ROW(I, HideState, "hide_state", "TAVLO_IMAGE_LOCATION_HIDE_STATE", "image_location_hide_state",
              "hideState", "false", 0),
          ROW(I, HideCountry, "hide_country", "TAVLO_IMAGE_LOCATION_HIDE_COUNTRY", "image_location_hide_country",
              "hideCountry", "false", 0),
      }};
  return t;
}

// The JSON names here repeat the member spelling ("AssetLink"), while ImageLocation uses
// "hideCity". toJSON writes them as they stand, so evening them out would change the keys that
// readers of the JSON get.
template <>
const Table& TableOf<MoreInfoShowOptions>() {
  using S = MoreInfoShowOptions;
  static const Table t{
      "MoreInfoShowOptions",
      {
          ROW(S, AssetLink, "asset_link", "TAVLO_MORE_INFO_SHOW_ASSET_LINK", "more_info_show_asset_link", "AssetLink",
              "true", 0),
          ROW(S, QRCode, "qr_code", "TAVLO_MORE_INFO_SHOW_QR_CODE", "more_info_show_qr_code", "QRCode", "true", 0),
          ROW(S, Rating, "rating", "TAVLO_MORE_INFO_SHOW_RATING", "more_info_show_rating", "Rating", "true", 0),
          ROW(S, LikeButton, "like_button", "TAVLO_MORE_INFO_SHOW_LIKE_BUTTON", "more_info_show_like_button",
              "LikeButton", "true", 0),
          ROW(S, HideButton, "hide_button", "TAVLO_MORE_INFO_SHOW_HIDE_BUTTON", "more_info_show_hide_button",
              "HideButton", "true", 0),
      }};
  return t;
}

template <>
const Table& TableOf<struct MoreInfo>() {
  using I = struct MoreInfo;
  // The last row only links to the nested table; its default is empty because the defaults belong
  // to the rows of MoreInfoShowOptions.
  static const Table t{
      "MoreInfo",
      {
          ROW(I, Display, "display", "TAVLO_MORE_INFO_DISPLAY", "more_info_display", "Display", "true", 0),
          ROW(I, LikeButtonAction, "like_button_action", "TAVLO_MORE_INFO_LIKE_BUTTON_ACTION",
              "more_info_like_button_action", "likeButtonAction", "[favorite]", 0,
              R"({"type":"string","enum":["album","favorite","both"]})"),
          ROW(I, HideButtonAction, "hide_button_action", "TAVLO_MORE_INFO_HIDE_BUTTON_ACTION",
              "more_info_hide_button_action", "hideButtonAction", "[tag]", 0,
              R"({"type":"string","enum":["tag","archive","both"]})"),
          ROW(I, Show, "show", "", "", "Show", "", 0),
      }};
  return t;
}

// With no environment or URL names, these switches can be named only in the file.
template <>
const Table& TableOf<WeatherLocationStatOptions>() {
  using S = WeatherLocationStatOptions;
  static const Table t{"WeatherLocationStatOptions",
                       {
                           ROW(S, Humidity, "humidity", "", "", "Humidity", "false", 0),
                           ROW(S, Wind, "wind", "", "", "Wind", "false", 0),
                           ROW(S, WindDirection, "wind_direction", "", "", "WindDirection", "false", 0),
                           ROW(S, Visibility, "visibility", "", "", "Visibility", "false", 0),
                           ROW(S, TemperatureRange, "temperature_range", "", "", "TemperatureRange", "false", 0),
                       }};
  return t;
}

template <>
const Table& TableOf<WeatherLocation>() {
  using W = WeatherLocation;
  // The schema takes a coordinate as a number or a text, and null for keys written without a
  // value, as in a bare "api:". API has no JSON name and so stays out of the JSON form even before
  // masking. The masked rows cover the place and its access data, while the display switches
  // remain readable in the dump.
  static const Table t{
      "WeatherLocation",
      {
          ROW(W, Name, "name", "", "", "Name", "", M | R),
          ROW(W, Lat, "lat", "", "", "Lat", "", M, R"({"type":["number","string"]})"),
          ROW(W, Lon, "lon", "", "", "Lon", "", M, R"({"type":["number","string"]})"),
          ROW(W, API, "api", "", "", "", "", M, R"({"type":["string","null"]})"),
          ROW(W, Unit, "unit", "", "", "Unit", "", M),
          ROW(W, Lang, "lang", "", "", "Lang", "", M),
          ROW(W, Show, "show", "", "", "Show", "", 0),
          ROW(W, Forecast, "forecast", "", "", "Forecast", "false", 0),
          ROW(W, RoundTemp, "round_temperature", "", "", "RoundTemp", "false", 0),
          ROW(W, CustomWeatherURL, "custom_weather_url", "", "", "CustomWeatherURL", "", M,
              R"({"type":["string","null"],"format":"uri"})"),
          ROW(W, Default, "default", "", "", "Default", "false", 0),
      }};
  return t;
}

template <>
const Table& TableOf<WeatherConfig>() {
  using W = WeatherConfig;
  // HasDefault has no outside name at all: the file lookup, the JSON form and the dump pass it by,
  // yet ApplyDefaults still sets it to false. It needs a row for that reset alone. The default
  // rotation interval of 60 lies above the schema's minimum of 10, and a changed default should
  // keep to that bound.
  static const Table t{"WeatherConfig",
                       {
                           ROW(W, Locations, "locations", "", "", "locations", "[]", R, R"({"minItems":1})"),
                           ROW(W, RotationInterval, "rotation_interval", "", "rotation_interval", "rotationInterval",
                               "60", 0, R"({"minimum":10})"),
                           ROW(W, HasDefault, "", "", "", "", "false", 0),
                       }};
  return t;
}

template <>
const Table& TableOf<RedirectItem>() {
  using I = RedirectItem;
  // In a redacted copy the number of items and each Type survive, while name, URL and category are
  // masked.
  static const Table t{"RedirectItem",
                       {
                           ROW(I, Name, "name", "", "", "Name", "", M | R),
                           ROW(I, URL, "url", "", "", "URL", "", M | R),
                           ROW(I, Type, "type", "", "", "Type", "", 0),
                           ROW(I, Category, "category", "", "", "Category", "", M),
                       }};
  return t;
}

template <>
const Table& TableOf<struct Redirects>() {
  using D = struct Redirects;
  static const Table t{"Redirects",
                       {
                           ROW(D, ShowAlbums, "show_albums", "", "", "ShowAlbums", "false", 0),
                           ROW(D, Items, "items", "", "", "Items", "[]", 0),
                       }};
  return t;
}

template <>
const Table& TableOf<Webhook>() {
  using H = Webhook;
  // Secret has no JSON name, so it does not appear in a payload made by toJSON, and the mark hides
  // it in the dump. Event stays readable in both.
  static const Table t{"Webhook",
                       {
                           ROW(H, URL, "url", "", "", "url", "", M | R, kURI),
                           ROW(H, Event, "event", "", "", "event", "", R),
                           ROW(H, Secret, "secret", "", "", "", "", M),
                       }};
  return t;
}

template <>
const Table& TableOf<RawFilter>() {
  using F = RawFilter;
  // ID is known to no outside form and is only reset by ApplyDefaults. The mark on Filter hides
  // the whole filter text in the dump, not just parts of it.
  static const Table t{"RawFilter",
                       {
                           ROW(F, ID, "", "", "", "", "", 0),
                           ROW(F, Name, "name", "", "", "name", "", M),
                           ROW(F, User, "user", "", "", "user", "", M),
                           ROW(F, QueryOnly, "query_only", "", "", "queryOnly", "false", 0),
                           ROW(F, Filter, "filter", "", "", "filter", "", M | R),
                       }};
  return t;
}

template <>
const Table& TableOf<struct OfflineMode>() {
  using O = struct OfflineMode;
  // No row has a URL name, so a query cannot address these settings. ParallelDownloads also lacks
  // an environment name, which leaves the file as its only named source. MaxSize accepts an
  // integer or a text in the schema.
  static const Table t{
      "OfflineMode",
      {
          ROW(O, MaxSize, "max_size", "TAVLO_OFFLINE_MODE_MAX_SIZE", "", "MaxSize", "0", 0, kTextOrInteger),
          ROW(O, NumberOfAssets, "number_of_assets", "TAVLO_OFFLINE_MODE_NUMBER_OF_ASSETS", "", "NumberOfAssets",
              "100", 0),
          ROW(O, ParallelDownloads, "parallel_downloads", "", "", "ParallelDownloads", "1", 0),
          ROW(O, ExpirationHours, "expiration_hours", "TAVLO_OFFLINE_MODE_EXPIRATION_HOURS", "", "ExpirationHours",
              "0", 0),
          ROW(O, Enabled, "enabled", "TAVLO_OFFLINE_MODE_ENABLED", "", "Enabled", "false", 0),
      }};
  return t;
}

// Every URL name is empty here, which keeps these settings out of reach of query parameters; a new
// row should keep that column empty unless a request may change it. Password is left out of the
// JSON and masked in the dump. DemoMode appears in neither, having no JSON name and the kNoDump
// mark.
template <>
const Table& TableOf<TavloSettings>() {
  using T = TavloSettings;
  // The "redirects" key of this table is separate from the top-level one: ByFile searches a single
  // table, so equal keys at different levels do not clash. Their JSON names differ as well,
  // "redirects" here and "Redirects" in Config.
  static const Table t{
      "TavloSettings",
      {
          ROW(T, Version, "version", "", "", "version", "", 0),
          ROW(T, ConfigValidationLevel, "config_validation_level", "TAVLO_CONFIG_VALIDATION_LEVEL", "",
              "configValidationLevel", "error", 0, R"({"type":"string","enum":["warning","error","off"]})"),
          ROW(T, Password, "password", "TAVLO_PASSWORD", "", "", "", M),
          ROW(T, RedirectsDeprecated, "redirects", "", "", "redirects", "[]", 0),
          ROW(T, Port, "port", "TAVLO_PORT", "", "port", "3000", 0),
          ROW(T, FetchedAssetsSize, "fetched_assets_size", "TAVLO_FETCHED_ASSETS_SIZE", "", "fetchedAssetsSize",
              "1000", 0, R"({"minimum":1,"maximum":1000})"),
          ROW(T, HTTPTimeout, "http_timeout", "TAVLO_HTTP_TIMEOUT", "", "httpTimeout", "20", 0),
          ROW(T, BehindProxy, "behind_proxy", "TAVLO_BEHIND_PROXY", "", "behindProxy", "false", 0),
          ROW(T, DisableURLQueries, "disable_url_queries", "TAVLO_DISABLE_URL_QUERIES", "", "disableURLQueries",
              "false", 0),
          ROW(T, DisableConfigEndpoint, "disable_config_endpoint", "TAVLO_DISABLE_CONFIG_ENDPOINT", "",
              "disableConfigEndpoint", "false", 0),
          ROW(T, EnableURLBuilder, "enable_url_builder", "TAVLO_ENABLE_URL_BUILDER", "", "enableURLBuilder", "false",
              0),
          ROW(T, WatchConfig, "watch_config", "TAVLO_WATCH_CONFIG", "", "watchConfig", "false", 0),
          ROW(T, MaintenanceFile, "maintenance_file", "", "", "maintenanceFile", "", 0),
          ROW(T, Cache, "cache", "TAVLO_CACHE", "", "cache", "true", 0),
          ROW(T, PreFetch, "prefetch", "TAVLO_PREFETCH", "", "preFetch", "true", 0),
          ROW(T, AssetWeighting, "asset_weighting", "TAVLO_ASSET_WEIGHTING", "", "assetWeighting", "true", 0),
          ROW(T, AllowedOrigins, "allowed_origins", "", "", "allowedOrigins", "[]", 0),
          ROW(T, Debug, "debug", "TAVLO_DEBUG", "", "debug", "false", 0),
          ROW(T, DebugVerbose, "debug_verbose", "TAVLO_DEBUG_VERBOSE", "", "debugVerbose", "false", 0),
          ROW(T, DemoMode, "demo_mode", "TAVLO_DEMO_MODE", "", "", "false", kNoDump),
      }};
  return t;
}

namespace {

// Top-level keys are read from TAVLO_ and the key in upper case; records and
// lists of records have no environment form.
Table withTopLevelEnvironment(Table t) {
  // Works on its own copy of the table, before that becomes constant. Nested tables are shared
  // through f.sub and are not changed.
  for (auto& f : t.fields) {
    if (f.file.empty() || f.kind == Kind::Record || f.kind == Kind::RecordList) continue;
    // Replaces whatever the row held, so the environment column of Config rows is left empty:
    // "show_time" becomes TAVLO_SHOW_TIME.
    f.env = "TAVLO_";
    for (char c : f.file) f.env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return t;
}

// Row order is the key order of both the JSON form and the YAML dump, so moving a row changes the
// output. A new plain setting needs a file key, from which its environment name follows, and a URL
// name only if a request may set it. Values that identify people, albums or servers carry M, or
// they would show up in the redacted copy.
Table buildConfigTable() {
  using C = Config;
  // The file key and the URL name may differ: people is "person" in a query, albums is "album" and
  // excluded_tags is "exclude_tag". The Immich address and key rows have neither a URL nor a JSON
  // name, so queries cannot name them and toJSON skips them. Rows for nested records leave the
  // default empty, since the nested table supplies it. A default should also satisfy its own
  // schema piece, as the rating of -1 does with a minimum of -1.
  return withTopLevelEnvironment(Table{
      "Config",
      {
          // Per-request fields: bound from requests and written as JSON, but not
          // in the file.
          ROW(C, History, "", "", "history", "history", "[]", kFormOnly),
          ROW(C, ClientData, "", "", "", "ClientData", "", 0),
          ROW(C, SelectedUser, "", "", "", "selectedUser", "", 0),
          ROW(C, URLParamUsers, "", "", "user", "user", "[]", M),

          ROW(C, ImmichAPIKey, "immich_api_key", "", "", "", "", M | R),
          ROW(C, ImmichURL, "immich_url", "", "", "", "", M | R),
          ROW(C, ImmichExternalURL, "immich_external_url", "", "", "", "", M, kURI),
          ROW(C, ImmichUsersAPIKeys, "immich_users_api_keys", "", "", "", "{}", M),

          ROW(C, ShowTime, "show_time", "", "show_time", "showTime", "false", 0),
          ROW(C, TimeFormat, "time_format", "", "time_format", "timeFormat", "24", 0, kTwelveOr24),
          ROW(C, ShowAmPm, "show_am_pm", "", "show_am_pm", "showAmPm", "true", 0),
          ROW(C, ShowSeconds, "show_seconds", "", "show_seconds", "showSeconds", "false", 0),
          ROW(C, ShowDate, "show_date", "", "show_date", "showDate", "false", 0),
          ROW(C, DateFormat, "date_format", "", "date_format", "dateFormat", "DD/MM/YYYY", 0),
          ROW(C, ClockSource, "clock_source", "", "clock_source", "clockSource", "client", L),

          ROW(C, Duration, "duration", "", "duration", "duration", "60", 0),
          ROW(C, DisableScreensaver, "disable_screensaver", "", "disable_screensaver", "disableScreensaver", "false",
              0),
          ROW(C, MenuPosition, "menu_position", "", "menu_position", "menuPosition", "top", 0),
          ROW(C, OptimizeImages, "optimize_images", "", "optimize_images", "optimize_images", "false", 0),
          ROW(C, UseGpu, "use_gpu", "", "use_gpu", "useGpu", "true", 0),
          ROW(C, BurnInInterval, "burn_in_interval", "", "burn_in_interval", "burnInInterval", "0", 0, kAtLeast0),
          ROW(C, BurnInDuration, "burn_in_duration", "", "burn_in_duration", "burnInDuration", "30", 0,
              R"({"minimum":1})"),
          ROW(C, BurnInOpacity, "burn_in_opacity", "", "burn_in_opacity", "burnInOpacity", "70", 0,
              R"({"minimum":0,"maximum":100})"),
          ROW(C, ShowClearCacheButton, "show_clear_cache_button", "", "show_clear_cache_button",
              "showClearCacheButton", "false", 0),
          ROW(C, ShowProgressBar, "show_progress_bar", "", "show_progress_bar", "showProgressBar", "false", 0),
          ROW(C, ProgressBarPosition, "progress_bar_position", "", "progress_bar_position", "progressBarPosition",
              "top", 0),
          ROW(C, DisableUI, "disable_ui", "", "disable_ui", "disableUi", "false", 0),
          ROW(C, DisableNavigation, "disable_navigation", "", "disable_navigation", "disableNavigation", "false", 0),
          ROW(C, Frameless, "frameless", "", "frameless", "frameless", "false", 0),
          ROW(C, FramePadding, "frame_padding", "", "frame_padding", "framePadding", "[]", 0,
              R"({"anyOf":[{"type":"integer"},{"type":"array","items":{"type":"integer"}}]})"),
          ROW(C, HideCursor, "hide_cursor", "", "hide_cursor", "hideCursor", "false", 0),
          ROW(C, FontSize, "font_size", "", "font_size", "fontSize", "100", 0),
          ROW(C, UpArrowAction, "up_arrow_action", "", "up_arrow_action", "upArrowAction", "", L, kArrowAction),
          ROW(C, DownArrowAction, "down_arrow_action", "", "down_arrow_action", "downArrowAction", "", L,
              kArrowAction),
          ROW(C, CustomCSS, "custom_css", "", "custom_css", "customCSS", "true", 0),
          ROW(C, CustomCSSClass, "custom_css_class", "", "custom_css_class", "customCSSClass", "", 0),
          ROW(C, Iframe, "iframe", "", "iframe", "iframe", "[]", 0, kTextOrSet),
          ROW(C, CacheDuration, "cache_duration", "", "cache_duration", "cacheDuration", "0", 0, kAtLeast0),

          ROW(C, People, "people", "", "person", "people", "[]", M, kTextOrSet),
          ROW(C, RequireAllPeople, "require_all_people", "", "require_all_people", "requireAllPeople", "false", 0),
          ROW(C, Albums, "albums", "", "album", "albums", "[]", M, kTextOrSet),
          ROW(C, AlbumOrder, "album_order", "", "album_order", "album_order", "random", 0),
          ROW(C, Dates, "dates", "", "date", "dates", "[]", 0, kTextOrSet),
          ROW(C, Tags, "tags", "", "tag", "tags", "[]", L | M, kTextOrSet),
          ROW(C, Rating, "rating", "", "rating", "rating", "-1", 0,
              R"({"type":"integer","minimum":-1,"maximum":5})"),
          ROW(C, Memories, "memories", "", "memories", "memories", "false", 0),
          ROW(C, MemoriesOnly, "memories_only", "", "memories_only", "memoriesOnly", "false", 0),
          ROW(C, PastMemoryDays, "past_memory_days", "", "past_memory_days", "pastMemoryDays", "0", 0,
              R"({"minimum":0,"maximum":365})"),
          ROW(C, MemoryWeight, "memory_weight", "", "", "memoryWeight", "1.0", 0),
          ROW(C, Timelines, "timelines", "", "timeline", "timelines", "[]", M, kTextOrSet),
          ROW(C, RawFilters, "raw_filters", "", "", "rawFilters", "[]", 0),

          ROW(C, ShowArchived, "show_archived", "", "show_archived", "showArchived", "false", 0),
          ROW(C, ExcludedPeople, "excluded_people", "", "exclude_person", "excludedPeople", "[]", M, kTextOrSet),
          ROW(C, ExcludedAlbums, "excluded_albums", "", "exclude_album", "excluded_albums", "[]", M, kTextOrSet),
          ROW(C, ExcludedTags, "excluded_tags", "", "exclude_tag", "excluded_tags", "[]", L | M, kTextOrSet),
          ROW(C, ExcludedPartners, "excluded_partners", "", "exclude_partner", "excluded_partners", "[]", M,
              kTextOrSet),
          ROW(C, FilterDate, "filter_date", "", "filter_date", "filterDate", "", 0),
          ROW(C, FilterNewest, "filter_newest", "", "filter_newest", "filterNewest", "0", 0,
              R"({"minimum":0,"maximum":1000})"),
          ROW(C, FilterExcludeFaces, "filter_exclude_faces", "", "filter_exclude_faces", "filterExcludeFaces",
              "false", 0),
          ROW(C, FilterFavorites, "filter_favorites", "", "filter_favorites", "filterFavorites", "false", 0),
          ROW(C, Blacklist, "blacklist", "", "", "blacklist", "[]", M,
              R"({"type":"array","items":{"type":"string"},"uniqueItems":true})"),
          ROW(C, ShowVideos, "show_videos", "", "show_videos", "showVideos", "false", 0),
          ROW(C, ExcludeVideosOver, "exclude_videos_over", "", "exclude_videos_over", "excludeVideosOver", "0", 0,
              kAtLeast0),
          ROW(C, ShowAnimatedGifs, "show_animated_gifs", "", "show_animated_gifs", "showAnimatedGifs", "false", 0),

          ROW(C, Layout, "layout", "", "layout", "layout", "single", L),
          ROW(C, Theme, "theme", "", "theme", "theme", "fade", L),
          ROW(C, BackgroundBlur, "background_blur", "", "background_blur", "backgroundBlur", "true", 0),
          ROW(C, BackgroundBlurAmount, "background_blur_amount", "", "background_blur_amount", "backgroundBlurAmount",
              "10", 0),
          ROW(C, Transition, "transition", "", "transition", "transition", "", L),
          ROW(C, FadeTransitionDuration, "fade_transition_duration", "", "fade_transition_duration",
              "fadeTransitionDuration", "1", 0, kAtLeast0),
          ROW(C, CrossFadeTransitionDuration, "cross_fade_transition_duration", "", "cross_fade_transition_duration",
              "crossFadeTransitionDuration", "1", 0, kAtLeast0),
          ROW(C, SlideTransitionDuration, "slide_transition_duration", "", "slide_transition_duration",
              "slideTransitionDuration", "2", 0, kAtLeast0),
          ROW(C, PushTransitionDuration, "push_transition_duration", "", "push_transition_duration",
              "pushTransitionDuration", "3", 0, kAtLeast0),
          ROW(C, ImageFit, "image_fit", "", "image_fit", "imageFit", "contain", L),
          ROW(C, ImageEffect, "image_effect", "", "image_effect", "imageEffect", "", L),
          ROW(C, ImageEffectAmount, "image_effect_amount", "", "image_effect_amount", "imageEffectAmount", "120", 0),
          ROW(C, UseOriginalImage, "use_original_image", "", "use_original_image", "useOriginalImage", "false", 0),
          ROW(C, LivePhotos, "live_photos", "", "live_photos", "livePhotos", "false", 0),
          ROW(C, LivePhotoLoopDelay, "live_photo_loop_delay", "", "live_photo_loop_delay", "livePhotoLoopDelay", "0",
              0),

          ROW(C, ShowImageRating, "show_image_rating", "", "show_image_rating", "showImageRating", "false", 0),
          ROW(C, ShowOwner, "show_owner", "", "show_owner", "showOwner", "false", 0),
          ROW(C, ShowAlbumName, "show_album_name", "", "show_album_name", "showAlbumName", "false", 0),
          ROW(C, ShowPersonName, "show_person_name", "", "show_person_name", "showPersonName", "false", 0),
          ROW(C, ShowPersonAge, "show_person_age", "", "show_person_age", "showPersonAge", "false", 0),
          ROW(C, ShowAgeYearUnit, "show_age_year_unit", "", "show_age_year_unit", "showAgeYearUnit", "false", 0),
          ROW(C, AgeSwitchToYearsAfter, "age_switch_to_years_after", "", "age_switch_to_years_after",
              "ageSwitchToYearsAfter", "1", 0),
          ROW(C, ShowImageTime, "show_image_time", "", "show_image_time", "showImageTime", "false", 0),
          ROW(C, ImageTimeFormat, "image_time_format", "", "image_time_format", "imageTimeFormat", "", 0,
              kTwelveOr24),
          ROW(C, ShowImageDate, "show_image_date", "", "show_image_date", "showImageDate", "false", 0),
          ROW(C, ImageDateFormat, "image_date_format", "", "image_date_format", "imageDateFormat", "", 0),
          ROW(C, ShowImageDescription, "show_image_description", "", "show_image_description",
              "showImageDescription", "false", 0),
          ROW(C, ShowImageCamera, "show_image_camera", "", "show_image_camera", "showImageCamera", "false", 0),
          ROW(C, ShowImageExif, "show_image_exif", "", "show_image_exif", "showImageExif", "false", 0),
          ROW(C, ShowImageQR, "show_image_qr", "", "show_image_qr", "showImageQR", "false", 0),
          ROW(C, ShowImageLocation, "show_image_location", "", "show_image_location", "showImageLocation", "false",
              0),
          ROW(C, ImageLocation, "image_location", "", "", "imageLocation", "", 0),
          ROW(C, HideCountries, "hide_countries", "", "hide_countries", "hideCountries", "[]", 0, kTextOrSet),
          ROW(C, ShowImageID, "show_image_id", "", "show_image_id", "showImageID", "false", 0),
          ROW(C, ShowUser, "show_user", "", "show_user", "showUser", "false", 0),
          ROW(C, MoreInfo, "more_info", "", "", "moreInfo", "", 0),
          ROW(C, ButtonOpenInApp, "button_open_in_app", "", "button_open_in_app", "buttonOpenInApp", "false", 0),
          ROW(C, QrCodeOpenInApp, "qr_code_open_in_app", "", "qr_code_open_in_app", "qrCodeOpenInApp", "true", 0),

          ROW(C, SleepStart, "sleep_start", "", "sleep_start", "sleepStart", "", 0, kTextOrInteger),
          ROW(C, SleepEnd, "sleep_end", "", "sleep_end", "sleepEnd", "", 0, kTextOrInteger),
          ROW(C, SleepIcon, "sleep_icon", "", "sleep_icon", "sleepIcon", "true", 0),
          ROW(C, SleepDimScreen, "sleep_dim_screen", "", "sleep_dim_screen", "sleepDimScreen", "false", 0),
          ROW(C, DisableSleep, "disable_sleep", "", "disable_sleep", "disableSleep", "false", 0),

          ROW(C, Weather, "weather", "", "", "weather", "", 0),
          ROW(C, Redirects, "redirects", "", "", "Redirects", "", 0),
          ROW(C, Webhooks, "webhooks", "", "", "webhooks", "[]", 0),
          ROW(C, OfflineMode, "offline_mode", "", "", "offlineMode", "", 0),
          ROW(C, UseOfflineMode, "use_offline_mode", "", "use_offline_mode", "useOfflineMode", "false", 0),
          ROW(C, Tavlo, "tavlo", "", "", "tavlo", "", 0),
      }});
}

}  // namespace

const Table& ConfigTable() {
  // Finished in one step, environment names included, so no caller can see a half-built table.
  static const Table t = buildConfigTable();
  return t;
}

// Lets generic code ask for the root like any other record. It returns the same object as
// ConfigTable, so field pointers from either are interchangeable.
template <>
const Table& TableOf<Config>() {
  return ConfigTable();
}

// Only the listed spellings count. There is no trimming, unlike in the number parsers, so " true"
// fails, as do "yes", "on" and "tRUE".
Result<bool> ParseBool(std::string_view s) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : yes) {
    if (s == w) return true;
  }
  for (auto w : no) {
    if (s == w) return false;
  }
  return Fail("invalid boolean \"" + std::string(s) + "\"");
}


Result<int64_t> ParseInt(std::string_view text) {
  // Always decimal: a leading zero is not an octal prefix ("0700" is 700).
  auto s = std::string(utils::TrimSpace(text));
  if (s.empty()) return Fail("invalid integer \"" + std::string(text) + "\"");
  // At most one sign is accepted: "+5" is 5, while "-" alone and "--5" fail.
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return Fail("invalid integer \"" + std::string(text) + "\"");
  // strtoll would stop quietly at the first odd character and turn "12px" into 12, so each
  // character is checked beforehand.
  for (size_t k = i; k < s.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return Fail("invalid integer \"" + std::string(text) + "\"");
  }
  // On overflow strtoll returns the nearest limit and reports it only through errno:
  // 9223372036854775808 would otherwise pass as a value one lower. errno has to be cleared because
  // success does not reset it.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return Fail("integer out of range \"" + std::string(text) + "\"");
  return static_cast<int64_t>(v);
}

Result<double> ParseNumber(std::string_view text) {
  auto s = std::string(utils::TrimSpace(text));
  if (s.empty()) return Fail("invalid number \"" + std::string(text) + "\"");
  // end shows how far strtod got. It must reach the end of the trimmed text, so "1.5x" is refused
  // instead of being read as 1.5; "1e3" is accepted as 1000, and "1e400" fails as out of range.
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // No setting has a use for infinities or NaN, and they have no JSON form.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) {
    return Fail("invalid number \"" + std::string(text) + "\"");
  }
  return v;
}

// Brackets decide about spaces: "[a, b]" gives "a" and "b", but "a, b" gives "a" and " b". Empty
// parts are kept, so "a,,b" has three entries and "a," has two. Quotes have no meaning here, and a
// comma always separates.
Texts SplitList(std::string_view text) {
  Texts out;
  // The length test comes first because front and back may not be called on an empty view.
  bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  // Without this, "" and "[]" would give a list holding one empty text instead of an empty list.
  if (text.empty()) return out;
  size_t start = 0;
  // The part is stored before the end is tested, so the text after the last comma is not lost.
  while (true) {
    size_t comma = text.find(',', start);
    auto part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.emplace_back(bracketed ? utils::TrimSpace(part) : part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Overwrites every field that has a row, including those without any outside name, so it must run
// before values from other sources are put in. Members without a row keep what they had. The kind
// selects the type used for access, which is correct because row derived it from the member
// itself.
void ApplyDefaults(const Table& table, void* record) {
  for (const auto& f : table.fields) {
    switch (f.kind) {
      // An empty default gives the zero value, and so does one that cannot be parsed. No error is
      // raised, so a typing mistake in a table shows up only as false or 0.
      case Kind::Bool: f.Ref<bool>(record) = f.def.empty() ? false : ParseBool(f.def).value_or(false); break;
      case Kind::Int: f.Ref<int64_t>(record) = f.def.empty() ? 0 : ParseInt(f.def).value_or(0); break;
      case Kind::Number: f.Ref<double>(record) = f.def.empty() ? 0 : ParseNumber(f.def).value_or(0); break;
      case Kind::Number32:
        f.Ref<float>(record) = f.def.empty() ? 0.0f : static_cast<float>(ParseNumber(f.def).value_or(0));
        break;
      // The text is stored as written and the marks are not consulted, so a default in an L row
      // must already be in lower case, as "single" and "fade" are.
      case Kind::Text: f.Ref<std::string>(record) = f.def; break;
      case Kind::TextList: f.Ref<Texts>(record) = SplitList(f.def); break;
      case Kind::IntList: {
        auto& v = f.Ref<Integers>(record);
        v.clear();
        // Entries are read one by one, and an unreadable one becomes 0 instead of being dropped,
        // so the length of the list is kept.
        for (const auto& t : SplitList(f.def)) v.push_back(ParseInt(t).value_or(0));
        break;
      }
      // The default text is not read for maps, so the "{}" in a row only documents the empty
      // state.
      case Kind::TextMap: f.Ref<TextMap>(record).clear(); break;
      case Kind::Record: ApplyDefaults(*f.sub, f.member(record)); break;
      // The "[]" of such a row is not parsed either; the list is simply emptied. Elements added
      // later get no defaults from this call and need one of their own with f.sub.
      case Kind::RecordList: f.list->resize(f.member(record), 0); break;
    }
  }
}

}  // namespace tavlo::config
