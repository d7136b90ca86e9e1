/*
 * Runs Config::Load on temporary directories and checks the whole path from finding a file to the
 * finished settings: search order, permissions, YAML parsing, limits on size and nesting,
 * environment and secret files, schema validation, decoding and the final checks. Most tests are
 * tables of cases, each given its own ScopedEnv and TempDir so that nothing carries over.
 * Variables and files must be in place before Load is called, and a log capture must be open by
 * then if its entries are to be examined.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

using testing::kMinimal;
using testing::LoadText;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// From weakest to strongest, the sources are the default, the file, the environment variable, the
// file named by a _FILE variable and the credentials directory. The cases pit neighbours in this
// order against each other, so a change of order fails by name.
TEST(Load, PrecedenceOfDefaultFileEnvironmentAndSecrets) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::pair<std::string, std::string>> env;    // "{dir}" stands for the temporary directory
    std::vector<std::pair<std::string, std::string>> files;  // secret files in the temporary directory
    std::function<void(const Config&)> check;
  };
  // The first location has no key and the second has its own, so filling in the shared weather key
  // must change only the first.
  const std::string weather =
      "weather:\n  locations:\n    - {name: Home, lat: '1', lon: '2'}\n    - {name: Work, lat: '1', lon: '2', api: own}\n";
  // A list from one variable is split at the comma and nothing else, so "a, b" gives "a" and " b"
  // with the blank kept. Secrets are trimmed instead: "  cred-key  " with its line break becomes
  // "cred-key".
  std::vector<Case> cases = {
      {"default", kMinimal, {}, {}, [](const Config& c) { EXPECT_EQ(c.Tavlo.Port, 3000); }},
      {"file", std::string(kMinimal) + "tavlo:\n  port: 4000\n", {}, {},
       [](const Config& c) { EXPECT_EQ(c.Tavlo.Port, 4000); }},
      {"environment over file", std::string(kMinimal) + "tavlo:\n  port: 3000\n", {{"TAVLO_PORT", "8080"}}, {},
       [](const Config& c) { EXPECT_EQ(c.Tavlo.Port, 8080); }},
      {"top-level variable", kMinimal, {{"TAVLO_DURATION", "15"}, {"TAVLO_SHOW_TIME", "true"}}, {},
       [](const Config& c) {
         EXPECT_EQ(c.Duration, 15);
         EXPECT_TRUE(c.ShowTime);
       }},
      {"list from one text", kMinimal, {{"TAVLO_IFRAME", "a, b"}}, {},
       [](const Config& c) { EXPECT_EQ(c.Iframe, (Texts{"a", " b"})); }},
      {"integer list from the environment", kMinimal, {{"TAVLO_FRAME_PADDING", "10,20"}}, {},
       [](const Config& c) { EXPECT_EQ(c.FramePadding, (Integers{10, 20})); }},
      {"empty variable counts as unset", std::string(kMinimal) + "duration: 30\n", {{"TAVLO_DURATION", ""}}, {},
       [](const Config& c) { EXPECT_EQ(c.Duration, 30); }},
      {"nested variable", kMinimal, {{"TAVLO_MORE_INFO_SHOW_QR_CODE", "false"}, {"TAVLO_OFFLINE_MODE_MAX_SIZE", "2GB"}},
       {},
       [](const Config& c) {
         // One switch is turned off and its neighbour is checked as well, to show that a nested
         // variable does not reset the rest of its section.
         EXPECT_FALSE(c.MoreInfo.Show.QRCode);
         EXPECT_TRUE(c.MoreInfo.Show.AssetLink);
         EXPECT_EQ(c.OfflineMode.MaxSize, "2GB");
       }},
      {"environment alone", "", {{"TAVLO_IMMICH_URL", "http://env"}, {"TAVLO_IMMICH_API_KEY", "env-key"}}, {},
       [](const Config& c) {
         EXPECT_EQ(c.ImmichURL, "http://env");
         EXPECT_EQ(c.ImmichAPIKey, "env-key");
       }},
      {"secret file over environment and file",
       kMinimal,
       {{"TAVLO_IMMICH_API_KEY", "env-key"}, {"TAVLO_IMMICH_API_KEY_FILE", "{dir}/api"}},
       {{"api", "file-key\n"}},
       [](const Config& c) { EXPECT_EQ(c.ImmichAPIKey, "file-key"); }},
      {"credentials directory over secret file",
       kMinimal,
       {{"TAVLO_IMMICH_API_KEY_FILE", "{dir}/api"}, {"CREDENTIALS_DIRECTORY", "{dir}/creds"}},
       {{"api", "file-key"}, {"creds/tavlo_immich_api_key", "  cred-key  \n"}},
       [](const Config& c) { EXPECT_EQ(c.ImmichAPIKey, "cred-key"); }},
      {"password file", kMinimal, {{"TAVLO_PASSWORD_FILE", "{dir}/pw"}}, {{"pw", "s3cret\n"}},
       [](const Config& c) { EXPECT_EQ(c.Tavlo.Password, "s3cret"); }},
      {"empty secret file keeps the value", kMinimal, {{"TAVLO_IMMICH_API_KEY_FILE", "{dir}/api"}}, {{"api", " \n"}},
       [](const Config& c) { EXPECT_EQ(c.ImmichAPIKey, "key-1"); }},
      {"missing secret file keeps the value", kMinimal, {{"TAVLO_IMMICH_API_KEY_FILE", "{dir}/none"}}, {},
       [](const Config& c) { EXPECT_EQ(c.ImmichAPIKey, "key-1"); }},
      {"weather key fills only locations without one",
       std::string(kMinimal) + weather,
       {{"TAVLO_WEATHER_API_KEY_FILE", "{dir}/w"}},
       {{"w", "wkey"}},
       [](const Config& c) {
         // Guards the two index accesses below. A failure here leaves only this lambda, not the
         // test around it.
         ASSERT_EQ(c.Weather.Locations.size(), 2u);
         EXPECT_EQ(c.Weather.Locations[0].API, "wkey");
         EXPECT_EQ(c.Weather.Locations[1].API, "own");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    // Taken by value because the text is edited below while the table has to stay as it is.
    for (auto [k, v] : c.env) {
      // The directory does not exist until this iteration, so its path is filled in now. The 5 is
      // the length of "{dir}", and only the first occurrence is replaced.
      if (auto p = v.find("{dir}"); p != std::string::npos) v.replace(p, 5, dir.path().string());
      env.Set(k, v);
    }
    Config cfg = New();
    // An empty text writes no file at all, so the "environment alone" case really loads without
    // one. LoadText would have created an empty config.yaml.
    if (!c.yaml.empty()) dir.Write("config.yaml", c.yaml);
    auto st = cfg.Load(dir.path());
    ASSERT_TRUE(st) << st.error().message;
    c.check(cfg);
  }
}

TEST(Load, SecretFileValuesAreNeverLogged) {
  ScopedEnv env;
  TempDir dir;
  dir.Write("api", "SENTINEL-KEY");
  env.Set("TAVLO_IMMICH_API_KEY_FILE", (dir.path() / "api").string());
  log::Capture cap;
  auto cfg = LoadText(kMinimal, dir);
  ASSERT_TRUE(cfg);
  // Proves that the secret was read; otherwise the search below could pass because there was
  // nothing to leak.
  EXPECT_TRUE(cap.Has(log::Level::Info, "Loaded Immich API key"));
  for (const auto& e : cap.Entries()) {
    EXPECT_EQ(e.message.find("SENTINEL"), std::string::npos);
    for (const auto& kv : e.kv) EXPECT_EQ(kv.value.find("SENTINEL"), std::string::npos) << kv.key;
  }
}

// A secret file that gives nothing does not stop the load: the key from config.yaml stays, and a
// log line tells the cause.
TEST(Load, SecretFilesThatGiveNothingSayWhy) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    log::Level level;
    const char* line;
  };
  // A missing or blank file is a warning, while something that exists but cannot be read, here a
  // directory, is an error.
  std::vector<Case> cases = {
      {"missing", [](const TempDir&) {}, log::Level::Warn, "Secret file not found"},
      {"blanks only", [](const TempDir& d) { d.Write("api", " \n\t\n"); }, log::Level::Warn, "Secret file is empty"},
      {"a directory", [](const TempDir& d) { fs::create_directory(d.path() / "api"); }, log::Level::Error,
       "Failed to read secret file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    TempDir dir;
    c.prepare(dir);
    env.Set("TAVLO_IMMICH_API_KEY_FILE", (dir.path() / "api").string());
    log::Capture cap;
    auto cfg = LoadText(kMinimal, dir);
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(cfg->ImmichAPIKey, "key-1");
    EXPECT_TRUE(cap.Has(c.level, c.line));
    // The success line must not appear when the value was kept from elsewhere.
    EXPECT_FALSE(cap.Has(log::Level::Info, "Loaded Immich API key"));
  }
}

TEST(Load, FileSearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string wantFile;  // relative to the directory
    // Each file in a case carries a different duration, so the loaded number tells which one was
    // read: 9 means config.json won over the config.yaml holding 8.
    int64_t wantDuration;
  };
  const std::string base = kMinimal;
  std::vector<Case> cases = {
      {"config.yml in ./config/", {{"config/config.yml", base + "duration: 7\n"}}, "config/config.yml", 7},
      {"config.json before config.yaml, read as YAML",
       {{"config.yaml", base + "duration: 8\n"}, {"config.json", base + "duration: 9\n"}},
       "config.json",
       9},
      {"the working directory before ./config/",
       {{"config.yaml", base + "duration: 10\n"}, {"config/config.yaml", base + "duration: 11\n"}},
       "config.yaml",
       10},
      {"a file without extension", {{"config", base + "duration: 12\n"}}, "config", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    // The mode of a new directory depends on the umask, and a ./config that is not 755 can make
    // the load fail. In the last case "config" is a plain file, and the same call just changes its
    // mode.
    if (fs::exists(dir.path() / "config")) fs::permissions(dir.path() / "config", fs::perms(0755));
    Config cfg = New();
    auto st = cfg.Load(dir.path());
    ASSERT_TRUE(st) << st.error().message;
    // Both sides need the same spelling for the paths to compare equal, hence the normalised form.
    EXPECT_EQ(fs::path(cfg.V.ConfigFile), (dir.path() / c.wantFile).lexically_normal());
    EXPECT_EQ(cfg.Duration, c.wantDuration);
  }
}

TEST(Load, NoFileAndTheConfigDirectory) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string wantError;  // empty: loads from the environment
  };
  // Having no file is fine while ./config is absent or has mode 755, because the settings may come
  // from the environment. With another mode the file might be there but out of reach, so the load
  // fails and names both problems.
  std::vector<Case> cases = {
      {"no ./config", [](const fs::path&) {}, ""},
      {"./config with 755",
       [](const fs::path& d) {
         fs::create_directory(d / "config");
         fs::permissions(d / "config", fs::perms(0755));
       },
       ""},
      {"./config with 775",
       [](const fs::path& d) {
         fs::create_directory(d / "config");
         // Set explicitly, since the umask could already have removed the group's write bit at
         // creation.
         fs::permissions(d / "config", fs::perms(0775));
       },
       "config directory permission is 775, it should be 755\nconfig file \"config\" not found in \"["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // The URL and the key are required, so without them the cases expected to load would fail for
    // another reason.
    env.Set("TAVLO_IMMICH_URL", "http://env");
    env.Set("TAVLO_IMMICH_API_KEY", "k");
    TempDir dir;
    c.prepare(dir.path());
    log::Capture cap;
    Config cfg = New();
    auto st = cfg.Load(dir.path());
    if (c.wantError.empty()) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_TRUE(cap.Has(log::Level::Info, "Not using config.yaml"));
      EXPECT_EQ(cfg.V.ConfigFile, "");
    } else {
      ASSERT_FALSE(st);
      // Only the start is compared, because the message goes on with a path that differs in each
      // run.
      EXPECT_EQ(st.error().message.rfind(c.wantError, 0), 0u) << st.error().message;
    }
  }
}

TEST(Load, ConfigPathThatIsAFileIsFoundAsTheConfigFile) {
  // A plain file named "config" is itself a configuration file without extension.
  ScopedEnv env;
  // The name is the one also used for the ./config/ directory, so this shows that a plain file
  // there is not mistaken for it.
  TempDir dir;
  dir.Write("config", "immich_url: http://x\nimmich_api_key: k\nduration: 5\n");
  Config cfg = New();
  ASSERT_TRUE(cfg.Load(dir.path()));
  EXPECT_EQ(cfg.Duration, 5);
}

TEST(Load, UnreadableFileReportsItsPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScopedEnv env;
  TempDir dir;
  auto p = dir.Write("config.yaml", kMinimal);
  // Leaves the owner only the write bit: the file is found, but opening it for reading fails.
  fs::permissions(p, fs::perms(0200));
  Config cfg = New();
  auto st = cfg.Load(dir.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("config file permission is 200, it should be 644: ", 0), 0u)
      << st.error().message;
}

TEST(Load, BrokenFilesFailWithTheirCause) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  };
  // A repeated key is refused at the top level and in sections alike, rather than letting one of
  // the two values win silently.
  std::vector<Case> cases = {
      {"not YAML", "immich_url: [http://x\n", "invalid YAML: "},
      {"repeated key", std::string(kMinimal) + "duration: 5\nduration: 6\n", "key \"duration\" is repeated"},
      {"repeated nested key", std::string(kMinimal) + "tavlo:\n  port: 1\n  port: 2\n", "key \"port\" is repeated"},
      {"quote never closed", std::string(kMinimal) + "date_format: \"DD\n", "quoted value is never closed"},
      {"not a map", "- a\n- b\n", "invalid YAML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    TempDir dir;
    auto cfg = LoadText(c.yaml, dir);
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().message.find(c.want), std::string::npos) << cfg.error().message;
  }
}

// Eight lines whose anchors each hold ten copies of the one before: 10^7
// values once expanded.
std::string nestedAliases() {
  std::string yaml = std::string(kMinimal) + "x0: &a0 [a, a, a, a, a, a, a, a, a, a]\n";
  for (int i = 1; i < 8; ++i) {
    std::string p = "*a" + std::to_string(i - 1);
    // With i = 1 this writes "x1: &a1 [*a0, *a0, ...]". An alias may only refer to an anchor
    // defined before it, so the lines have to be built in this order.
    yaml += fmt::format("x{0}: &a{0} [{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}]\n", i, p);
  }
  // The last alias sits under a real setting, so the expansion is asked for where a list is
  // expected.
  return yaml + "albums: *a7\n";
}

TEST(Load, HostileFilesAreRefusedWithWhatAndWhere) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want;  // parts of the error
  };
  const std::vector<Case> cases = {
      {"nested aliases", nestedAliases(), {"invalid YAML: too many nodes", "config.yaml"}},
      {"an alias inside its own anchor", std::string(kMinimal) + "albums: &a [*a]\n",
       {"invalid YAML: line 3, column", "an alias refers to a value that contains it"}},
      {"an alias deeper inside its anchor", std::string(kMinimal) + "tavlo: &t\n  redirects: [{name: *t}]\n",
       {"an alias refers to a value that contains it"}},
      {"nesting past the bound", std::string(kMinimal) + "albums: " + std::string(200, '[') + std::string(200, ']') + "\n",
       {"invalid YAML: line 3, column", "nesting too deep: more than 64 levels"}},
      {"nesting past the parser's own guard", std::string(kMinimal) + "albums: " + std::string(3000, '[') +
                                                  std::string(3000, ']') + "\n",
       {"invalid YAML: line 3, column", "nesting too deep"}},
      {"one long value copied by aliases", std::string(kMinimal) + "x: &s '" + std::string(1u << 20, 'a') +
                                               "'\nalbums: [" + [] {
                                                 // Sixty references to a text of 2^20 bytes stand for
                                                 // about 60 MiB, while the file itself stays little
                                                 // above 1 MiB and thus below the size bound of
                                                 // 4194304 bytes. YAML allows the comma after the
                                                 // last entry of a bracketed list.
                                                 std::string refs;
                                                 for (int i = 0; i < 60; ++i) refs += "*s, ";
                                                 return refs;
                                               }() + "]\n",
       {"invalid YAML: line", "too much text"}},
      {"a file past the size bound", std::string(kMinimal) + "# " + std::string(kMaxConfigFileBytes, 'x') + "\n",
       {"reading config file", "larger than 4194304 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    TempDir dir;
    // The steady clock is not affected when the system time is adjusted during the run.
    auto start = std::chrono::steady_clock::now();
    auto cfg = LoadText(c.yaml, dir);
    ASSERT_FALSE(cfg);
    for (const auto& part : c.want) EXPECT_NE(cfg.error().message.find(part), std::string::npos) << cfg.error().message;
    // Refused from what was read, not after expanding it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(Load, LargeButHonestFilesLoad) {
  // 20,000 album ids, each checked for repeats: the pairwise check took 19 s.
  std::string yaml = std::string(kMinimal) + "albums:\n";
  // The counter is written as eight hexadecimal digits, so all the ids differ.
  for (int i = 0; i < 20000; ++i) yaml += fmt::format("  - {:08x}-0000-4000-8000-000000000000\n", i);
  ScopedEnv env;
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto cfg = LoadText(yaml, dir);
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->Albums.size(), 20000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Aliases used a few times are fine; a repeat among many ids is still found.
  auto aliased = LoadText(std::string(kMinimal) + "tags: &t [a, b]\nexcluded_tags: *t\n", dir);
  ASSERT_TRUE(aliased) << aliased.error().message;
  EXPECT_EQ(aliased->ExcludedTags, (Texts{"a", "b"}));
  // 0x4e1f is 19999, so the appended id repeats the last generated one. It lands at index 20000,
  // and the error must name exactly these two positions.
  auto repeated = LoadText(yaml + "  - 00004e1f-0000-4000-8000-000000000000\n", dir);
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().message.find("/albums: Elements at indexes #19999 and #20000 violate uniqueness"),
            std::string::npos)
      << repeated.error().message.substr(0, 300);
}

// Plain scalars must reach the settings as they stand in the file, not as what a YAML reader would
// make of them.
TEST(Load, ValuesReadAsWritten) {
  ScopedEnv env;
  TempDir dir;
  auto cfg = LoadText(std::string(kMinimal) +
                          "sleep_start: 0700\nsleep_end: 2230\nduration: 010\nframe_padding: [010, 5]\n"
                          "date_format: 'YYYY'\ndates: 2024-01-01_to_2024-02-01\n"
                          "weather:\n  locations:\n    - {name: A, lat: 51.50, lon: -0.120, api: k}\n",
                      dir);
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->SleepStart, "0700");
  EXPECT_EQ(cfg->SleepEnd, "2230");
  // The leading zero does not mean octal: 010 is 10, not 8.
  EXPECT_EQ(cfg->Duration, 10);
  EXPECT_EQ(cfg->FramePadding, (Integers{10, 5}));
  // A single text where a list belongs becomes a list of one.
  EXPECT_EQ(cfg->Dates, Texts{"2024-01-01_to_2024-02-01"});
  // Passing through a number would lose the final zero and give "51.5".
  EXPECT_EQ(cfg->Weather.Locations[0].Lat, "51.50");
  EXPECT_EQ(cfg->Weather.Locations[0].Lon, "-0.120");
}

TEST(Load, SchemaAtEachValidationLevel) {
  struct Case {
    const char* level;  // as written in the file
    bool loads;
    log::Level lines;  // level of the "Config validation failed:" line
    bool silent;
  };
  // "'Warning '" and "OFF" show that the level is read without regard to letter case or
  // surrounding blanks. The log level of the last row is not looked at, because a silent case
  // expects no such line.
  for (const auto& c : std::vector<Case>{{"error", false, log::Level::Error, false},
                                         {"strict", false, log::Level::Error, false},
                                         {"'Warning '", true, log::Level::Warn, false},
                                         {"OFF", true, log::Level::Warn, true}}) {
    SCOPED_TRACE(c.level);
    ScopedEnv env;
    TempDir dir;
    log::Capture cap;
    // 150 breaks the schema's upper bound of 100 and is the one fault in this file, so the
    // outcomes differ by the validation level alone.
    auto cfg = LoadText(std::string(kMinimal) + "burn_in_opacity: 150\ntavlo:\n  config_validation_level: " +
                            c.level + "\n",
                        dir);
    EXPECT_EQ(bool(cfg), c.loads);
    if (!cfg) {
      EXPECT_EQ(cfg.error().message.rfind("Invalid configuration: /burn_in_opacity: ", 0), 0u);
    }
    if (c.silent) {
      EXPECT_TRUE(cap.Has(log::Level::Info, "Config validation disabled"));
      EXPECT_FALSE(cap.Contains("Config validation failed:"));
    } else {
      EXPECT_TRUE(cap.Has(c.lines, "Config validation failed:"));
      EXPECT_TRUE(cap.Has(c.lines, "- /burn_in_opacity: Expected number less than or equal to 100.000000"));
    }
    if (cfg) {
      // When validation does not stop the load, the value is still not taken over: 150 falls back
      // to the default of 70.
      EXPECT_EQ(cfg->BurnInOpacity, 70);  // corrected by the checks
    }
  }
}

TEST(Load, SchemaRules) {
  struct Case {
    const char* name;
    std::string extra;  // appended to a minimal file
    std::string error;  // part of the error; empty: valid
  };
  // Scalars are judged by whether they can be read as the wanted type, so '15' in quotes passes
  // for an integer and "soon" does not. Unknown keys are refused at the top level and in the tavlo
  // section, while the map of user keys accepts any name.
  std::vector<Case> cases = {
      {"unknown top-level key", "colour: red\n", "could not be validated using 'properties'"},
      {"unknown key in a section", "tavlo:\n  prot: 1\n", "/tavlo: "},
      {"users' keys take any name", "immich_users_api_keys:\n  anyone: k\n", ""},
      {"a list key takes one text", "people: 1a2b\n", ""},
      {"a list key refuses repeats", "people: [a, a]\n", "/people: "},
      {"like_button_action is a single text", "more_info:\n  like_button_action: [album]\n", "/more_info/like_button_action"},
      {"like_button_action enumeration", "more_info:\n  like_button_action: love\n", "/more_info/like_button_action"},
      {"time_format as integer", "time_format: 12\n", ""},
      {"time_format other", "time_format: 13\n", "/time_format"},
      {"rating as integer", "rating: 4\n", ""},
      {"rating out of range", "rating: 6\n", "/rating"},
      {"quoted number for an integer", "duration: '15'\n", ""},
      {"text where an integer goes", "duration: soon\n", "/duration"},
      {"boolean words", "show_time: 'TRUE'\ncustom_css: 0\n", ""},
      {"weather needs a location", "weather:\n  rotation_interval: 20\n", "Missing required property 'locations'"},
      {"webhook needs an event", "webhooks:\n  - url: http://h\n", "/webhooks/0"},
      {"webhook url must be a URI", "webhooks:\n  - {url: 'not a uri', event: asset.new}\n",
       "/webhooks/0/url: value is not a valid URI"},
      {"external URL must be a URI", "immich_external_url: ://x\n", "/immich_external_url"},
      {"empty external URL means none", "immich_external_url: ''\n", ""},
      {"redirect item needs a url", "redirects:\n  items:\n    - name: a\n", "/redirects/items/0"},
      {"raw filter needs a filter", "raw_filters:\n  - name: a\n", "/raw_filters/0"},
      {"fetched_assets_size bound", "tavlo:\n  fetched_assets_size: 0\n", "/tavlo/fetched_assets_size"},
      {"blacklist from one environment text is a list", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // The case's name decides whether the variable is set. If the last case were renamed without
    // "environment", it would load a plain minimal file and pass without testing the list.
    if (std::string(c.name).find("environment") != std::string::npos) env.Set("TAVLO_BLACKLIST", "a,b");
    TempDir dir;
    auto cfg = LoadText(std::string(kMinimal) + c.extra, dir);
    if (c.error.empty()) {
      // Not fatal, so the remaining cases still run.
      EXPECT_TRUE(cfg) << cfg.error().message;
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_NE(cfg.error().message.find(c.error), std::string::npos) << cfg.error().message;
    }
  }
}

TEST(Load, DecodingFailureIsReturned) {
  ScopedEnv env;
  // The schema would already complain about this text, so the file below lowers the level to
  // "warning". That lets the load go on to decoding, whose failure no level can switch off.
  env.Set("TAVLO_DURATION", "abc");
  TempDir dir;
  log::Capture cap;
  auto cfg = LoadText(std::string(kMinimal) + "tavlo:\n  config_validation_level: warning\n", dir);
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cap.Has(log::Level::Error, "Environment can't be loaded"));
  // The message must name the setting, as the cause lies in a variable and not in the file.
  EXPECT_NE(cfg.error().message.find("'duration'"), std::string::npos) << cfg.error().message;
}

TEST(Load, ANumberTooLargeForItsSettingIsADecodingFailure) {
  // A 32-bit setting would hold an infinity and write it into the page's styles.
  ScopedEnv env;
  TempDir dir;
  log::Capture cap;
  // 1e300 fits a 64-bit number but is far above the largest 32-bit one, about 3.4e38. The
  // validation level stays at "error" here, so the schema accepts the value and it is decoding
  // that refuses it.
  auto cfg = LoadText(std::string(kMinimal) + "fade_transition_duration: 1e300\n", dir);
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cap.Has(log::Level::Error, "Environment can't be loaded"));
  EXPECT_NE(cfg.error().message.find("'fade_transition_duration'"), std::string::npos) << cfg.error().message;
}

TEST(Load, RequiredFieldsFailTheLoad) {
  for (auto [yaml, want] : std::vector<std::pair<std::string, std::string>>{
           {"immich_api_key: k\n", "Immich URL is missing"}, {"immich_url: http://x\n", "Immich API key is missing"}}) {
    ScopedEnv env;
    TempDir dir;
    auto cfg = LoadText(yaml, dir);
    ASSERT_FALSE(cfg);
    // Compared in full: these messages come back without a prefix.
    EXPECT_EQ(cfg.error().message, want);
  }
}

TEST(Load, DemoModeNeedsATrueValue) {
  struct Case {
    const char* value;
    bool demo;
  };
  // Letter case and surrounding blanks do not matter, and "T" and "1" count as true. Merely
  // setting the variable is not enough.
  for (const auto& c : std::vector<Case>{{"false", false}, {"0", false}, {"no", false}, {"true", true}, {"T", true},
                                         {"1", true}, {"TRUE", true}, {"tRuE", true}, {" true ", true}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv env;
    TempDir dir;
    // Both files exist in each case, so the duration tells which was read: 99 for demo mode, 11
    // for the normal search.
    dir.Write("demo.config.yaml", std::string(kMinimal) + "duration: 99\n");
    dir.Write("config.yaml", std::string(kMinimal) + "duration: 11\n");
    env.Set("TAVLO_DEMO_MODE", c.value);
    Config cfg = New();
    auto st = cfg.Load(dir.path());
    if (c.demo) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_EQ(cfg.Duration, 99);
      EXPECT_TRUE(cfg.Tavlo.DemoMode);
    } else {
      // The same variable also binds tavlo.demo_mode, where "no" does not read.
      if (std::string(c.value) == "no") {
        EXPECT_FALSE(st);
        continue;
      }
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_EQ(cfg.Duration, 11);
      EXPECT_FALSE(cfg.Tavlo.DemoMode);
    }
  }
}

TEST(Load, MissingDemoFileFails) {
  ScopedEnv env;
  env.Set("TAVLO_DEMO_MODE", "true");
  TempDir dir;
  // A usable config.yaml lies in the directory, so the failure shows that demo mode does not fall
  // back to it.
  dir.Write("config.yaml", kMinimal);
  Config cfg = New();
  auto st = cfg.Load(dir.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("invalid YAML: open ", 0), 0u) << st.error().message;
}

TEST(ValidateConfigFile, RefusesADirectory) {
  TempDir dir;
  auto st = validateConfigFile(dir.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "config file is a directory: " + dir.path().string());
  // A path that does not exist passes, so its absence has to be dealt with by the caller.
  EXPECT_TRUE(validateConfigFile(dir.path() / "missing.yaml"));
  // An empty file passes too, since having no content is not an error at this stage.
  EXPECT_TRUE(validateConfigFile(dir.Write("c.yaml", "")));
}

}  // namespace
}  // namespace tavlo::config
