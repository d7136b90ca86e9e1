/*
 * Fills the offline store with freshly built slides, one run at a time within the process. Both
 * entry points claim the downloader lock and hand it to runWithLock, which sets up the state of
 * the run, writes the new expiry and gives one task per wanted slide to a bounded group. A task
 * builds a slide, reserves its path in the shared set and saves it through a temporary file. The
 * tasks share counters for errors, duplicates and stored bytes; whichever passes its limit first
 * cancels the context of the run, and the others stop at their next check. The lock is released
 * when the run ends, however it ends.
 */
#include "routes/offline_download.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "routes/asset.hpp"
#include "routes/request_data.hpp"
#include "templates/partials/status.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/task_counter.hpp"
#include "utils/task_group.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

// A plain flag inside the process: it does not keep a second process away from the same directory.
std::atomic<bool>& downloaderLock() {
  static std::atomic<bool> held{false};
  return held;
}

// Counts the detached runs. At process end their context has ended, so the
// tasks stop at their next check; they are given a moment to do so before
// the objects they use go away.
struct DownloadCounter : utils::TaskCounter {
  ~DownloadCounter() { WaitIdle(std::chrono::seconds(5)); }
};

DownloadCounter& downloads() {
  static DownloadCounter counter;
  return counter;
}

// Releases a lock that its creator must already hold; it does not claim one. It covers early
// returns and exceptions alike.
struct HeldLock {
  ~HeldLock() { unlockDownloader(); }
};

// Cancellation is recognised by this message when the run ends, so the text here and the
// comparison in runWithLock must stay together.
const Error& canceledError() {
  static const Error e("context canceled");
  return e;
}

// What one run shares between its tasks.
struct Run {
  utils::Context ctx;
  std::string requestID;
  std::string deviceID;
  config::Config cfg;
  common::ContextCopy snapshot;
  std::string dir;
  // In bytes; 0 means no cap.
  int64_t cap = 0;
  int64_t tolerance = 0;
  std::atomic<int64_t> errors{0};
  std::atomic<int64_t> duplicates{0};
  // Compressed bytes of the records this run has stored, plus any being judged against the cap. It
  // starts at 0, so records from earlier runs do not count.
  std::atomic<int64_t> bytes{0};
  PathSet paths;
  // Several tasks can pass a limit at nearly the same moment; the flag lets the first one's
  // message through and drops the rest.
  std::once_flag notice;

  // The one cancel notice of the run: logged, and every task ends at its next check.
  void cancel(std::string_view message, std::initializer_list<log::KV> kv) {
    std::call_once(notice, [&] {
      log::Info(message, kv);
      ctx.Cancel();
    });
  }
};

// A file a run left half-written when the process was killed; only a run
// writes them, so none is in use while the lock is held.
void removeStaleTempFiles(const std::string& dir) {
  std::error_code ec;
  // A file that cannot be removed does not end the scan, because the increment overwrites its
  // error. A directory that cannot be opened or read further does.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kOfflineTempPrefix)) std::filesystem::remove(it->path(), ec);
  }
}

