#pragma once
#include "server/http.hpp"

namespace tavlo::routes {

// Answers the unauthorized page with status 401; the access-password check
// calls it for a request without the right password.
void RenderUnauthorized(server::Request& req, server::Response& res);

}  // namespace tavlo::routes
