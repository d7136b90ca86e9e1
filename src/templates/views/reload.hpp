#pragma once
// Two small pages without the browser client: the image-reload page (a body
// background from /image that an inline script refreshes every slide time)
// and the recovering page that stands in while the server cannot be reached.
#include <string_view>

#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::views {

// queries: the request's query already encoded (keys sorted, values escaped), possibly empty.
tavlo::Status ImageWithReload(html::Writer& w, std::string_view queries, std::string_view version,
                              const config::Config& cfg);

// The body class: background-size from image_fit, background-image /image?<queries>.
html::StyleClass ReloadBody(std::string_view image_fit, std::string_view queries);

// The offline overlay shown from the start and a probe of /health that
// reloads the page once the server answers; styles inline, no script bundle.
tavlo::Status Recovering(html::Writer& w, std::string_view language, std::string_view base_css, bool custom_css,
                         std::string_view custom_stylesheet);

}  // namespace tavlo::views
