/*
 * Answers a fixed OK, and a configuration dump rendered anew for each request while the version
 * text stays as captured.
 */
#include "routes/health.hpp"

namespace tavlo::routes {

server::Handler Health() {
  return [](server::Request&, server::Response& res) { res.Text(200, "OK"); };
}

server::Handler ConfigDump(const config::ConfigStore& store, std::string immich_version) {
  return [&store, version = std::move(immich_version)](server::Request&, server::Response& res) {
    res.Text(200, store.Read([&](const config::Config& cfg) { return cfg.SanitizedYaml(version); }));
  };
}

}  // namespace tavlo::routes
