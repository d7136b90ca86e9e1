// Process entry: the health probe, start-up in its fixed order, the middleware
// chain and the route table, serving, and a shutdown bounded in time.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "cache/cache.hpp"
#include "common/common.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "i18n/i18n.hpp"
#include "immich/immich.hpp"
#include "routes/asset.hpp"
#include "routes/health.hpp"
#include "routes/maintenance.hpp"
#include "routes/register.hpp"
#include "routes/static_files.hpp"
#include "routes/unauthorized.hpp"
#include "routes/video_service.hpp"
#include "routes/view_cache.hpp"
#include "routes/web_app.hpp"
#include "server/middleware.hpp"
#include "server/server.hpp"
#include "templates/partials/noise.hpp"
#include "utils/http_client.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "video/manager.hpp"
#include "webhooks/webhooks.hpp"
#include "weather/weather.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavlo;

constexpr auto kShutdownBound = 10s;
// How often the maintenance file is looked at.
constexpr auto kMaintenanceInterval = 1s;

constexpr std::string_view kBanner =
    " _____  _    __     ___     ___\n"
    "|_   _|/ \\   \\ \\   / / |   / _ \\\n"
    "  | | / _ \\   \\ \\ / /| |  | | | |\n"
    "  | |/ ___ \\   \\ V / | |__| |_| |\n"
    "  |_/_/   \\_\\   \\_/  |_____\\___/\n";

bool quiet(log::Level level) { return level == log::Level::Warn || level == log::Level::Error; }

// Bold in #5af78e when standard output is a colour terminal.
std::string highlight(std::string_view text) {
  static const bool colours = ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  if (!colours) return std::string(text);
  return "\x1b[1;38;2;90;247;142m" + std::string(text) + "\x1b[0m";
}

// The soft limit on open descriptors is often 1024, too few for a wall of
// displays with their event streams; the hard limit is what the operator allows.
void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int healthCheck() {
  const char* env = std::getenv("TAVLO_PORT");
  std::string port = env != nullptr && *env != '\0' ? env : "3000";
  utils::HttpClientOptions options;
  options.timeout = 5s;
  utils::HttpClient client(options);
  auto answer = client.Get("http://localhost:" + port + "/health");
  if (!answer || answer->status != 200) {
    std::fputs("FAIL\n", stderr);
    return 1;
  }
  print(answer->body + "\n");
  return 0;
}

log::Level setLogLevel() {
  const char* env = std::getenv("TAVLO_LOG_LEVEL");
  std::string value = utils::ToLower(env != nullptr ? env : "");
  log::Level level = log::Level::Warn;
  if (value == "debug") {
    level = log::Level::Debug;
    ::setenv("TAVLO_DEBUG", "true", 1);
  } else if (value == "verbose") {
    level = log::Level::Debug;
    ::setenv("TAVLO_DEBUG_VERBOSE", "true", 1);
  } else if (value == "info") {
    level = log::Level::Info;
  } else if (value == "error") {
    level = log::Level::Error;
  }
  log::SetLevel(level);
  return level;
}

void banner(log::Level level) {
  if (quiet(level)) {
    print(std::string(kBanner) + "\n");
    print("Version " + highlight(TAVLO_VERSION) + "\n\n");
  } else {
    log::Info(std::string("\n") + std::string(kBanner));
    log::Info("Version", {{"v", TAVLO_VERSION}});
    print("\n");
  }
}

void logClock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char hm[16];
  std::strftime(hm, sizeof hm, "%I:%M%p", &local);
  std::string text = hm[0] == '0' ? hm + 1 : hm;
  log::Debug("🕐", {{"current_time", text}, {"current_zone", local.tm_zone != nullptr ? local.tm_zone : ""}});
}

// The slideshow's own address goes to standard output at every level: it is
// what a new user opens next.
void announce(log::Level level, int port) {
  const std::string address = "Open the slideshow at http://localhost:" + std::to_string(port) + "\n";
  if (quiet(level)) {
    print("\nTavlo listening on port " + highlight(std::to_string(port)) + "\n" + address + "\n");
  } else {
    print("\n");
    log::Info("Tavlo listening on", {{"port", port}});
    print(address + "\n");
  }
}

// The video directory goes with the process: downloads are cancelled and
// waited for first, so that none writes into it while it is removed.
void farewell(log::Level level, video::Manager* videos) {
  if (videos != nullptr) videos->DeleteTmpDir();
  print("\n");
  if (quiet(level)) {
    print("Tavlo shutting down\n");
  } else {
    log::Info("Tavlo shutting down");
    print("\n");
  }
}

