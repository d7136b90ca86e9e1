#pragma once
// The offline downloader: one run prepares offline_mode.number_of_assets
// slides with the normal slide building, a few at a time, and stores each as
// an offline record. At most one run exists at a time. A run stops early when
// too many slides fail, when it keeps making slides the store already has, or
// when the bytes it stored reach offline_mode.max_size.
//
// The page's download indicator asks POST /asset/downloading every second
// whether a run is still going.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/common.hpp"
#include "common/context_copy.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"
#include "routes/offline_store.hpp"
#include "server/http.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// However many parallel downloads are configured, a run prepares no more
// slides than this at once: each holds a slide's decoded pictures, and the
// slide-building pool and the photo server serve the displays first.
inline constexpr int64_t kMaxParallelDownloads = 4;
// The attempts of one download task before it gives up its slide.
inline constexpr int kDownloadAttempts = 3;

inline constexpr std::string_view kStorageCapError = "max offline storage size reached";

// The duplicates a run tolerates: a tenth of its slides, at least 3 and at
// most 20; twice as many failed preparations are tolerated.
int64_t downloadTolerance(int64_t numberOfAssets);
// How many slides a run prepares at once.
int64_t downloadLimit(const config::Config& cfg);

// The downloader lock. It is claimed with a compare-and-exchange and never
// waited for: a run that finds it held ends at once, and the store is emptied
// only by whoever holds it, so never under a run's feet.
bool tryLockDownloader();
void unlockDownloader();

// True while a run (or an emptying of the store) holds the downloader lock.
// Only reads the lock, so a probe never makes a starting run fail.
bool IsOfflineDownloadRunning();

// The record paths one run writes or has written.
class PathSet {
 public:
  // False when the path is in the set already.
  bool Insert(const std::string& path);
  void Erase(const std::string& path);
  bool Contains(const std::string& path) const;
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> paths_;
};

// Stores one slide as a record: encoded, written to a ".offline-" file beside
// its path, counted against the cap (0: none) and renamed into place. Any
// failure takes the path out of the set again and leaves no file behind; a
// record over the cap fails with kStorageCapError.
Status saveMsgpackZstd(const utils::Context& run, const std::string& path, std::atomic<int64_t>& bytes,
                       int64_t cap, PathSet& paths, const common::ViewData& view);

// The context's error once it has ended.
Status checkCanceled(const utils::Context& ctx);

// One run into the store directory. Ends at once, without error, when another
// run holds the downloader lock.
Status downloadOfflineAssets(const common::Common& common, const std::string& requestID, const std::string& deviceID,
                             config::Config cfg, common::ContextCopy snapshot,
                             const std::string& dir = std::string(kOfflineAssetsDir));

// Starts a run on a detached thread, unless one holds the downloader lock; its
// failure is logged ("OfflineMode: DownloadOfflineAssets"). The lock is taken
// before this returns.
void startOfflineDownload(const common::Common& common, std::string requestID, std::string deviceID,
                          config::Config cfg, common::ContextCopy snapshot,
                          std::string dir = std::string(kOfflineAssetsDir));

// Runs started by startOfflineDownload that have not ended, and a wait (at
// most the bound) until none is left; true when none is. Tests use it.
size_t RunningOfflineDownloads();
bool WaitForOfflineDownloads(std::chrono::milliseconds bound);

// POST /asset/downloading: an empty 200 while a run goes on, else the idle
// download indicator, which ends the page's polling.
server::Handler IsDownloading();

}  // namespace tavlo::routes
