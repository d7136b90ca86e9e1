#pragma once
// Query texts in the standard form encoding, as the pages put them into
// addresses: a blank as "+", every byte but letters, digits and "-_.~" as
// "%XX" with upper-case digits; pairs key=value with the keys in ascending
// order, joined by "&".
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/values.hpp"

namespace tavlo::partials {

std::string QueryEscape(std::string_view text);
std::string EncodeQuery(const utils::Values& values);

// A copy of the values with the key set to the one value, encoded.
std::string EncodeQueryWith(const utils::Values& values, const std::string& key, const std::string& value);

// The query values of a view data (a plain map) as values.
utils::Values ToValues(const std::map<std::string, std::vector<std::string>>& queries);

// Reads a query text back (a "+" as a blank); nothing when an escape is broken.
std::optional<utils::Values> DecodeQuery(std::string_view query);

}  // namespace tavlo::partials
