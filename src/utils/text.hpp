#pragma once
// Small text, list and query-value helpers shared by several packages.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::utils {

std::string ToLower(std::string_view s);  // ASCII letters only
std::string ToUpper(std::string_view s);  // ASCII letters only
std::string_view TrimSpace(std::string_view s);
// Lower case and title case (each word's first letter upper, the rest lower)
// of UTF-8 text by Unicode rules, the title case by English ones.
std::string ToLowerUnicode(std::string_view s);
std::string ToTitleUnicode(std::string_view s);
// Equal but for the case of ASCII letters, as header names and scheme names compare.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Trimmed, lower case, blanks to "-", only a-z 0-9 _ / - kept, "-" trimmed from the ends.
std::string SanitizeClassName(std::string_view text);

// Whether the word occurs in the text between word boundaries (ASCII letters,
// digits and "_" are word characters), ignoring case; false when either is blank.
bool ContainsWholeWord(std::string_view word, std::string_view text);

// Every part between separators, empty ones included: one part for a text
// without the separator, two empty parts for the separator alone. The parts
// point into the text.
std::vector<std::string_view> Split(std::string_view text, char separator);

// The part before the first separator followed by "...", or the text unchanged.
std::string TruncateAfter(std::string_view text, std::string_view separator);

// Size texts like "0", "512", "10 mb", "2G" (units B, K/KB, M/MB, G/GB, any case) in bytes.
Result<int64_t> ParseSize(std::string_view text);

// A byte count in decimal units (B, kB, MB, GB, TB, PB, EB; powers of 1000):
// "512 B", "1.5 MB", "83 MB".
std::string HumanBytes(uint64_t bytes);
// A duration as "12.50 seconds", or above a minute as "1.25 minutes".
std::string HumanDuration(double seconds);

// For every key: the values of b, then those of a, each value once.
Values MergeQueries(const Values& a, const Values& b);

// Keeps only the last limit entries.
void TrimHistory(std::vector<std::string>& list, size_t limit);
// Removes from list every entry that occurs in remove, keeping the order of the rest.
void RemoveDuplicatesInPlace(std::vector<std::string>& list, const std::vector<std::string>& remove);

using EnvLookup = std::function<const char*(const char*)>;
// The language from LANG, LC_ALL, LC_MESSAGES (first usable one, "de_DE" from
// "de_DE.UTF-8"); "en_GB" when none is usable.
std::string SystemLanguage(const EnvLookup& getenv = nullptr);

}  // namespace tavlo::utils