// Makes at most one slide. Cancellation is the only error it returns; other failures are counted
// or logged and use up an attempt, so one bad slide does not fail the run.
Status downloadTask(Run& run) {
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (auto st = checkCanceled(run.ctx); !st) return st;
    auto view = BuildSlide(run.requestID, run.deviceID, false, run.cfg, run.snapshot);
    if (!view) {
      // A build that failed because the run was cancelled is not counted as an error.
      if (run.ctx.Done()) return checkCanceled(run.ctx);
      log::Error("SaveOfflineAsset: generateViewData", {{"err", view.error().message}});
      int64_t errors = ++run.errors;
      // For 100 slides the tolerance is 10, so 20 failed builds are accepted and the 21st cancels
      // the run. The count is shared by all tasks.
      if (errors > 2 * run.tolerance) {
        run.cancel("Too many errors — cancelling download",
                   {{"error count", errors}, {"tolerance", 2 * run.tolerance}});
        return Ok();
      }
      continue;
    }
    const std::string path = storePath(run.dir, offlineRecordName(*view));
    // The path is reserved before the disk is looked at. In the other order, two tasks that built
    // the same slide could both find no file and both write it.
    bool fresh = run.paths.Insert(path);
    if (fresh && utils::FileExists(path)) {
      // The file comes from outside this run's set, so the reservation is undone. The set then
      // holds just this run's own records, and its size can serve as the final count.
      run.paths.Erase(path);
      fresh = false;
    }
    if (!fresh) {
      int64_t duplicates = ++run.duplicates;
      if (duplicates > run.tolerance) {
        run.cancel("Too many duplicate assets — cancelling download",
                   {{"existingCount", duplicates}, {"tolerance", run.tolerance}});
        return Ok();
      }
      continue;
    }
    auto saved = saveMsgpackZstd(run.ctx, path, run.bytes, run.cap, run.paths, *view);
    if (saved) return Ok();
    // Reaching the cap ends the whole run, even if a smaller slide would still have fitted. The
    // case is told apart by the message text.
    if (saved.error().message == kStorageCapError) {
      run.cancel("Max offline storage size reached",
                 {{"total assets saved", utils::HumanBytes(static_cast<uint64_t>(run.bytes.load()))},
                  {"maxOfflineSize", utils::HumanBytes(static_cast<uint64_t>(run.cap))}});
      return Ok();
    }
    if (run.ctx.Done()) return checkCanceled(run.ctx);
    // A failed save does not raise the error counter; it costs this task one attempt. The path has
    // left the set by now, so the same slide may be tried again.
    log::Warn("SaveOfflineAsset: saveMsgpackZstd", {{"err", saved.error().message}});
  }
  return Ok();
}

// The run itself, for a caller that holds the downloader lock; it gives the lock up at the end.
Status runWithLock(const common::Common& common, const std::string& requestID, const std::string& deviceID,
                   config::Config cfg, common::ContextCopy snapshot, const std::string& dir) {
  // Declared first and so destroyed last among the locals: the lock is given up after the group
  // has finished and the shared state is gone.
  HeldLock held;
  const auto started = std::chrono::steady_clock::now();

  auto run = std::make_unique<Run>();
  cfg.UseOfflineMode = true;  // slide building then also finds the dominant colour
  auto cap = utils::ParseSize(cfg.OfflineMode.MaxSize);
  if (!cap) return tl::unexpected(cap.error());
  run->cap = *cap;
  // A child context, so that cancelling the run leaves the server's own context alive while the
  // server's end still reaches the run.
  run->ctx = common.Context().Child();
  run->requestID = requestID;
  run->deviceID = deviceID;
  run->dir = dir;
  // This and the next two values are read before cfg is moved into the run.
  run->tolerance = downloadTolerance(cfg.OfflineMode.NumberOfAssets);
  const int64_t count = cfg.OfflineMode.NumberOfAssets;
  const auto limit = static_cast<size_t>(downloadLimit(cfg));
  run->cfg = std::move(cfg);
  // The slides are prepared under the run's context: a cancel notice or the
  // process end also stops the photo-server calls still going.
  snapshot.Ctx = run->ctx;
  run->snapshot = std::move(snapshot);

  removeStaleTempFiles(dir);
  // Written before the first slide, so the lifetime counts from the start of the run, and requests
  // that arrive meanwhile find a valid time instead of an expired store.
  if (auto st = writeExpiration(dir, expirationFromNow(run->cfg.OfflineMode.ExpirationHours)); !st) {
    run->ctx.Cancel();
    return st;
  }

  Status done;
  {
    // The tasks use the run by reference, so the group is waited for and destroyed in this scope,
    // while the run still exists. The loop stops handing out tasks once the run is cancelled.
    utils::TaskGroup group(run->ctx, limit);
    for (int64_t i = 0; i < count && !run->ctx.Done(); ++i) {
      group.Go([&run] { return downloadTask(*run); });
    }
    done = group.Wait();
  }
  // A cancelled run is a normal end, such as after the cap was reached, and goes on to log how
  // many records it made.
  if (!done && done.error().message != canceledError().message) {
    log::Error("DownloadOfflineAssets finished with", {{"err", done.error().message}});
    run->ctx.Cancel();
    return done;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::Info(fmt::format("{} offline assets downloaded", run->paths.Size()), {{"in", utils::HumanDuration(seconds)}});
  run->ctx.Cancel();
  return Ok();
}

}  // namespace

