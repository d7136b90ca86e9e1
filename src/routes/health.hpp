#pragma once
// GET /health and GET /config.
#include <string>

#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// "OK" as text/plain.
server::Handler Health();

// The configuration dump: the process-wide configuration as YAML with every
// sensitive value masked, then the photo server's version text as start-up
// found it (empty when the photo server did not answer).
server::Handler ConfigDump(const config::ConfigStore& store, std::string immich_version);

}  // namespace tavlo::routes
