#pragma once
// What makes the slideshow an installable web app: the manifest at
// /assets/manifest.json and the service worker at /assets/js/sw.js, which
// answers page loads with the recovering page while the server is away.
#include <string>
#include <string_view>

#include "config/store.hpp"
#include "server/http.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// The manifest; its start_url is the path of the page that links it (the
// Referer without query and fragment), "/" without one.
server::Handler Manifest();

// The worker script from the embedded template, with this version's cache
// name and the recovering page it falls back on.
server::Handler ServiceWorker(const config::ConfigStore& store);

// Fills the worker template's {{.CacheName}} and {{.FallbackHtml}} with the
// cache name "immich-tavlo-<version>" and the page, each as a JSON string
// safe inside a script; any other field or an unclosed one is an error.
Status renderServiceWorker(std::string& out, std::string_view tmpl, std::string_view version,
                           std::string_view fallbackHtml);

}  // namespace tavlo::routes
