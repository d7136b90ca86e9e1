#pragma once
// URL references as the redirect handlers read and rebuild them: absolute
// ("https://host/x?a=1#top"), scheme-relative, or relative to the server
// ("/?album=a", "?album=a").
#include <string>
#include <string_view>

#include "common/context_copy.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// Splits the reference into its parts: Path decoded (RawPath holds the encoded
// form when it differs), RawQuery and Fragment as written. Refused, as a web
// browser or HTTP library would refuse them: control characters anywhere, a
// ":" before any scheme letter, a colon in the first segment of a relative
// path, a port that is not a number, and broken %-escapes outside the query.
Result<common::Url> parseURL(std::string_view text);

}  // namespace tavlo::routes
