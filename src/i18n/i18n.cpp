/*
 * Turns TOML catalogues into maps from language to key to text, picks the one that suits the
 * system language and hands out functions that translate keys. Init fills a new Catalogues,
 * chooses its language and only then publishes it through the Holder as a shared pointer to
 * constant data. T captures the set current at that moment, so functions handed out earlier go on
 * using the older set after another Init. When nothing has been published, the first use loads the
 * embedded sources with English as the language.
 */
#include "i18n/i18n.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include "embed/embed.hpp"
#include "utils/log.hpp"

namespace tavlo::i18n {

namespace {

constexpr std::string_view kEnglish = "en";

// What Init leaves behind: read-only, shared by every translate function.
struct Catalogues {
  std::string language = std::string(kEnglish);  // the catalogue chosen for the system language
  std::map<std::string, std::map<std::string, std::string>> texts;  // language → key → text

  const std::string* find(const std::string& lang, std::string_view key) const {
    auto c = texts.find(lang);
    if (c == texts.end()) return nullptr;
    auto t = c->second.find(std::string(key));
    // An empty text counts as missing, so English shows instead.
    if (t == c->second.end() || t->second.empty()) return nullptr;
    // Points into the map, so it is good only while these catalogues live.
    return &t->second;
  }

  // Tries the chosen language, then English, then falls back to the key itself, so a missing text
  // shows as its key on screen and as an error in the log.
  std::string translate(std::string_view key) const {
    if (const std::string* t = find(language, key)) return *t;
    if (const std::string* t = find(std::string(kEnglish), key)) return *t;
    log::Error("failed to translate",
               {{"error", fmt::format("message \"{}\" not found in language \"{}\"", key, language)}});
    return std::string(key);
  }
};

std::string LanguageOf(std::string_view path) {
  // For "locales/zh_TW.toml" the name after the slash is "zh_TW.toml", and cutting at its last dot
  // leaves "zh_TW".
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

icu::Locale ParseLocale(std::string_view text, bool& ok) {
  std::string tag(text);
  // forLanguageTag reads hyphenated tags, so "zh_TW" becomes "zh-TW" in the local copy.
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  // An empty tag parses without error into a locale that has no language, so success alone does
  // not prove that a language was named.
  ok = U_SUCCESS(status) && !tag.empty() && locale.getLanguage()[0] != '\0';
  return locale;
}

// The catalogue for the system language by ICU's language matching, with the
// rule that a regional variant falls back to its base language's catalogue
// (the matcher keeps zh_TW away from a zh catalogue written in simplified
// script, but Chinese still serves its readers better than English).
std::string MatchLanguage(std::string_view system_language,
                          const std::map<std::string, std::map<std::string, std::string>>& texts) {
  bool ok = false;
  icu::Locale wanted = ParseLocale(system_language, ok);
  if (!ok || texts.empty()) return std::string(kEnglish);
  // Both lists grow together, so the matcher's index into supported also finds the name in names.
  // That name is returned as the catalogue is keyed, "zh_TW" and not "zh-TW". Names that are not
  // languages are left out of both.
  std::vector<icu::Locale> supported;
  std::vector<std::string> names;
  for (const auto& [lang, _] : texts) {
    bool lang_ok = false;
    icu::Locale l = ParseLocale(lang, lang_ok);
    if (!lang_ok) continue;
    supported.push_back(l);
    names.push_back(lang);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleMatcher matcher = icu::LocaleMatcher::Builder()
                                   .setSupportedLocales(supported.begin(), supported.end())
                                   .setNoDefaultLocale()
                                   .build(status);
  if (U_SUCCESS(status)) {
    icu::LocaleMatcher::Result result = matcher.getBestMatchResult(wanted, status);
    // A negative index means that no catalogue was close enough; that case, like a matcher error,
    // goes on to the base language below.
    if (U_SUCCESS(status) && result.getSupportedIndex() >= 0) {
      return names[static_cast<size_t>(result.getSupportedIndex())];
    }
  }
  std::string base = wanted.getLanguage();
  if (texts.count(base) != 0) return base;
  return std::string(kEnglish);
}

class Holder {
 public:
  std::shared_ptr<const Catalogues> get() {
    // Held through the first load, so threads that arrive together wait for one load and share its
    // result.
    std::lock_guard lock(mu_);
    if (!current_) {
      auto c = std::make_shared<Catalogues>();
      load(*c, EmbeddedSources());
      current_ = std::move(c);
    }
    return current_;
  }
  void set(std::shared_ptr<const Catalogues> c) {
    std::lock_guard lock(mu_);
    // Readers that already hold the former catalogues keep them alive through their own shared
    // pointers.
    current_ = std::move(c);
  }

  static Status load(Catalogues& into, const std::vector<Source>& sources) {
    // Stops at the first source that fails, leaving the catalogues stored before it in place. A
    // later source for the same language replaces the earlier one whole.
    for (const Source& s : sources) {
      auto parsed = ParseCatalogue(s);
      if (!parsed) return Fail(parsed.error());
      into.texts[LanguageOf(s.path)] = std::move(*parsed);
    }
    return Ok();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const Catalogues> current_;
};

Holder& Current() {
  static Holder holder;
  return holder;
}

}  // namespace

std::vector<Source> EmbeddedSources() {
  std::vector<Source> out;
  for (std::string_view path : embed::List("locales/")) {
    // Copies the views into strings, because a Source owns its path and text.
    if (auto bytes = embed::File(path)) out.push_back(Source{std::string(path), std::string(*bytes)});
  }
  return out;
}

const std::vector<std::string_view>& Keys() {
  static const std::vector<std::string_view> keys = {
      "assets", "basic_options", "clear_cache", "clear_rating", "configuration", "current_version",
      "downloading_assets", "error_message_assets", "error_message_filters", "error_message_full_error",
      "error_message_immich", "error_message_sources", "extended_options", "expiration", "fullscreen", "hidden",
      "hide", "hide_asset", "immich_link_btn", "latest_version", "like", "like_asset", "liked", "limit",
      "maintenance_message", "more_info", "mute_unmute", "navigation_label", "next_asset", "offline", "online",
      "people", "play_pause", "previous_asset", "processing_images", "reconnection_message", "redirects",
      "redirects_label", "retrieving_asset", "retrieving_image_data", "sleep_mode", "status", "storage_capacity",
      "tags", "trigger_webhook_btn", "unauthorized", "unauthorized_access", "unhide_asset", "unknown",
      "unknown_date_time", "unknown_location", "unknown_make", "unknown_stats", "unlike_asset", "url_builder",
      "view_configuration", "year_ago", "years_ago"};
  return keys;
}

Result<std::map<std::string, std::string>> ParseCatalogue(const Source& source) {
  std::string_view path = source.path;
  // The length is tested first because size() - 5 would wrap round for a shorter path such as
  // "a.md", and substr would then throw.
  if (path.size() < 5 || path.substr(path.size() - 5) != ".toml") {
    return Fail(fmt::format("loading {}: not a TOML catalogue", path));
  }
  toml::table table;
  try {
    table = toml::parse(source.text, path);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return Fail(fmt::format("loading {}: line {}, column {}: {}", path, where.line, where.column, e.description()));
  }
  std::map<std::string, std::string> texts;
  for (const auto& [key, node] : table) {
    // Catalogues are flat: one number, list or nested table at the top level fails the whole
    // source.
    const auto* text = node.as_string();
    if (text == nullptr) return Fail(fmt::format("loading {}: {} is not a text", path, key.str()));
    texts.emplace(std::string(key.str()), text->get());
  }
  return texts;
}

Status Init(std::string_view system_language) { return Init(system_language, EmbeddedSources()); }

Status Init(std::string_view system_language, const std::vector<Source>& sources) {
  auto c = std::make_shared<Catalogues>();
  Status loaded = Holder::load(*c, sources);
  // Must follow the load, since matching considers just the languages present, and precede set,
  // after which the catalogues are read-only.
  c->language = MatchLanguage(system_language, c->texts);
  Current().set(std::move(c));
  // Reported after publishing, so when the second of two sources is broken the caller gets the
  // error and the first still translates.
  if (!loaded) return Wrap("loading translations", loaded.error());
  return Ok();
}

Translate T() {
  // The captured pointer keeps the catalogues alive as long as the function exists, and
  // translating takes no lock because they no longer change.
  return [c = Current().get()](std::string_view key) { return c->translate(key); };
}

// The temporary pointer lives until the string has been copied out.
std::string Language() { return Current().get()->language; }

}  // namespace tavlo::i18n
