/*
 * Escapes and unescapes percent-encoded text and splits query strings into decoded pairs. Both
 * parsers share eachPair and differ in the callback for a pair that fails to decode: ParseQuery
 * goes on, ParseForm stops and reports it. Pairs are split before decoding, so an encoded "&" or
 * "=" stays part of its key or value.
 */
#include "utils/query.hpp"

#include "utils/crypto.hpp"

namespace tavlo::utils {
namespace {

std::optional<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigitValue(s[i + 1]);
      int lo = HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the byte "/".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The query form keeps "." and writes a blank as "+"; a path segment keeps neither.
std::string escape(std::string_view text, bool queryForm) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '~' || (c == '.' && queryForm)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && queryForm) {
      out += '+';
    } else {
      out += '%';
      // High four bits first: byte 0xE9 gives "E", then "9". The unsigned loop variable keeps the
      // index within 0 to 15.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Calls add for each key=value pair; a pair that does not decode is reported
// through bad (which says whether to go on).
template <class Add, class Bad>
void eachPair(std::string_view raw, Add add, Bad bad) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Passes over the empty pieces of "a=1&&b=2" or a trailing "&".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    // Only the first "=" divides: "a=b=c" has the value "b=c", while "a" alone has an empty one.
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      if (!bad(pair)) return;
      continue;
    }
    add(std::move(*key), std::move(*value));
  }
}

}  // namespace

std::string QueryEscape(std::string_view text) { return escape(text, true); }
std::string PathSegmentEscape(std::string_view text) { return escape(text, false); }

std::optional<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }
std::optional<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }

size_t BrokenEscapeAt(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The same test as in unescape, so a position is found exactly when decoding would fail.
    if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) return i;
    i += 2;
  }
  return std::string_view::npos;
}

Values ParseQuery(std::string_view raw) {
  Values out;
  eachPair(
      raw, [&](std::string k, std::string v) { out.Add(std::move(k), std::move(v)); },
      [](std::string_view) { return true; });
  return out;
}

Result<Values> ParseForm(std::string_view body) {
  Values out;
  std::string broken;
  eachPair(
      body, [&](std::string k, std::string v) { out.Add(std::move(k), std::move(v)); },
      [&](std::string_view pair) {
        // Bounds how much of the input the error message repeats. A reported pair is not empty, so
        // a non-empty broken also serves as the failure flag.
        broken = std::string(pair.substr(0, 64));
        return false;
      });
  if (!broken.empty()) return Fail("invalid URL escape in form value \"" + broken + "\"");
  return out;
}

}  // namespace tavlo::utils
