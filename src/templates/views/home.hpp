#pragma once
// The slideshow page: the document a display loads once. Its main element
// asks the server for slides; around it stand the iframes, clock, weather,
// menu, pollers and overlays, the inputs and settings every later request
// carries, the client-data element and the script bundle.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/view_data.hpp"
#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::views {

tavlo::Status Home(html::Writer& w, std::string_view secret, const common::ViewData& view);

// The page's request time-out in milliseconds: 4000 per configured second, 0 (none) for 0 or less.
int64_t formatTimeout(int64_t seconds);

// The main element's hx-trigger: load, the navigation clicks and key (unless
// navigation is off), the client's tavlo-new-asset and tavlo-new-offline-asset.
std::string triggers(const config::Config& cfg);

// One iframe entry: an absolute URL is shown by address; anything else names a
// local .html file below the working directory, whose content (or an error
// page) is shown inline.
struct IframeEntry {
  bool is_url = false;
  std::string html;  // the srcdoc when not a URL
};
IframeEntry isIframeUrl(const std::string& entry);

// The page query for the browser client: one member per key (a text for one
// value, else a list), keys and values HTML-escaped, without empty keys and
// without the access password (password, authsecret).
nlohmann::json queriesToJson(const utils::Values& queries);

// The 26 settings of the client-data element.
nlohmann::json clientData(const common::ViewData& view);

// <script id="tavlo-data" type="application/json"> and the console banner.
tavlo::Status tavloData(html::Writer& w, const nlohmann::json& data);

}  // namespace tavlo::views
