#pragma once
// Reading query strings and urlencoded bodies.
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::server {

// Percent-decoding with "+" as a blank; nothing for a broken escape.
std::optional<std::string> DecodeComponent(std::string_view s);

// The query of a URL: pairs with a broken escape are passed over.
utils::Values ParseQuery(std::string_view raw);

// An urlencoded body: a broken escape is an error.
Result<utils::Values> ParseForm(std::string_view body);

}  // namespace tavlo::server
