#include "config/store.hpp"

namespace tavlo::config {

ConfigStore::ConfigStore(Config cfg) : cfg_(std::move(cfg)) {}

ConfigStore::~ConfigStore() {
  watcherCtx_.Cancel();
  if (watcher_.joinable()) watcher_.join();
}

Config ConfigStore::Copy() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

void ConfigStore::Replace(Config cfg) {
  std::unique_lock lock(mu_);
  cfg_ = std::move(cfg);
}

}  // namespace tavlo::config