// Without its directory the process runs without videos: video assets are
// passed over and live photos show as stills.
std::shared_ptr<video::Manager> startVideoManager(const utils::Context& ctx) {
  video::Manager::Options options;
  options.MaxAge = std::chrono::minutes(10);
  options.hand_over = [](common::ViewData slide, const std::string& url, const std::string& device) {
    routes::ViewCache::Shared().Prepend(std::move(slide), url, device);
  };
  auto manager = video::Manager::New(ctx, std::move(options));
  if (!manager) {
    log::Error("Failed to initialize video manager", {{"err", manager.error().message}});
    return nullptr;
  }
  routes::SetVideoService(routes::ManagedVideos(*manager));
  return *manager;
}

void addMiddleware(server::Server& srv, const config::ConfigStore& store, const config::Config& at_start) {
  srv.Pre(server::NoCache());
  srv.Use(server::Recover());
  srv.Use(server::RequestID());
  // Slide fragments are mostly base64 JPEG: compressed the cheap way (zstd,
  // or gzip matching runs only), which saves as much as level 6 for a small
  // part of its time.
  srv.Use(server::Compress({.level = 6, .skip = {"/image", "/sse"}, .fast = {"/asset/"}}));
  // Installed whatever the password at start: a password that a reload adds
  // is enforced from the next request on.
  srv.Use(server::AccessPassword(
      [&store] {
        return store.Read([](const config::Config& c) {
          return server::AccessState{c.Tavlo.Password, c.Tavlo.Debug || c.Tavlo.DebugVerbose};
        });
      },
      routes::RenderUnauthorized));
  if (!at_start.Tavlo.AllowedOrigins.empty()) srv.Use(server::Cors(at_start.Tavlo.AllowedOrigins));
}

// A route that answers after the number of milliseconds in its query value ms
// (at most a minute), registered only when TAVLO_TEST_SLOW_ROUTE is set at
// start: the shutdown tests need a request that is still running.
void addTestRoutes(server::Server& srv) {
  const char* env = std::getenv("TAVLO_TEST_SLOW_ROUTE");
  if (env == nullptr || *env == '\0') return;
  srv.Get("/__test/slow", [](server::Request& req, server::Response& res) {
    long ms = std::strtol(req.query.Get("ms").c_str(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0L, 60000L)));
    res.Text(200, "slow done");
  });
}

