#pragma once
// The clock box of the slideshow page and the clock fragment the server
// renders into it when the clock's source is the server.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/dates.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::partials {

// <div id="clock" class="clock--theme-<theme>"> with empty .clock--date and
// .clock--time parts; with the source "server" it subscribes to the clock
// event stream /sse?<page query, stream=clock>.
tavlo::Status ClockContainer(html::Writer& w, std::string_view source, std::string_view theme,
                             const utils::Values& queries);

// The date and time parts for the server's current local time.
tavlo::Status Clock(html::Writer& w, const config::Config& cfg);
tavlo::Status Clock(html::Writer& w, const config::Config& cfg, const utils::ZonedTime& now);

std::string clockDate(const config::Config& cfg, const utils::ZonedTime& now);
std::string clockTime(const config::Config& cfg, const utils::ZonedTime& now);

}  // namespace tavlo::partials