int64_t downloadTolerance(int64_t numberOfAssets) {
  // The product is cut to a whole number before clamping: 10 slides give 1, raised to 3; 55 give
  // 5; 500 give 50, lowered to 20.
  return std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(numberOfAssets) * 0.1), 3, 20);
}

int64_t downloadLimit(const config::Config& cfg) {
  int64_t limit = std::min(cfg.OfflineMode.NumberOfAssets, cfg.OfflineMode.ParallelDownloads);
  // 10 slides with 8 parallel downloads give 4, and 2 slides with 8 give 2. A configured 0 or less
  // becomes 1, so the group can always make progress.
  return std::clamp<int64_t>(limit, 1, kMaxParallelDownloads);
}

bool tryLockDownloader() {
  bool expected = false;
  // The strong form matters because there is no retry loop: the weak one may fail on a free lock,
  // and the run would be dropped.
  return downloaderLock().compare_exchange_strong(expected, true);
}

// There is no check of who holds the lock, so only its holder may call this; any other caller
// would let a second run in.
void unlockDownloader() { downloaderLock().store(false); }

bool IsOfflineDownloadRunning() { return downloaderLock().load(); }

bool PathSet::Insert(const std::string& path) {
  std::lock_guard lock(mu_);
  return paths_.insert(path).second;
}

void PathSet::Erase(const std::string& path) {
  std::lock_guard lock(mu_);
  paths_.erase(path);
}

bool PathSet::Contains(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) > 0;
}

size_t PathSet::Size() const {
  std::lock_guard lock(mu_);
  return paths_.size();
}

Status checkCanceled(const utils::Context& ctx) {
  if (ctx.Done()) return tl::unexpected(canceledError());
  return Ok();
}

// The caller must have inserted the path already; failures take it out again. Cancellation is
// checked between the costly steps, and a last time before the record is counted and renamed.
Status saveMsgpackZstd(const utils::Context& run, const std::string& path, std::atomic<int64_t>& bytes,
                       int64_t cap, PathSet& paths, const common::ViewData& view) {
  auto failed = [&](Error e) {
    paths.Erase(path);
    return tl::unexpected(std::move(e));
  };
  if (auto st = checkCanceled(run); !st) return failed(st.error());
  auto encoded = encodeOfflineRecord(view);
  if (!encoded) return failed(encoded.error());
  if (auto st = checkCanceled(run); !st) return failed(st.error());
  auto frame = compressOfflineRecord(*encoded);
  if (!frame) return failed(frame.error());

  const std::string dir = std::filesystem::path(path).parent_path().string();
  // Created in the record's own directory so that the rename stays within one filesystem, where it
  // is atomic. A path without a directory part uses the current one.
  auto tmp = createTempFile(dir.empty() ? "." : dir, kOfflineTempPrefix, 0600);
  if (!tmp) return failed(tmp.error());
  auto discard = [&](Error e) {
    ::unlink(tmp->path.c_str());
    return failed(std::move(e));
  };
  Status written = writeAll(tmp->fd, *frame);
  // Synced before the rename, so that a record under its name is whole even
  // after the machine lost power.
  if (written && ::fsync(tmp->fd) != 0) written = Fail(fmt::format("sync {}: {}", tmp->path, std::strerror(errno)));
  // The close runs even after a failed write, so the descriptor is not leaked, and the earlier
  // error is the one kept.
  if (::close(tmp->fd) != 0 && written) written = Fail(fmt::format("close {}: {}", tmp->path, std::strerror(errno)));
  if (!written) return discard(written.error());
  if (auto st = checkCanceled(run); !st) return discard(st.error());

  // With a cap of 100 and 80 stored, two records of 15 that finish together raise the total to 95
  // and 110: the first stays, the second is taken off again and refused. A total equal to the cap
  // is accepted.
  const auto size = static_cast<int64_t>(frame->size());
  // Raised before the test and lowered again on refusal, so two records that
  // finish together are judged one after the other.
  if (int64_t total = bytes += size; cap > 0 && total > cap) {
    bytes -= size;
    return discard(Error(std::string(kStorageCapError)));
  }
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) {
    // The record never appeared under its name, so its bytes are given back.
    bytes -= size;
    return discard(Error(fmt::format("rename {}: {}", path, std::strerror(errno))));
  }
  return Ok();
}

