/*
 * Checks that the built-in catalogues are complete and that a text is found for a system locale.
 * Init chooses the language and loads the catalogues, and Language and T then read what it left
 * behind. That state outlives a test, so each test that translates calls Init first. A lookup goes
 * from the chosen language to English and then to the key itself.
 */
#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <set>

#include "utils/log.hpp"

namespace tavlo::i18n {
namespace {

// Checks each embedded catalogue against Keys in both directions: no key may be missing, and none
// may be there that Keys does not list.
TEST(Catalogues, EveryLanguageIsBuiltInWithEveryKey) {
  const std::set<std::string> languages = {"bg", "ca", "da", "de", "el", "en", "es", "fi", "fr", "hu", "it", "ja",
                                           "ko", "nb", "nl", "nn", "pl", "pt", "ro", "ru", "sv", "tr", "uk", "zh"};
  std::set<std::string> found;
  for (const Source& s : EmbeddedSources()) {
    auto texts = ParseCatalogue(s);
    ASSERT_TRUE(texts) << texts.error().message;
    // Cuts the language out of the path. For "locales/de.toml" the length is 15, less 13 for
    // "locales/.toml", which leaves 2 characters from position 8: "de".
    std::string lang = s.path.substr(std::string("locales/").size(), s.path.size() - std::string("locales/.toml").size());
    found.insert(lang);
    // The maintenance text is English everywhere, and French shows the
    // reconnection text in English; every other text is translated.
    const bool english = lang == "en";
    for (std::string_view key : Keys()) {
      auto it = texts->find(std::string(key));
      // The other languages must leave this key out altogether. An untranslated copy of the
      // English text would fail here.
      if (!english && key == "maintenance_message") {
        EXPECT_EQ(it, texts->end()) << s.path << " holds " << key;
        continue;
      }
      ASSERT_NE(it, texts->end()) << s.path << " lacks " << key;
      const bool leftEmpty = lang == "fr" && key == "reconnection_message";
      // An empty text is allowed in this one place only. The key is there, so it counts as
      // present, and the lookup treats the empty text like a missing one.
      EXPECT_EQ(it->second.empty(), leftEmpty) << s.path << " " << key << " = \"" << it->second << "\"";
    }
    // Since every expected key was found above, an equal count rules out extra ones: 58 in the
    // English catalogue, 57 in each of the others.
    EXPECT_EQ(texts->size(), Keys().size() - (english ? 0 : 1)) << s.path << " holds keys nobody asks for";
    EXPECT_NE(texts->at("years_ago").find("%d"), std::string::npos) << s.path;
    // First and last percent sign are the same one, so the text holds exactly one placeholder for
    // the number of years.
    EXPECT_EQ(texts->at("years_ago").find('%'), texts->at("years_ago").rfind('%')) << s.path;
  }
  // Comparing whole sets catches a catalogue that was added without being listed here as well as
  // one that is gone.
  EXPECT_EQ(found, languages);
  // A new key has to be counted here on purpose, and then translated in every catalogue for the
  // checks above to pass.
  EXPECT_EQ(Keys().size(), 58u);
}

// Norwegian has two catalogues, so nb and nn must stay apart.
TEST(Catalogues, EachSystemLanguageGetsItsOwnCatalogue) {
  for (const char* locale : {"bg_BG", "ca_ES", "da_DK", "de_DE", "el_GR", "en_GB", "es_ES", "fi_FI",
                             "fr_FR", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO", "nl_NL", "nn_NO",
                             "pl_PL", "pt_BR", "ro_RO", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN"}) {
    ASSERT_TRUE(Init(locale));
    EXPECT_EQ(Language(), std::string(locale).substr(0, 2)) << locale;
    if (Language() != "en") {
      // A text that differs from the English one shows that the language's own catalogue answered.
      // The language code alone would be right even if every lookup fell back.
      EXPECT_NE(T()("next_asset"), "Next Asset") << locale;
    }
  }
}

// A small catalogue set in which German lacks one text and leaves another empty.
std::vector<Source> TestSources() {
  return {
      {"locales/de.toml", "next_asset = \"Nächste Datei\"\nreconnection_message = \"\"\n"},
      {"locales/en.toml",
       "next_asset = \"Next Asset\"\nmaintenance_message = \"Down for scheduled maintenance\"\n"
       "reconnection_message = \"Trying to reconnect automatically\"\n"},
      {"locales/zh.toml", "next_asset = \"下一项\"\n"},
  };
}

TEST(Translate, FallsBackToEnglishThenToTheKey) {
  struct Case {
    const char* system;
    const char* key;
    const char* text;
    bool builtIn = false;  // the catalogues of the program instead of the small set
  };
  // Only the language part of the locale counts, with an underscore or a hyphen after it: de_AT
  // and de-CH both read the German catalogue. An unknown language, "C" and an empty locale all end
  // at English.
  for (const Case& c : std::vector<Case>{
           {"de_DE", "maintenance_message", "Down for scheduled maintenance", true},
           {"fr_FR", "reconnection_message", "Trying to reconnect automatically", true},
           {"xx_YY", "next_asset", "Next Asset", true},
           {"en_GB", "error_message_immich", "Is Immich online?", true},
           {"en_GB", "error_message_sources", "Are your data source ID's correct (albumID, personID)?", true},
           {"en_GB", "error_message_full_error", "Full error", true},
           {"en_US", "maintenance_message", "Down for scheduled maintenance", true},
           {"en_GB", "reconnection_message", "Trying to reconnect automatically", true},
           {"en_GB", "retrieving_image_data", "Retrieving image data", true},
           {"en_GB", "unauthorized_access", "Unauthorized Access", true},
           {"en_GB", "unknown_location", "Unknown location", true},
           {"en_GB", "year_ago", "1 year ago", true},
           {"en_GB", "years_ago", "%d years ago", true},
           {"de_DE", "next_asset", "Nächste Datei"},
           {"de_AT", "next_asset", "Nächste Datei"},
           {"de-CH", "next_asset", "Nächste Datei"},
           {"de_DE", "maintenance_message", "Down for scheduled maintenance"},
           {"de_DE", "reconnection_message", "Trying to reconnect automatically"},
           {"xx_YY", "next_asset", "Next Asset"},
           {"", "next_asset", "Next Asset"},
           {"C", "next_asset", "Next Asset"},
           {"en_GB", "next_asset", "Next Asset"},
           {"zh_TW", "next_asset", "下一项"},
       }) {
    ASSERT_TRUE(c.builtIn ? Init(c.system) : Init(c.system, TestSources()));
    // The capture starts after Init, so it sees the lookup alone. Falling back to English is
    // normal and must not log anything.
    log::Capture logs;
    EXPECT_EQ(T()(c.key), c.text) << c.system << " " << c.key;
    EXPECT_TRUE(logs.Entries().empty()) << c.system << " " << c.key;
  }
}

// Only a key that English lacks too is reported, once per lookup, and the caller still gets a text
// to show.
TEST(Translate, AnUnknownKeyIsItselfWithOneErrorLine) {
  ASSERT_TRUE(Init("de_DE", TestSources()));
  Translate t = T();
  log::Capture logs;
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  auto lines = logs.Entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(lines[0].message, "failed to translate");
  EXPECT_NE(lines[0].Get("error").find("no_such_key"), std::string::npos);
}

TEST(Init, ABrokenCatalogueIsReportedAndTheEarlierOnesStay) {
  // The order matters: German and English stand before the broken French catalogue and Italian
  // after it.
  std::vector<Source> sources = {
      {"locales/de.toml", "next_asset = \"Nächste Datei\"\n"},
      {"locales/en.toml", "next_asset = \"Next Asset\"\n"},
      {"locales/fr.toml", "next_asset = \"Élément suivant\n"},  // unterminated
      {"locales/it.toml", "next_asset = \"Elemento successivo\"\n"},
  };
  Status st = Init("it_IT", sources);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("locales/fr.toml"), std::string::npos) << st.error().message;
  EXPECT_EQ(T()("next_asset"), "Next Asset");  // no Italian catalogue got loaded
  // Init fails again, yet the language has changed to German and its text is found. A failed Init
  // therefore still selects the language.
  ASSERT_FALSE(Init("de_DE", sources));
  EXPECT_EQ(T()("next_asset"), "Nächste Datei");

  struct Bad {
    Source source;
    const char* why;
  };
  // A catalogue is a flat list of texts, so both a number and a section are refused. The third
  // source is refused for its file name ending.
  for (const Bad& b : std::vector<Bad>{
           {{"locales/de.toml", "next_asset = 3\n"}, "not a text"},
           {{"locales/de.toml", "[section]\nnext_asset = \"x\"\n"}, "not a text"},
           {{"locales/de.json", "{}"}, "not a TOML catalogue"},
       }) {
    auto parsed = ParseCatalogue(b.source);
    ASSERT_FALSE(parsed) << b.why;
    EXPECT_NE(parsed.error().message.find(b.why), std::string::npos) << parsed.error().message;
  }
}

}  // namespace
}  // namespace tavlo::i18n
