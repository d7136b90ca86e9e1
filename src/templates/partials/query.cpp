/*
 * Turns query values into encoded text and plain maps into query values.
 */
#include "templates/partials/query.hpp"

namespace tavlo::partials {

std::string EncodeQueryWith(const utils::Values& values, const std::string& key, const std::string& value) {
  utils::Values copy = values;
  // Replaces all earlier values of the key, in the copy only; the caller's values stay unchanged.
  copy.Set(key, value);
  return utils::EncodeQuery(copy);
}

utils::Values ToValues(const std::map<std::string, std::vector<std::string>>& queries) {
  utils::Values values;
  values.items.insert(queries.begin(), queries.end());
  return values;
}

}  // namespace tavlo::partials
