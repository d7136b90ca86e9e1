#pragma once
// Percent-encoding as addresses and form bodies use it: query strings and
// urlencoded bodies (a blank as "+"), and path parts (where "+" is itself).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::utils {

// Every byte but letters, digits and "-_.~" as "%XX" with upper-case digits;
// a blank as "+".
std::string QueryEscape(std::string_view text);
// Every byte but letters, digits and "-_~" as "%XX", "." and blanks too: the
// text stays one path segment ("../" cannot climb out of it).
std::string PathSegmentEscape(std::string_view text);

enum class EmptyKeys { Skip, Keep };

// key=value for every value, keys in ascending order, joined by "&". A key
// with no values is left out, or with EmptyKeys::Keep written as "key=".
template <class Map>
std::string EncodeQuery(const Map& values, EmptyKeys empty = EmptyKeys::Skip) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string k = QueryEscape(key);
    if (list.empty() && empty == EmptyKeys::Keep) {
      if (!out.empty()) out += '&';
      out += k + "=";
    }
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k + "=" + QueryEscape(v);
    }
  }
  return out;
}
inline std::string EncodeQuery(const Values& values) { return EncodeQuery(values.items); }

// "%" and two hex digits (either case) become that byte; in a query "+" also
// becomes a blank. Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> QueryUnescape(std::string_view s);
std::optional<std::string> PathUnescape(std::string_view s);
// Where the first "%" stands that is not followed by two hex digits; npos when none.
size_t BrokenEscapeAt(std::string_view s);

// The pairs of a query, decoded; a pair with a broken escape is passed over.
Values ParseQuery(std::string_view raw);
// The pairs of an urlencoded body, decoded; a broken escape is an error.
Result<Values> ParseForm(std::string_view body);

}  // namespace tavlo::utils
