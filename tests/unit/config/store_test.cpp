/*
 * Exercises ConfigStore: replacing the settings from a file, handing out copies and watching the
 * file for changes. A test usually writes config.yaml into its own temporary directory, loads it
 * through loaded() and moves the result into a store. It then rewrites the file and either calls
 * Reload itself or lets WatchConfig find the change, and reads the outcome from Copy() and the
 * captured log. Watching goes on beside the test, so those tests poll with eventually() and end
 * the watcher by cancelling its Context.
 */
#include "config/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

using namespace std::chrono_literals;
using testing::kMinimal;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Sets the language and version in code before loading, so that a later test can see whether a
// reload carries them over. It uses EXPECT because a gtest ASSERT works only in functions that
// return void.
Config loaded(const TempDir& dir) {
  Config c = New();
  c.SystemLang = "de_DE";
  c.Tavlo.Version = "0.47.1";
  auto st = c.Load(dir.path());
  EXPECT_TRUE(st) << st.error().message;
  return c;
}

// Polls every 10 ms on the steady clock, which changes to the system time don't disturb.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

int countStartingWith(const log::Capture& cap, std::string_view prefix) {
  int n = 0;
  // With a start position of 0, rfind can match only at the beginning, so it works as a prefix
  // test without searching the rest. The comparison adds 1 or 0.
  for (const auto& e : cap.Entries()) n += e.message.rfind(prefix, 0) == 0;
  return n;
}

// The inputs are text that is not valid YAML, two files without immich_url, and an alias inside
// its own anchor. In each case the old duration of 20 must stay and no hook may run.
TEST(Reload, BrokenFileKeepsTheRunningConfiguration) {
  for (const char* broken : {"immich_url: [oops\n", "immich_api_key: k\n", "duration: -5\nburn_in_opacity: 500\n",
                             "immich_url: x\nimmich_api_key: k\nalbums: &a [*a]\n"}) {
    SCOPED_TRACE(broken);
    ScopedEnv env;
    TempDir dir;
    dir.Write("config.yaml", std::string(kMinimal) + "duration: 20\n");
    ConfigStore store(loaded(dir));
    dir.Write("config.yaml", broken);
    log::Capture cap;
    int hookRuns = 0;
    auto st = store.Reload("mTime changed", {[&](const Config&) -> Status {
                             ++hookRuns;
                             return Ok();
                           }});
    EXPECT_FALSE(st);
    EXPECT_TRUE(cap.Contains("Reloading config: "));
    EXPECT_EQ(store.Copy().Duration, 20);
    EXPECT_EQ(hookRuns, 0);
  }
}

