/*
 * Turns urlencoded text into decoded key and value pairs. Both parsers run the same splitting loop
 * and differ in the callback for a pair that does not decode: the query parser goes on, the form
 * parser keeps the pair for its error and stops. Splitting comes before decoding, so an escaped &
 * or = stays inside its key or value.
 */
#include "server/form.hpp"

#include <optional>

#include "utils/crypto.hpp"

namespace tavlo::server {
namespace {

// Calls add for each key=value pair; a pair that does not decode is reported
// through bad (which says whether to go on).
template <class Add, class Bad>
void eachPair(std::string_view raw, Add add, Bad bad) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first = splits, so "a=b=c" gives a the value "b=c"; without one the value is empty.
    size_t eq = pair.find('=');
    auto key = DecodeComponent(pair.substr(0, eq));
    auto value = DecodeComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      if (!bad(pair)) return;
      continue;
    }
    add(std::move(*key), std::move(*value));
  }
}

}  // namespace

std::optional<std::string> DecodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must exist: "%4" fails as 0 + 2 >= 2, while "%41" gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = utils::HexDigitValue(s[i + 1]);
      int lo = utils::HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

utils::Values ParseQuery(std::string_view raw) {
  utils::Values out;
  eachPair(
      raw, [&](std::string k, std::string v) { out.Add(std::move(k), std::move(v)); },
      [](std::string_view) { return true; });
  return out;
}

Result<utils::Values> ParseForm(std::string_view body) {
  utils::Values out;
  std::string broken;
  eachPair(
      body, [&](std::string k, std::string v) { out.Add(std::move(k), std::move(v)); },
      [&](std::string_view pair) {
        // A pair that fails holds a %, so broken is empty only on success.
        broken = std::string(pair.substr(0, 64));
        return false;
      });
  if (!broken.empty()) return Fail("invalid URL escape in form value \"" + broken + "\"");
  return out;
}

}  // namespace tavlo::server