void addRoutes(server::Server& srv, const config::ConfigStore& store, const config::Config& at_start,
               const std::string& immich_version) {
  bool debug = at_start.Tavlo.Debug || at_start.Tavlo.DebugVerbose;
  auto static_cache = server::CacheHeaders(debug ? "no-store" : "public, max-age=31536000, immutable");
  std::string root(routes::kAssetRoot);
  // Embedded files and the health check never wait: the event loop answers them.
  constexpr auto loop = server::Runs::OnLoop;
  srv.Get("/assets/css/tavlo.*.css", routes::EmbeddedFile(root + "/css/tavlo.css"), {static_cache}, loop);
  srv.Get("/assets/js/tavlo.*.js", routes::EmbeddedFile(root + "/js/tavlo.js"), {static_cache}, loop);
  srv.Get("/assets/js/url-builder.*.js", routes::EmbeddedFile(root + "/js/url-builder.js"), {static_cache}, loop);
  srv.Get("/assets/manifest.json", routes::Manifest());
  srv.Get("/assets/js/sw.js", routes::ServiceWorker(store));
  srv.Get("/assets*", routes::EmbeddedAssets(), {}, loop);
  if (!at_start.Tavlo.DisableConfigEndpoint) srv.Get("/config", routes::ConfigDump(store, immich_version));
  srv.Get("/health", routes::Health(), {}, loop);

  addTestRoutes(srv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--healthcheck") return healthCheck();
  // Image work runs on many request threads; glibc gives each its own arena
  // and keeps what they freed, so resident memory climbed to about 1 GB after
  // 1,000 slides. A few arenas keep it near 200 MB and flat over weeks; with
  // only two, every small answer queued on the arena locks (static files at
  // half the rate). An operator's MALLOC_ARENA_MAX still wins.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
  raiseDescriptorLimit();

  log::Level level = setLogLevel();
  if (auto st = partials::InitNoiseDataURL(); !st) log::Error(st.error().message);
  banner(level);

  auto common = common::New();
  if (!common) log::Fatal("failed to initialize shared secret", {{"error", common.error().message}});
  const utils::Context& ctx = common->Context();

  config::Config cfg = config::New();
  cfg.Tavlo.Version = TAVLO_VERSION;
  cfg.SystemLang = utils::SystemLanguage();
  log::Info("System language", {{"lang", cfg.SystemLang}});
  if (auto st = i18n::Init(cfg.SystemLang); !st) log::Error("Failed to initialize i18n", {{"err", st.error().message}});
  config::SetRawFilterValidator(immich::ValidateRawFilter);
  if (auto st = cfg.Load(); !st) log::Fatal("Failed to load config", {{"err", st.error().message}});
  if (cfg.Tavlo.DemoMode) log::Info("Demo mode enabled");
  auto version = immich::VersionCheck(ctx, cfg.ImmichURL);
  if (!version.supported) return 1;
  immich::SetHTTPTimeout(std::chrono::seconds(cfg.Tavlo.HTTPTimeout));
  cache::Initialize(cfg.Tavlo.DemoMode, ctx);
  std::shared_ptr<video::Manager> videos = startVideoManager(ctx);

  // Maintenance mode: the file's watcher now, and a new one for the file a
  // reload names (streams of the old one end and open again on the new).
  auto maintenance = std::make_shared<routes::MaintenanceHolder>();
  if (!cfg.Tavlo.MaintenanceFile.empty()) {
    maintenance->Store(routes::NewMaintenance(ctx, cfg.Tavlo.MaintenanceFile, kMaintenanceInterval));
  }
  config::ConfigStore store(cfg);
  std::vector<config::PostReloadFunc> hooks;
  hooks.push_back([&ctx, maintenance](const config::Config& reloaded) -> Status {
    if (auto old = maintenance->Get()) old->Stop();
    maintenance->Store(reloaded.Tavlo.MaintenanceFile.empty()
                           ? nullptr
                           : routes::NewMaintenance(ctx, reloaded.Tavlo.MaintenanceFile, kMaintenanceInterval));
    return Ok();
  });
  if (cfg.Tavlo.WatchConfig) {
    log::Info("Watching config for changes", {{"file", cfg.V.ConfigFile}});
    store.WatchConfig(ctx, hooks);
  }
  if (cfg.Tavlo.Debug) {
    log::SetLevel(log::Level::Debug);
    level = log::Level::Debug;
    log::Debug(cfg.Tavlo.DebugVerbose ? "DEBUG VERBOSE mode on" : "DEBUG mode on");
  }
  logClock();

  server::Options options;
  options.port = static_cast<int>(cfg.Tavlo.Port);
  options.behind_proxy = cfg.Tavlo.BehindProxy;
  options.workers = server::WorkersFromEnvironment();
  // Declared before the server, so that it outlives the handlers that read it.
  weather::Service weather_service;
  server::Server srv(options);
  addMiddleware(srv, store, cfg);
  addRoutes(srv, store, cfg, version.version);
  routes::RouteOptions route_options;
  route_options.weather = &weather_service;
  route_options.maintenance = maintenance;
  route_options.default_weather = [&weather_service] { return weather_service.DefaultLocation(); };
  route_options.videos = videos;
  routes::AddRoutes(srv, store, *common, cfg, route_options);
  // One refresh task per location configured at start; a reload leaves them be.
  for (const config::WeatherLocation& location : cfg.Weather.Locations) weather_service.Start(ctx, location);

  int status = 0;
  if (auto st = srv.Start(); !st) {
    log::Error("Failed to start Tavlo server", {{"error", st.error().message}});
    ctx.Cancel();
    farewell(level, videos.get());
    return 1;
  }
  announce(level, srv.Port());

  if (auto st = srv.Wait(ctx); !st) {
    log::Error("Failed to start Tavlo server", {{"error", st.error().message}});
    status = 1;
  }
  ctx.Cancel();
  bool finished = srv.Shutdown(kShutdownBound);
  if (!finished) log::Warn("Requests still running at shutdown", {{"waited", "10s"}});
  // Webhook deliveries end with the process context within moments; one still
  // running at the exit would meet the destructors of what it uses.
  bool delivered = webhooks::WaitIdle(std::chrono::seconds(2)) && routes::WaitForPrefetches(std::chrono::seconds(2));
  farewell(level, videos.get());
  if (!finished || !delivered) {
    // Workers or deliveries still run; leaving through the normal exit would
    // destroy what they use under them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
