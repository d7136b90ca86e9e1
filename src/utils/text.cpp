/*
 * Small text helpers that mostly work on bytes, with ICU used only for the two Unicode case
 * functions. ToLower and ToUpper also serve the class name, word search, size and language
 * functions. TrimSpace and Split return views into the caller's text, which must outlive them; the
 * other text functions return strings of their own.
 */
#include "utils/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>
#include <unordered_set>

namespace tavlo::utils {
namespace {

// The cast matters: passing a negative char to isspace is undefined behaviour.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isWordChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Works byte by byte under the C locale, so the length stays the same. In the default "C" locale
// only ASCII letters change.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The root locale keeps the result independent of the machine's language settings. The byte length
// may change, so offsets into the input don't carry over.
std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// With no break iterator given, ICU finds the words itself: "hELLO wORLD" becomes "Hello World".
std::string ToTitleUnicode(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toTitle(nullptr, icu::Locale::getEnglish())
      .toUTF8String(out);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Yields one part more than there are separators: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text = text.substr(at + 1);
  }
}

// Lowering comes first, since the filter keeps only lower-case letters: " My Class! " becomes
// "my-class". Dashes are stripped at the ends only, so two inner blanks stay as "--".
std::string SanitizeClassName(std::string_view text) {
  std::string lowered = ToLower(TrimSpace(text));
  std::string out;
  for (char c : lowered) {
    if (c == ' ') c = '-';
    bool keep = (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '/' || c == '-';
    if (keep) out += c;
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

bool ContainsWholeWord(std::string_view word, std::string_view text) {
  // Blank input never matches; an empty word would otherwise be found at every position.
  if (TrimSpace(word).empty() || TrimSpace(text).empty()) return false;
  std::string w = ToLower(word);
  std::string t = ToLower(text);
  // A boundary lies between a word and a non-word character (or an end), as in
  // a regular expression's \b around the literal word.
  auto boundary = [&](size_t pos) {
    bool before = pos > 0 && isWordChar(t[pos - 1]);
    bool after = pos < t.size() && isWordChar(t[pos]);
    return before != after;
  };
  // In "concat cat", "cat" at 3 fails because "n" precedes it; at 7 it has a blank before and the
  // end after, so it matches. Advancing by one also tries overlapping occurrences.
  for (size_t pos = t.find(w); pos != std::string::npos; pos = t.find(w, pos + 1)) {
    if (boundary(pos) && boundary(pos + w.size())) return true;
  }
  return false;
}

// The separator itself is dropped: "one. two" cut at "." gives "one...".
std::string TruncateAfter(std::string_view text, std::string_view separator) {
  size_t pos = text.find(separator);
  if (pos == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

Result<int64_t> ParseSize(std::string_view text) {
  // Zero is the one number accepted without a unit; "1024" fails below with an empty unit.
  if (text == "0") return 0;
  size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  std::string_view number = text.substr(0, i);
  while (i < text.size() && isSpace(text[i])) ++i;
  std::string unit = ToUpper(text.substr(i));
  // The length test comes first so that unit[0] is not read from an empty unit. "BB" passes here
  // and is refused as unsupported further down.
  bool unit_ok = (unit.size() == 1 || (unit.size() == 2 && unit[1] == 'B')) &&
                 std::string_view("BKMG").find(unit[0]) != std::string_view::npos;
  if (number.empty() || !unit_ok) return Fail(fmt::format("invalid size format: {}", text));
  const auto out_of_range = [&] {
    return Fail(fmt::format("invalid number: parsing \"{}\": value out of range", number));
  };
  int64_t n = 0;
  for (char c : number) {
    // Tested before multiplying, as signed overflow is undefined. With 922337203685477580 read so
    // far, a next digit 7 just fits and 8 is refused.
    if (n > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return out_of_range();
    n = n * 10 + (c - '0');
  }
  int64_t factor = 0;
  if (unit == "B") {
    factor = 1;
  } else if (unit == "K" || unit == "KB") {
    factor = int64_t{1} << 10;
  } else if (unit == "M" || unit == "MB") {
    factor = int64_t{1} << 20;
  } else if (unit == "G" || unit == "GB") {
    factor = int64_t{1} << 30;
  } else {
    return Fail(fmt::format("unsupported unit: {}", unit));
  }
  // A size that would not fit once multiplied is refused rather than wrapped round.
  if (n > std::numeric_limits<int64_t>::max() / factor) return out_of_range();
  return n * factor;
}

std::string HumanBytes(uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table.
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {  // 999.6 kB reads as 1.0 MB, not 1000 kB
    value /= 1000;
    ++unit;
  }
  // One decimal below ten, where it still says something.
  if (value < 10) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::string HumanDuration(double seconds) {
  // Exactly 60 still reads "60.00 seconds"; 90 reads "1.50 minutes".
  if (seconds > 60) return fmt::format("{:.2f} minutes", seconds / 60);
  return fmt::format("{:.2f} seconds", seconds);
}

// Values of b come before those of a, each once per key: a with x=1,2 and b with x=2,3 give
// x=2,3,1. A key without values is kept.
Values MergeQueries(const Values& a, const Values& b) {
  Values out;
  auto addAll = [&](const Values& from) {
    for (const auto& [key, values] : from.items) {
      auto& dest = out.items[key];
      for (const auto& v : values) {
        if (std::find(dest.begin(), dest.end(), v) == dest.end()) dest.push_back(v);
      }
    }
  };
  addAll(b);
  addAll(a);
  return out;
}

void TrimHistory(std::vector<std::string>& list, size_t limit) {
  // Drops from the front, keeping the last limit entries; a limit of 0 empties the list.
  if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
}

void RemoveDuplicatesInPlace(std::vector<std::string>& list, const std::vector<std::string>& remove) {
  // The set holds views into remove, so that must be a different vector from list, whose strings
  // are moved about below.
  std::unordered_set<std::string_view> drop(remove.begin(), remove.end());
  list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& s) { return drop.count(s) > 0; }),
             list.end());
}

std::string SystemLanguage(const EnvLookup& getenv) {
  // The first usable variable wins. "de_DE.UTF-8" gives "de_DE"; "C" has no underscore, so the
  // next name is tried.
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const char* raw = getenv ? getenv(name) : std::getenv(name);
    if (raw == nullptr) continue;
    std::string_view value(raw);
    value = value.substr(0, value.find('.'));
    if (value.empty()) continue;
    size_t sep = value.find('_');
    // Exactly one underscore is required, to split language from region.
    if (sep == std::string_view::npos || value.find('_', sep + 1) != std::string_view::npos) continue;
    return ToLower(value.substr(0, sep)) + "_" + ToUpper(value.substr(sep + 1));
  }
  return "en_GB";
}

}  // namespace tavlo::utils
