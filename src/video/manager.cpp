/*
 * Runs video downloads on a few worker threads and ages out finished ones on a cleaner thread. An
 * accepted id enters DownloadQueue under mu_, its job then enters jobs_ under jobs_mu_; a worker
 * downloads it, registers the result in Videos and only then takes the id out of the queue. The
 * two mutexes are never held together, so they need no lock order. Shutdown sets stopping_,
 * cancels the context and joins every thread before the directory goes.
 */
#include "video/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "video/video_dir.hpp"

namespace tavlo::video {

Result<std::shared_ptr<Manager>> Manager::New(const utils::Context& ctx) { return New(ctx, Options{}); }

Result<std::shared_ptr<Manager>> Manager::New(const utils::Context& ctx, Options options) {
  if (options.parent.empty()) options.parent = DefaultParent();
  auto dir = MakePrivateDir(options.parent);
  if (!dir) {
    log::Error("Error creating custom temp directory", {{"err", dir.error().message}});
    return tl::unexpected(dir.error());
  }
  int dirfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) {
    Error err(fmt::format("open {}: {}", dir->string(), std::strerror(errno)));
    log::Error("Error creating custom temp directory", {{"err", err.message}});
    std::error_code ec;
    // Nothing has been written into the directory yet, so a plain remove is enough.
    std::filesystem::remove(*dir, ec);
    return tl::unexpected(err);
  }
  log::Info("Created video tmp dir", {{"path", dir->string()}});
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Manager> manager(new Manager(ctx, std::move(options), *dir, dirfd));
  // The threads use the manager's members, so they start only once it is fully built.
  manager->start();
  return manager;
}

Manager::Manager(const utils::Context& ctx, Options options, std::filesystem::path dir, int dirfd)
    : options_(std::move(options)), ctx_(ctx.Child()), dir_(std::move(dir)), dirfd_(dirfd) {}

Manager::~Manager() { DeleteTmpDir(); }

void Manager::start() {
  // With no worker at all, accepted jobs would wait forever.
  const size_t workers = std::max<size_t>(options_.workers, 1);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker(); });
  cleaner_ = std::thread([this] { VideoCleanup(); });
}

bool Manager::DownloadVideo(const immich::Asset& asset, const config::Config& cfg, const std::string& deviceID,
                            const std::string& requestURL) {
  // The id names the file: only Immich's form is let into a path.
  if (!utils::IsUUID(asset.ID)) {
    log::Error("getting video", {{"err", fmt::format("invalid asset id \"{}\"", asset.ID)}});
    return false;
  }
  {
    std::unique_lock lock(mu_);
    if (std::find(DownloadQueue.begin(), DownloadQueue.end(), asset.ID) != DownloadQueue.end()) return false;
    if (std::any_of(Videos.begin(), Videos.end(), [&](const Video& v) { return v.ID == asset.ID; })) return false;
    // Ids stay in DownloadQueue while their download runs, so the bound covers waiting and running
    // ones together: with the defaults, 32 + 2, a new id is refused once 34 are in it.
    if (DownloadQueue.size() >= options_.queue_limit + std::max<size_t>(options_.workers, 1)) {
      log::Warn("Video download queue full, not downloading", {{"video", asset.ID}, {"queued", DownloadQueue.size()}});
      return false;
    }
    if (ctx_.Done()) return false;
    // Entered under the same lock as the checks above, so a second request for this id is refused
    // even before the job reaches a worker.
    DownloadQueue.push_back(asset.ID);
  }
  Job job{asset, cfg, deviceID, requestURL};
  // The download belongs to the manager, not to the request that asked for
  // it: it ends at shutdown, not when the page's answer has gone.
  job.asset.SetCtx(ctx_);
  {
    std::lock_guard lock(jobs_mu_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      jobs_cv_.notify_one();
      return true;
    }
  }
  // Shutdown began after the id was entered; no worker will take the job, so the id must not stay
  // behind as downloading.
  removeFromQueue(asset.ID);
  return false;
}

void Manager::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mu_);
      jobs_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue, so a stopping manager starts no further job.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock as the pop; otherwise WaitIdle could see an empty queue and no
      // running job while this one is in hand.
      ++running_;
    }
    // An exception leaving a thread's function would end the process.
    try {
      download(job);
    } catch (const std::exception& e) {
      log::Error("getting video", {{"err", e.what()}});
    }
    const std::string id = job.asset.ID;
    // A success is already in Videos here, so the id is never missing from both lists; after a
    // failure this lets a later request try again. It also comes before the count drops, so that
    // WaitIdle returns with the queue entry gone.
    removeFromQueue(id);
    std::lock_guard lock(jobs_mu_);
    --running_;
    jobs_cv_.notify_all();
  }
}

Result<Video> Manager::GetVideo(std::string_view id) {
  // Exclusive although it is a lookup, because the access time is written.
  std::unique_lock lock(mu_);
  for (auto& v : Videos) {
    if (v.ID == id) {
      v.LastAccessed = options_.now();
      return v;
    }
  }
  return Fail("video not found");
}

