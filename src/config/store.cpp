#include "config/store.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "utils/crypto.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

namespace fs = std::filesystem;

Result<std::string> configFileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  return utils::Sha256Hex(ss.str());
}

}  // namespace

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

Status ConfigStore::Reload(std::string_view reason, const std::vector<PostReloadFunc>& hooks) {
  // Held from before the new record is made until the hooks have run, so that no
  // request copies a configuration halfway through its replacement.
  std::unique_lock lock(mu_);
  log::Info(fmt::format("Config file {}, reloading config", reason));

  Config next = New();
  next.SystemLang = cfg_.SystemLang;
  next.Tavlo.Version = cfg_.Tavlo.Version;
  // A reload never ends the process: whatever the new file does to the
  // loader (running out of memory included), the running settings stay.
  Status loaded;
  try {
    loaded = next.Load(cfg_.V.SearchDir);
  } catch (const std::exception& e) {
    loaded = Fail(std::string("loading: ") + e.what());
  } catch (...) {
    loaded = Fail("loading: unknown failure");
  }
  if (!loaded) {
    // The recorded state stays that of the running settings, so the watcher
    // tries the file again at its next tick until it is mended.
    log::Error("Reloading config: " + loaded.error().message);
    return loaded;
  }

  // The new record holds the hash and time of the bytes it was loaded from.
  cfg_ = std::move(next);
  cfg_.ReloadTimeStamp = NowRFC3339();

  const Config copy = cfg_;
  for (const auto& hook : hooks) {
    if (!hook) continue;
    if (auto st = hook(copy); !st) log::Error("reloadFns", {{"err", st.error().message}});
  }
  return Ok();
}

bool ConfigStore::WatchConfig(const utils::Context& ctx, std::vector<PostReloadFunc> hooks, WatchOptions options) {
  std::string path;
  {
    std::shared_lock lock(mu_);
    path = cfg_.V.ConfigFile;
  }
  if (auto st = validateConfigFile(path); !st) {
    log::Error(st.error().message);
    return false;
  }
  {
    std::unique_lock lock(mu_);
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    std::string err;
    if (ec) {
      err = "getting initial file mTime: " + ec.message();
    } else if (auto hash = configFileHash(path); !hash) {
      err = "getting initial file hash: " + hash.error().message;
    } else if (cfg_.configHash.empty()) {
      // Settings not made by Load (tests, a store filled by hand) get the file
      // as it is now; loaded ones keep the state of the bytes they came from.
      cfg_.configLastModTime = mtime;
      cfg_.configHash = *hash;
    }
    if (!err.empty()) {
      log::Error("Failed to initialize config state", {{"err", err}});
      return false;
    }
  }
  if (watcher_.joinable()) return true;
  watcherCtx_ = ctx.Child();
  watcher_ = std::thread([this, c = watcherCtx_, hooks = std::move(hooks), options] {
    watchConfigChanges(c, hooks, options);
  });
  return true;
}

bool ConfigStore::hasConfigMtimeChanged() const {
  std::shared_lock lock(mu_);
  std::error_code ec;
  auto mtime = fs::last_write_time(cfg_.V.ConfigFile, ec);
  if (ec) {
    log::Error("Checking config file", {{"err", ec.message()}});
    return false;
  }
  return mtime > cfg_.configLastModTime;
}

bool ConfigStore::hasConfigHashChanged() const {
  std::shared_lock lock(mu_);
  auto hash = configFileHash(cfg_.V.ConfigFile);
  if (!hash) {
    log::Error("configFileHash", {{"err", hash.error().message}});
    return true;
  }
  return *hash != cfg_.configHash;
}

void ConfigStore::watchConfigChanges(utils::Context ctx, std::vector<PostReloadFunc> hooks, WatchOptions options) {
  int counter = 0;
  while (!ctx.WaitFor(options.interval)) {
    if (hasConfigMtimeChanged()) {
      (void)Reload("mTime changed", hooks);
      counter = 0;
    } else if (counter >= options.hashEvery) {
      if (hasConfigHashChanged()) (void)Reload("hash changed", hooks);
      counter = 1;
    } else {
      ++counter;
    }
  }
}

}  // namespace tavlo::config