TEST(Reload, AFailureInsideTheLoaderIsAFailedReload) {
  ScopedEnv env;
  TempDir dir;
  const std::string filter = "raw_filters:\n  - {name: f, filter: '{\"isFavorite\":true}'}\n";
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 20\n");
  ConfigStore store(loaded(dir));
  // The filter has to be in this file, as the validator set below is reached only when there is a
  // raw filter to check.
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 30\n" + filter);
  // The raw-filter check runs inside the load; out of memory there must not end the process.
  SetRawFilterValidator([](std::string_view) -> Status { throw std::bad_alloc(); });
  log::Capture cap;
  auto st = store.Reload("mTime changed", {});
  // The validator outlives the test, so it is removed before the ASSERT, which could return early
  // and leave the throwing one in place for later tests.
  SetRawFilterValidator(nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(cap.Contains("Reloading config: loading: "));
  EXPECT_EQ(store.Copy().Duration, 20);
}

TEST(Reload, ASaveWhileTheFileIsLoadedIsReadAtTheNextLook) {
  ScopedEnv env;
  TempDir dir;
  const std::string filter = "raw_filters:\n  - {name: f, filter: '{\"isFavorite\":true}'}\n";
  auto file = dir.Write("config.yaml", std::string(kMinimal) + "duration: 20\n" + filter);
  ConfigStore store(loaded(dir));
  utils::Context ctx;
  ASSERT_TRUE(store.WatchConfig(ctx, {}, {std::chrono::milliseconds(20), 3}));

  // The raw-filter check runs between reading the file and the end of the
  // load: the second save lands there, after the bytes of the first were read.
  std::atomic<int> saves{0};
  // Set only after the first load, so that load doesn't use up the one extra save. Only the first
  // call writes: a save on every check would change the file again with each reload.
  SetRawFilterValidator([&](std::string_view) -> Status {
    if (saves.fetch_add(1) == 0) dir.Write("config.yaml", std::string(kMinimal) + "duration: 31\n" + filter);
    return Ok();
  });
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 30\n" + filter);
  // Moves the time 2 s ahead, so that it differs from the old one even where file times are
  // coarse.
  fs::last_write_time(file, fs::last_write_time(file) + 2s);
  EXPECT_TRUE(eventually([&] { return store.Copy().Duration == 31; })) << store.Copy().Duration;
  ctx.Cancel();
  // The validator refers to saves, dir and filter, so it must be gone before they are destroyed.
  SetRawFilterValidator(nullptr);
}

// A failing hook is logged but stops neither the next hook nor the reload. Both hooks are given
// the new settings, hence 30 and not 20.
TEST(Reload, GoodFileReplacesTheSettingsAndRunsEveryHook) {
  ScopedEnv env;
  TempDir dir;
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 20\n");
  Config first = loaded(dir);
  // A marker that no real time stamp equals, so the last check proves that the reload wrote a new
  // one.
  first.ReloadTimeStamp = "before";
  ConfigStore store(std::move(first));
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 30\n");
  log::Capture cap;
  std::vector<std::string> order;
  std::vector<PostReloadFunc> hooks = {
      [&](const Config& c) -> Status {
        order.push_back("first:" + std::to_string(c.Duration));
        return Fail("hook failed");
      },
      [&](const Config& c) -> Status {
        order.push_back("second:" + std::to_string(c.Duration));
        return Ok();
      },
  };
  ASSERT_TRUE(store.Reload("mTime changed", hooks));
  EXPECT_TRUE(cap.Has(log::Level::Info, "Config file mTime changed, reloading config"));
  EXPECT_TRUE(cap.Has(log::Level::Error, "reloadFns"));
  EXPECT_EQ(order, (std::vector<std::string>{"first:30", "second:30"}));
  Config now = store.Copy();
  EXPECT_EQ(now.Duration, 30);
  EXPECT_EQ(now.SystemLang, "de_DE");
  EXPECT_EQ(now.Tavlo.Version, "0.47.1");
  EXPECT_NE(now.ReloadTimeStamp, "before");
}

// Every file written here gives duration and font_size the same number. A copy in which they
// differ must therefore mix two configurations, and the reader counts it as torn.
TEST(Reload, ReadersNeverSeeAHalfReplacedConfiguration) {
  ScopedEnv env;
  TempDir dir;
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 1\nfont_size: 1\n");
  ConfigStore store(loaded(dir));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      Config c = store.Copy();
      if (c.Duration != c.FontSize) ++torn;
    }
  });
  for (int i = 2; i < 40; ++i) {
    dir.Write("config.yaml", std::string(kMinimal) + "duration: " + std::to_string(i) + "\nfont_size: " +
                                 std::to_string(i) + "\n");
    ASSERT_TRUE(store.Reload("mTime changed", {}));
  }
  // The reader loops until it sees this flag, so it must be set before join, which would otherwise
  // wait forever.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST(Watcher, ReloadsAChangedFile) {
  ScopedEnv env;
  TempDir dir;
  auto file = dir.Write("config.yaml", std::string(kMinimal) + "duration: 20\n");
  ConfigStore store(loaded(dir));
  utils::Context ctx;
  // Atomic because the hook may run on the watcher's thread while the test reads the count.
  std::atomic<int> hookRuns{0};
  log::Capture cap;
  ASSERT_TRUE(store.WatchConfig(ctx, {[&](const Config&) -> Status {
                                  ++hookRuns;
                                  return Ok();
                                }},
                                {std::chrono::milliseconds(20), 3}));

  // A new modification time.
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 21\n");
  fs::last_write_time(file, fs::last_write_time(file) + 2s);
  EXPECT_TRUE(eventually([&] { return store.Copy().Duration == 21; }));
  EXPECT_TRUE(cap.Has(log::Level::Info, "Config file mTime changed, reloading config"));

  // New content under the old modification time: found by the content test.
  auto stamp = fs::last_write_time(file);
  dir.Write("config.yaml", std::string(kMinimal) + "duration: 22\n");
  // Puts the old time back after the write, so that only the content tells the two files apart.
  fs::last_write_time(file, stamp);
  EXPECT_TRUE(eventually([&] { return store.Copy().Duration == 22; }));
  EXPECT_TRUE(cap.Has(log::Level::Info, "Config file hash changed, reloading config"));
  // One run for each of the two successful reloads.
  EXPECT_EQ(hookRuns, 2);

  // A broken file is retried on every tick and the configuration stays.
  dir.Write("config.yaml", "immich_url: [\n");
  fs::last_write_time(file, stamp + 5s);
  // Two messages are needed: one would only show that the change was noticed, while a second shows
  // that a failed load is not taken as done.
  EXPECT_TRUE(eventually([&] { return countStartingWith(cap, "Reloading config: invalid YAML: ") >= 2; }))
      << "no repeated failure";
  EXPECT_EQ(store.Copy().Duration, 22);

  ctx.Cancel();
}

// The environment supplies the URL and key, so loading succeeds without a file. There is then
// nothing to watch, and WatchConfig must return false and log why.
TEST(Watcher, DoesNotStartWithoutAFile) {
  ScopedEnv env;
  env.Set("TAVLO_IMMICH_URL", "http://x");
  env.Set("TAVLO_IMMICH_API_KEY", "k");
  TempDir dir;
  ConfigStore store(loaded(dir));
  log::Capture cap;
  utils::Context ctx;
  EXPECT_FALSE(store.WatchConfig(ctx, {}));
  EXPECT_TRUE(cap.Has(log::Level::Error, "Failed to initialize config state"));
}

TEST(Watcher, EndsWithTheContext) {
  ScopedEnv env;
  TempDir dir;
  dir.Write("config.yaml", kMinimal);
  auto store = std::make_unique<ConfigStore>(loaded(dir));
  utils::Context ctx;
  // With an hour between looks, the watcher can end within the 2 s limit only if cancelling breaks
  // its wait.
  ASSERT_TRUE(store->WatchConfig(ctx, {}, {std::chrono::hours(1), 12}));
  ctx.Cancel();
  auto start = std::chrono::steady_clock::now();
  // The store is held by a unique_ptr so that its destruction can be started here and timed.
  store.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace tavlo::config
