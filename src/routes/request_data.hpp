#pragma once
// How every slideshow handler starts and answers: the request data (who asks,
// and the request configuration with the URL overrides), the reload reply for
// pages of another server version, and the three ways of answering (a
// component, the error fragment, a bare HTTP error).
//
//   auto rd = BeginRequest(req, res, store);      // answered already when empty
//   if (!rd) return;
//   HandlerDebugLine(*rd, req);
//   Render(res, 200, [&](html::Writer& w) { return partials::Clock(w, rd->RequestConfig); });
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/request_data.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "templates/html/html.hpp"
#include "utils/dates.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {

// The version pages are rendered with; a page that reports another one reloads.
inline constexpr std::string_view kTavloVersion = TAVLO_VERSION;

// Request data, or none when the reload reply has been written (the page runs
// another server version), or the error to answer ("Failed to process request",
// 500, when the form or an override cannot be bound).
Result<std::optional<common::RouteRequestData>> InitializeRequestData(server::Request& req, server::Response& res,
                                                                      const config::ConfigStore& store);

// The reload reply: HX-Refresh "true", 204, no body.
void ReloadReply(server::Response& res);

// A bare HTTP error: the status with its short text.
void HTTPError(server::Response& res, int status, std::string_view message);
void HTTPError(server::Response& res, const Error& err);

// The handler convention around InitializeRequestData: an error is answered
// with its status, and after a reload reply "Refreshing clients" is logged. In
// both cases nothing is returned and the handler ends.
std::optional<common::RouteRequestData> BeginRequest(server::Request& req, server::Response& res,
                                                     const config::ConfigStore& store);

// The handler debug line: the request badge with "method", "deviceID" (when
// with_device), "path" (the request URL) and "requestConfig".
void HandlerDebugLine(const common::RouteRequestData& rd, const server::Request& req, bool with_device = false);
// The same line with the given pairs after "path" in place of "requestConfig".
void HandlerDebugLine(const common::RouteRequestData& rd, const server::Request& req, std::vector<log::KV> pairs);

// What a handler renders: writes into the response's writer.
using Component = std::function<Status(html::Writer&)>;

// Writes the component as the whole answer (text/html; charset=UTF-8) with the
// status. A failing component is logged ("rendering view") and returned; what
// it wrote up to the failure is still sent.
Status Render(server::Response& res, int status, const Component& component);

// Logs the error under the context text and answers the error fragment with
// status 200: title "Error " + context, the error's text as the message, and
// the retry hook when the slide duration is over 5 seconds. Callers pass a
// translated phrase as the context.
Status RenderError(server::Response& res, const Error& err, std::string_view context, int64_t duration);

// The bytes of the custom style sheet ./custom.css, or none when it does not
// exist; a read failure is logged ("loading custom css") and the page goes on
// without it.
std::string loadCustomCSS();

// Whether the server's local time lies inside the configured sleep window;
// false when either end is unset or does not read.
bool isSleepMode(const config::Config& cfg);
bool isSleepMode(const config::Config& cfg, const utils::ZonedTime& now);

}  // namespace tavlo::routes
