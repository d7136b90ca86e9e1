#pragma once
// Translations: one TOML catalogue per language under locales/, built into the
// program. A key resolves in the catalogue that best matches the system
// language, then in English, and finally to the key itself (with the error
// line "failed to translate").
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tavlo::i18n {

// The translate function: key → text.
using Translate = std::function<std::string(std::string_view key)>;

// One catalogue: the name it is known by (locales/de.toml) and its TOML text.
// Its language is the file name without the extension.
struct Source {
  std::string path;
  std::string text;
};
// The catalogues built into the program, in path order.
std::vector<Source> EmbeddedSources();

// Every key a catalogue holds.
const std::vector<std::string_view>& Keys();

// Reads one catalogue: a flat table whose every value is a text.
Result<std::map<std::string, std::string>> ParseCatalogue(const Source& source);

// Loads the catalogues (the embedded ones unless others are given) for the
// system language ("de_DE"; "_" and "-" both separate). Start-up calls it once,
// before any request. A catalogue that cannot be read stops the loading and is
// returned; the ones read before it stay in use.
Status Init(std::string_view system_language);
Status Init(std::string_view system_language, const std::vector<Source>& sources);

// The translate function of the process. Before Init it serves the embedded
// catalogues in English.
Translate T();

// The language of the catalogue chosen for the system language ("de" for de_AT).
std::string Language();

}  // namespace tavlo::i18n
