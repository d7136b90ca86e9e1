#pragma once
// The demonstration login: in demo mode the photo-server calls carry a bearer
// token for the public demonstration account instead of an API key. The token
// is kept for the whole process, checked when Immich refuses it and renewed
// when it has expired; it lives in memory only and is never logged.
//
// The server is TAVLO_IMMICH_URL when it is set and not empty, else the public
// demonstration server; the account comes from TAVLO_DEMO_EMAIL and
// TAVLO_DEMO_PASSWORD (no password is built in).
#include <string>
#include <string_view>

#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::demo {

inline constexpr std::string_view PublicDemoURL = "https://demo.immich.app";

// The base URL of the demonstration server, without a trailing "/".
std::string BaseURL();

// The current token, logging in first when there is none or when forced. A
// failed login keeps the token as it was.
Result<std::string> Login(const utils::Context& ctx, bool force);
// Whether Immich still accepts the token; any failure counts as not valid.
bool ValidateToken(const utils::Context& ctx, std::string_view token);
// The token held now (empty before the first login).
std::string Token();
// Forgets the token (tests).
void Reset();

}  // namespace tavlo::demo