Status downloadOfflineAssets(const common::Common& common, const std::string& requestID, const std::string& deviceID,
                             config::Config cfg, common::ContextCopy snapshot, const std::string& dir) {
  if (!tryLockDownloader()) {
    log::Debug("DownloadOfflineAssets is already running");
    return Ok();
  }
  // From here the lock belongs to runWithLock, which releases it; unlocking here as well could
  // free a lock that another run has since claimed.
  return runWithLock(common, requestID, deviceID, std::move(cfg), std::move(snapshot), dir);
}


void startOfflineDownload(const common::Common& common, std::string requestID, std::string deviceID,
                          config::Config cfg, common::ContextCopy snapshot, std::string dir) {
  // Claimed here rather than on the new thread, so that the indicator's first
  // poll cannot come before the run has begun.
  if (!tryLockDownloader()) {
    log::Debug("DownloadOfflineAssets is already running");
    return;
  }
  // Counted before the thread exists, so that a wait started right after this call does not miss
  // the run.
  downloads().Begin();
  try {
    struct Job {
      common::Common common;
      std::string requestID;
      std::string deviceID;
      config::Config cfg;
      common::ContextCopy snapshot;
      std::string dir;
    };
    auto job = std::make_unique<Job>(Job{common, std::move(requestID), std::move(deviceID), std::move(cfg),
                                         std::move(snapshot), std::move(dir)});
    std::thread([job = std::move(job)]() mutable {
      // An exception that left the thread function would end the process, so it is logged here.
      // The lock has been released by then.
      try {
        auto st = runWithLock(job->common, job->requestID, job->deviceID, std::move(job->cfg),
                              std::move(job->snapshot), job->dir);
        if (!st) log::Error("OfflineMode: DownloadOfflineAssets", {{"err", st.error().message}});
      } catch (const std::exception& e) {
        log::Error("OfflineMode: DownloadOfflineAssets", {{"err", e.what()}});
      }
      // The job's copies are destroyed before the run is reported as ended, so whoever waits for
      // the counter knows that they are gone.
      job.reset();
      downloads().End();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread did not start, so nothing else will give back the lock and the count taken above.
    unlockDownloader();
    downloads().End();
    log::Error("OfflineMode: DownloadOfflineAssets", {{"err", e.what()}});
  }
}

// Covers the runs on detached threads; a direct call of downloadOfflineAssets holds the lock but
// is not counted.
size_t RunningOfflineDownloads() { return downloads().Running(); }
bool WaitForOfflineDownloads(std::chrono::milliseconds bound) { return downloads().WaitIdle(bound); }

server::Handler IsDownloading() {
  return [](server::Request&, server::Response& res) {
    if (IsOfflineDownloadRunning()) {
      res.Html(200, "");
      return;
    }
    (void)Render(res, 200, [](html::Writer& w) { return partials::DownloadingStatus(w, false); });
  };
}

}  // namespace tavlo::routes
