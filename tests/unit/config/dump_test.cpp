/*
 * Checks what a configuration gives away when it is turned into text: the YAML dump, the debug
 * string, the JSON form and the log entries written while loading. withSecrets plants the word
 * SENTINEL in its secrets, so one substring search finds a leak in whichever output it turns up.
 * The other tests parse the outputs back to show that masking and quoting leave the remaining
 * settings readable, and that masking works on a copy.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "config/config.hpp"
#include "config/fields.hpp"
#include "config/json.hpp"
#include "config/settings.hpp"
#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

using testing::LoadText;
using testing::ScopedEnv;
using testing::TempDir;

// A configuration carrying every secret, each a text found nowhere else.
Config withSecrets() {
  Config c = New();
  c.ImmichURL = "http://immich.local";
  c.ImmichAPIKey = "SENTINEL-API-KEY";
  c.ImmichUsersAPIKeys = {{"default", "SENTINEL-API-KEY"}, {"bob", "SENTINEL-USER-KEY"}};
  c.Tavlo.Password = "SENTINEL-PASSWORD";
  // String() returns only a short hint without this flag, and a search of that hint for secrets
  // would prove nothing.
  c.Tavlo.DebugVerbose = true;
  c.Webhooks = {{"http://hooks.local/in", "asset.new", "SENTINEL-HOOK-SECRET"}};
  WeatherLocation w;
  w.Name = "Home";
  w.Lat = "51.5";
  w.Lon = "0.1";
  w.API = "SENTINEL-WEATHER-KEY";
  w.Forecast = true;
  c.Weather.Locations = {w};
  return c;
}

TEST(Secrets, NeverInTheDumpTheDebugTextOrTheJSONForm) {
  Config c = withSecrets();
  std::string json = DumpJSON(c.ToJSON());
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"dump", c.SanitizedYaml("3.2.0")}, {"String", c.String()}, {"JSON", json}}) {
    EXPECT_EQ(text.find("SENTINEL"), std::string::npos) << name << ":\n" << text;
  }
  // The JSON form still carries the webhook and the location's other fields.
  EXPECT_NE(json.find("http://hooks.local/in"), std::string::npos);
  // These keep the search above from passing merely because whole objects were left out of the
  // JSON.
  EXPECT_NE(json.find("\"event\":\"asset.new\""), std::string::npos);
  EXPECT_NE(json.find("\"Name\":\"Home\""), std::string::npos);
  EXPECT_NE(json.find("\"Forecast\":true"), std::string::npos);
}

TEST(Secrets, NeverLoggedWhileLoading) {
  ScopedEnv env;
  TempDir dir;
  // The password comes from the environment and the other secrets from the file, so both sources
  // are covered.
  env.Set("TAVLO_PASSWORD", "SENTINEL-PASSWORD");
  // The capture has to exist before the load and the String() call, so that entries from either
  // one are searched.
  log::Capture cap;
  auto cfg = LoadText(
      "immich_url: http://immich.local\nimmich_api_key: SENTINEL-API-KEY\n"
      "immich_users_api_keys: {bob: SENTINEL-USER-KEY}\n"
      "webhooks:\n  - {url: 'http://h', event: e, secret: SENTINEL-HOOK-SECRET}\n"
      "weather:\n  locations:\n    - {name: Home, api: SENTINEL-WEATHER-KEY}\n"
      "tavlo:\n  debug_verbose: true\n",
      dir);
  ASSERT_TRUE(cfg) << cfg.error().message;
  (void)cfg->String();
  for (const auto& e : cap.Entries()) {
    EXPECT_EQ(e.message.find("SENTINEL"), std::string::npos) << e.message;
    // A secret could sit in a structured value as well as in the message. A failure here prints
    // only the message and the key, not the value.
    for (const auto& kv : e.kv) EXPECT_EQ(kv.value.find("SENTINEL"), std::string::npos) << e.message << " " << kv.key;
  }
}

TEST(SanitizedYaml, MasksMarkedValues) {
  Config c = withSecrets();
  c.People = {"a", "b"};
  c.Dates = {"today"};
  // An empty value under a masked key must be dumped as empty, not as REDACTED, so the dump still
  // shows that nothing was set.
  c.ImmichExternalURL = "";
  std::string dump = c.SanitizedYaml("3.2.0");
  // Taking everything from the last match to the end and comparing it with one whole line also
  // proves that the version closes the dump.
  auto pos = dump.rfind("immich_version: ");
  ASSERT_NE(pos, std::string::npos);
  EXPECT_EQ(dump.substr(pos), "immich_version: 3.2.0\n");

  YAML::Node y = YAML::Load(dump);
  EXPECT_EQ(y["immich_api_key"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["immich_url"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["immich_external_url"].as<std::string>(), "");
  EXPECT_EQ(y["people"].size(), 2u);
  EXPECT_EQ(y["people"][1].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["dates"][0].as<std::string>(), "today");
  // The keys of this map are user names, so they are masked too. The counter keeps them apart:
  // with one shared replacement, "default" and "bob" would collide and the map could not hold two
  // entries.
  EXPECT_EQ(y["immich_users_api_keys"]["REDACTED_1"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["immich_users_api_keys"]["REDACTED_2"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["immich_users_api_keys"].size(), 2u);
  EXPECT_EQ(y["webhooks"][0]["event"].as<std::string>(), "asset.new");
  EXPECT_EQ(y["webhooks"][0]["url"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["webhooks"][0]["secret"].as<std::string>(), "REDACTED");
  EXPECT_EQ(y["weather"]["locations"][0]["name"].as<std::string>(), "REDACTED");
  EXPECT_TRUE(y["weather"]["locations"][0]["forecast"].as<bool>());
  // Texts that would read back as another type keep their quotes.
  EXPECT_EQ(y["time_format"].Tag(), "!");
  // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?", which is how the check above
  // sees the quotes after parsing.
  EXPECT_EQ(y["time_format"].as<std::string>(), "24");
  // Fields without a file key, and demo mode, are not in the dump.
  EXPECT_FALSE(y["tavlo"]["demo_mode"]);
  // Looking up a missing key yields a node that converts to false, so no exception is involved.
  EXPECT_FALSE(y["History"]);
  EXPECT_FALSE(y["weather"]["HasDefault"]);
}

// Sends a configuration through SanitizedYaml, ParseYAML and Decode into a fresh one, then
// compares the JSON forms of both. Only settings that the dump leaves unmasked can be used here,
// since a masked one would come back as REDACTED.
TEST(SanitizedYaml, UnmaskedSettingsReadBackUnchanged) {
  Config c = New();
  c.Duration = 15;
  // "0700" and "12" look like numbers and must come back as the same texts, with the leading zero
  // kept.
  c.SleepStart = "0700";
  c.TimeFormat = "12";
  c.FramePadding = {1, 2};
  c.Theme = "bubble";
  c.Rating = 4;
  // 0.1 has no exact binary form, so the dump must print enough digits to give back the same
  // 32-bit value.
  c.FadeTransitionDuration = 0.1f;
  c.MemoryWeight = 2.5;
  // "true" and the empty text would read back as a boolean and a null if they were written without
  // quotes.
  c.Dates = {"2024-01-01_to_today", "true", ""};
  // Unquoted, the colon and blank would start a map and the blank and # would start a comment.
  c.DateFormat = "YYYY: MM #x";
  c.MoreInfo.Show.QRCode = false;
  c.Redirects.Items = {{"", "", "external", ""}};
  c.Tavlo.Port = 4000;
  c.Tavlo.AllowedOrigins = {"https://a.example"};
  std::string dump = c.SanitizedYaml("");
  auto tree = ParseYAML(dump);
  ASSERT_TRUE(tree) << tree.error().message << "\n" << dump;
  // Starting from the defaults means that a setting lost from the dump shows up as its default in
  // the comparison.
  Config back = New();
  ASSERT_TRUE(Decode(*tree, ConfigTable(), &back));
  EXPECT_EQ(back.ToJSON().dump(1), c.ToJSON().dump(1)) << dump;
}

// YAML 1.1 readers take these words as booleans; the dump must keep them texts.
TEST(SanitizedYaml, QuotesWordsOlderReadersTakeForBooleans) {
  for (const char* word : {"off", "On", "YES", "no", "y", "N"}) {
    Config c = New();
    c.Tavlo.ConfigValidationLevel = word;
    c.DateFormat = word;
    std::string dump = c.SanitizedYaml("");
    // The word is checked both in a nested section and at the top level, and in several letter
    // cases, with its quotes as part of the search text.
    EXPECT_NE(dump.find(std::string("config_validation_level: \"") + word + "\""), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("date_format: \"") + word + "\""), std::string::npos) << dump;
  }
  Config c = New();
  // Starts with "y" but is no boolean word, so quoting must go by the whole word and not by its
  // first letter.
  c.DateFormat = "yesterday";
  EXPECT_NE(c.SanitizedYaml("").find("date_format: yesterday\n"), std::string::npos);
}

TEST(String, NeedsDebugVerbose) {
  Config c = New();
  c.Tavlo.Debug = true;
  EXPECT_EQ(c.String(), "use debug_verbose for more info");
  c.Tavlo.DebugVerbose = true;
  std::string s = c.String();
  ASSERT_FALSE(s.empty());
  // A line break and a blank after the brace mean that the JSON is indented rather than written on
  // one line.
  EXPECT_EQ(s.substr(0, 3), "{\n ");
  EXPECT_EQ(nlohmann::json::parse(s)["tavlo"]["debugVerbose"], true);
}

TEST(String, MasksWhatTheDumpMasks) {
  Config c = withSecrets();
  // The webhook's secret is left empty here, so the token inside the URL is what the search has to
  // find if the URL goes unmasked.
  c.Webhooks = {{"https://hooks.local/in/SENTINEL-HOOK-TOKEN", "asset.new", ""}};
  c.Weather.Locations[0].CustomWeatherURL = "https://weather.local/now?appid=SENTINEL-WEATHER-KEY";
  // Too short to search for reliably, so this one is checked by position after parsing.
  c.People = {"a"};
  std::string s = c.String();
  EXPECT_EQ(s.find("SENTINEL"), std::string::npos) << s;
  auto j = nlohmann::json::parse(s);
  EXPECT_EQ(j["webhooks"][0]["url"], "REDACTED");
  EXPECT_EQ(j["webhooks"][0]["event"], "asset.new");
  EXPECT_EQ(j["people"][0], "REDACTED");
  EXPECT_EQ(j["tavlo"]["debugVerbose"], true);
}

TEST(JSONForm, DeclarationOrderAndEscapedMarkup) {
  Config c = New();
  c.CustomCSSClass = "<b>&";
  auto j = c.ToJSON();
  std::vector<std::string> first;
  for (auto it = j.begin(); it != j.end() && first.size() < 5; ++it) first.push_back(it.key());
  // A plain nlohmann object sorts its keys and would put "ClientData" before "history"; this order
  // holds only if ToJSON keeps the order of insertion.
  EXPECT_EQ(first, (std::vector<std::string>{"history", "ClientData", "selectedUser", "user", "showTime"}));
  std::string text = DumpJSON(j);
  EXPECT_NE(text.find(R"("customCSSClass":"\u003cb\u003e\u0026")"), std::string::npos);
  // A whole floating-point value is written as 1, not 1.0.
  EXPECT_NE(text.find(R"("fadeTransitionDuration":1)"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text)["customCSSClass"], "<b>&");
}

TEST(RedactedCopy, LeavesTheSourceAlone) {
  Config c = withSecrets();
  Config r = RedactedCopy(c);
  EXPECT_EQ(r.ImmichAPIKey, "REDACTED");
  EXPECT_EQ(r.Webhooks[0].Secret, "REDACTED");
  EXPECT_EQ(r.Webhooks[0].Event, "asset.new");
  // Both a plain member and an element inside a list are compared, since a copy that shared its
  // lists would change the source through them.
  EXPECT_EQ(c.ImmichAPIKey, "SENTINEL-API-KEY");
  EXPECT_EQ(c.Webhooks[0].Secret, "SENTINEL-HOOK-SECRET");
}

}  // namespace
}  // namespace tavlo::config
