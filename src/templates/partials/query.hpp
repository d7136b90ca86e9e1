#pragma once
// Query texts as the pages put them into addresses, in the standard form
// encoding of utils/query.hpp.
#include <map>
#include <string>
#include <vector>

#include "utils/query.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

// A copy of the values with the key set to the one value, encoded.
std::string EncodeQueryWith(const utils::Values& values, const std::string& key, const std::string& value);

// The query values of a view data (a plain map) as values.
utils::Values ToValues(const std::map<std::string, std::vector<std::string>>& queries);

}  // namespace tavlo::partials