bool Manager::IsDownloading(std::string_view id) const {
  std::shared_lock lock(mu_);
  return std::find(DownloadQueue.begin(), DownloadQueue.end(), id) != DownloadQueue.end();
}

Result<std::shared_ptr<utils::FileHandle>> Manager::Open(std::string_view id) const {
  std::string name;
  {
    std::shared_lock lock(mu_);
    auto it = std::find_if(Videos.begin(), Videos.end(), [&](const Video& v) { return v.ID == id; });
    if (it == Videos.end()) return Fail("video not found");
    name = it->FileName;
  }
  // The lock is released by now, so a clean-up in between makes this open fail. Once open, the
  // file stays readable even if its name is removed.
  int fd = ::openat(dirfd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", (dir_ / name).string(), std::strerror(errno)));
  return std::make_shared<utils::FileHandle>(fd);
}

bool Manager::WaitIdle(std::chrono::milliseconds bound) const {
  std::unique_lock lock(jobs_mu_);
  // The predicate is tested once more when the bound passes, so the answer is the state at that
  // moment.
  return jobs_cv_.wait_for(lock, bound, [&] { return running_ == 0 && jobs_.empty(); });
}

void Manager::removeFromQueue(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = std::find(DownloadQueue.begin(), DownloadQueue.end(), id);
  if (it != DownloadQueue.end()) DownloadQueue.erase(it);
}

void Manager::AddVideoToViewCache(Video video, const Job& job, std::string poster, std::string blurredPoster) {
  std::unique_lock lock(mu_);
  video.LastAccessed = options_.now();
  // Copied before the video, which holds the asset, is moved into the registry.
  immich::Asset asset = video.ImmichAsset;
  Videos.push_back(std::move(video));
  if (job.requestURL.empty() || !options_.hand_over) return;
  common::ViewData slide(job.cfg);
  slide.DeviceID = job.deviceID;
  common::ViewImageData image;
  image.ImageData = std::move(poster);
  image.ImageBlurData = std::move(blurredPoster);
  // The history entry of the slide names the user whose key found the video,
  // so that stepping back to it asks with that key again.
  image.User = job.cfg.SelectedUser;
  image.ImmichAsset = std::move(asset);
  slide.Assets.push_back(std::move(image));
  // Under the lock, so that a request never finds the video registered and
  // its slide not yet in the view cache; the view cache never calls back here.
  options_.hand_over(std::move(slide), job.requestURL, job.deviceID);
}

// A file that is already gone still loses its record, so the id can be downloaded again.
void Manager::RemoveVideo(std::string_view id) {
  auto it = std::find_if(Videos.begin(), Videos.end(), [&](const Video& v) { return v.ID == id; });
  if (it == Videos.end()) return;
  const std::string path = (dir_ / it->FileName).string();
  struct stat st {};
  if (::fstatat(dirfd_, it->FileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    log::Debug("video file not found", {{"video", path}});
    Videos.erase(it);
    return;
  }
  if (::unlinkat(dirfd_, it->FileName.c_str(), 0) != 0) {
    log::Error("deleting video", {{"video", path}, {"err", std::strerror(errno)}});
    // The record stays, so the next clean-up round tries again.
    return;
  }
  Videos.erase(it);
  log::Debug("deleted video", {{"video", path}});
}

void Manager::cleanup() {
  std::unique_lock lock(mu_);
  const auto now = options_.now();
  // Walks backwards, since RemoveVideo erases from Videos: only entries already looked at move
  // down.
  for (size_t i = Videos.size(); i-- > 0;) {
    // An age of exactly MaxAge still stays.
    if (now - Videos[i].LastAccessed > options_.MaxAge) {
      std::string id = Videos[i].ID;
      RemoveVideo(id);
    }
  }
}

void Manager::VideoCleanup() {
  while (!ctx_.WaitFor(options_.cleanup_interval)) cleanup();
}

void Manager::DeleteTmpDir() {
  // Shared by the explicit call and the destructor, so the descriptor is closed and the threads
  // are joined once. It must not run on a worker or the cleaner, which would then join itself.
  std::call_once(deleted_, [this] {
    {
      std::lock_guard lock(jobs_mu_);
      // Set under the lock, so a worker between testing its condition and falling asleep cannot
      // miss the wake-up below.
      stopping_ = true;
      jobs_.clear();
    }
    jobs_cv_.notify_all();
    // Running downloads see the cancelled context within moments and stop
    // writing; only then does the directory go.
    ctx_.Cancel();
    // Downloads and clean-up work through dirfd_, so it may be closed only after these joins.
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    if (cleaner_.joinable()) cleaner_.join();
    {
      std::unique_lock lock(mu_);
      DownloadQueue.clear();
      Videos.clear();
    }
    ::close(dirfd_);
    log::Debug("Remove custom temp video directory", {{"path", dir_.string()}});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (ec) log::Error("Error removing custom temp directory", {{"err", ec.message()}});
  });
}

}  // namespace tavlo::video
