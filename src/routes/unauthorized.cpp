/*
 * Sends the unauthorized page with status 401; a rendering error is logged and does not stop the
 * answer.
 */
#include "routes/unauthorized.hpp"

#include "templates/partials/unauthorized.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {

void RenderUnauthorized(server::Request&, server::Response& res) {
  html::Writer w;
  partials::Unauthorized(w);
  if (!w.ok()) log::Warn("rendering view", {{"err", w.status().error().message}});
  res.Html(401, w.take());
}

}  // namespace tavlo::routes
