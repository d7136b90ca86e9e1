#pragma once
// GET /sse: the server-sent event streams of an open slideshow page, the
// clock rendered by the server (stream=clock) and the maintenance notice
// (stream=maintenance). Each stream sends its event when the rendered HTML
// changes (looked at every second) and a keep-alive comment every 20 seconds;
// it holds no worker while it waits.
#include <memory>
#include <string>
#include <string_view>

#include "common/common.hpp"
#include "config/store.hpp"
#include "routes/maintenance.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// A maintenance stream without a configured file, or one whose state a
// reload has replaced, ends after its headers; the page's event source opens
// it again by itself.
server::Handler SSE(const config::ConfigStore& store, std::shared_ptr<MaintenanceHolder> holder,
                    const common::Common& common);

// Appends one event: "event: <stream>", one "data: " line per line of the
// HTML (CR LF read as LF; empty lines, and the empty one after a final line
// feed, kept), and the empty line that ends it.
void writeSSEvent(std::string& out, std::string_view stream, std::string_view html);

}  // namespace tavlo::routes
