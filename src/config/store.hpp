#pragma once
// The owner of the process-wide configuration. Requests copy it under the read
// lock; a reload replaces it in place under the write lock, so every holder of the
// store sees the new settings at its next read and never a half-replaced record.
#include <chrono>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "utils/context.hpp"

namespace tavlo::config {

struct WatchOptions {
  std::chrono::milliseconds interval{5000};
  // The content is compared after this many ticks without a change of the
  // modification time.
  int hashEvery = 12;
};

class ConfigStore {
 public:
  explicit ConfigStore(Config cfg);
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // A request configuration: a copy made under the read lock.
  Config Copy() const;
  // Runs f on the configuration under the read lock (the password check, the dump).
  template <class F>
  auto Read(F&& f) const -> std::invoke_result_t<F, const Config&> {
    std::shared_lock lock(mu_);
    return std::forward<F>(f)(cfg_);
  }
  // Replaces the settings under the write lock.
  void Replace(Config cfg);

  // Loads the configuration file anew under the write lock. On success the
  // settings are replaced, the file state recorded and the hooks run with a copy
  // of the new configuration; on failure "Reloading config:" is logged, the
  // running configuration stays, and the error is returned. Hooks run while the
  // write lock is held: they must not call back into the store.
  Status Reload(std::string_view reason, const std::vector<PostReloadFunc>& hooks);

  // Starts the configuration watcher: it ends with the context or the store. When
  // it cannot start (no file, a directory, a file that cannot be read) it logs why,
  // returns false and no watcher runs.
  bool WatchConfig(const utils::Context& ctx, std::vector<PostReloadFunc> hooks, WatchOptions options = {});

 private:
  bool hasConfigMtimeChanged() const;
  bool hasConfigHashChanged() const;
  void watchConfigChanges(utils::Context ctx, std::vector<PostReloadFunc> hooks, WatchOptions options);

  mutable std::shared_mutex mu_;
  Config cfg_;
  utils::Context watcherCtx_;
  std::thread watcher_;
};

}  // namespace tavlo::config
