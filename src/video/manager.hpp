#pragma once
// The video manager: one per process. It downloads the videos that slides
// show, and the motion clips of live photos, into a directory of its own;
// keeps the registry of finished downloads; hands a finished video's slide to
// the page that asked for it (the front of that page's view cache); and
// removes the videos that nobody asked for during the last MaxAge.
//
//   auto manager = video::Manager::New(ctx, {.hand_over = ...});
//   manager->DownloadVideo(asset, cfg, deviceID, requestURL);  // queued, returns at once
//   auto ready = manager->GetVideo(id);                       // renews its last access
//   manager->DeleteTmpDir();                                  // at shutdown
//
// Downloads are streamed to "<id>.part" and renamed to "<id><extension>" once
// complete; only then is the video registered. A failed download leaves no
// file and no record, so a later request starts it again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/view_data.hpp"
#include "config/config.hpp"
#include "immich/asset.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"
#include "utils/files.hpp"

namespace tavlo::video {

using Clock = std::chrono::steady_clock;

// One downloaded video.
struct Video {
  std::string ID;  // for a live photo: the motion clip's own id
  // When it was registered, then each successful GetVideo.
  Clock::time_point LastAccessed{};
  std::string FileName;     // "<id><extension>"
  std::string FilePath;     // the directory joined with FileName
  std::string ContentType;  // as the photo server answered it, parameters included
  immich::Asset ImmichAsset;
};

// Puts the slide of a finished video at the front of the view cache of the
// page (request URL) and device that asked for it.
using HandOver =
    std::function<void(common::ViewData slide, const std::string& requestURL, const std::string& deviceID)>;

class Manager {
 public:
  // Downloads that run at once: more would only share the photo server's
  // bandwidth and the disk, and each running one holds a connection.
  static constexpr size_t kDownloadWorkers = 2;
  // Ids waiting for a worker, beyond those running: a display asks for a few
  // videos at a time, and a longer wait would outlast the slides that asked.
  static constexpr size_t kQueueLimit = 32;
  // A larger answer is given up, so that one video cannot fill the disk.
  static constexpr std::uint64_t kMaxVideoBytes = std::uint64_t{4} << 30;
  // A photo server that sends no byte for this long has stopped sending.
  static constexpr std::chrono::seconds kStall{30};
  // The longest one download may take, whatever its pace.
  static constexpr std::chrono::hours kDownloadDeadline{1};

  struct Options {
    // Where the private directory is made; DefaultParent() when empty.
    std::filesystem::path parent;
    // A video not asked for during longer than this is removed. Given here,
    // before the clean-up task starts, so that no round ever sees another age.
    std::chrono::nanoseconds MaxAge = std::chrono::minutes(10);
    std::chrono::milliseconds cleanup_interval = std::chrono::seconds(60);
    std::function<Clock::time_point()> now = Clock::now;
    HandOver hand_over;
    // The bounds above; tests go past smaller ones.
    size_t workers = kDownloadWorkers;
    size_t queue_limit = kQueueLimit;
    std::uint64_t max_bytes = kMaxVideoBytes;
    std::chrono::seconds stall = kStall;
    std::chrono::milliseconds deadline = kDownloadDeadline;
  };

  // Makes the private directory, then starts the download workers and the
  // clean-up task, which end with ctx. Logs "Created video tmp dir", or
  // "Error creating custom temp directory" and gives the error.
  static Result<std::shared_ptr<Manager>> New(const utils::Context& ctx, Options options);
  static Result<std::shared_ptr<Manager>> New(const utils::Context& ctx);
  // Does what DeleteTmpDir does, unless it was done.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Enters the id into the download queue and returns; a worker downloads it
  // as soon as one is free. Refused (false) for an id already queued or
  // registered, for an id not in Immich's form, when the queue is full, and
  // after shutdown began. The check and the entry are one step: an id is
  // never downloaded twice at once. With a request URL the finished video's
  // slide goes to the front of that page's view cache; motion clips pass none.
  bool DownloadVideo(const immich::Asset& asset, const config::Config& cfg, const std::string& deviceID,
                     const std::string& requestURL);
  // A copy of the registered video, after its last access has been set to
  // now; else the error "video not found".
  Result<Video> GetVideo(std::string_view id);
  // Whether the id is queued or downloading.
  bool IsDownloading(std::string_view id) const;
  // Opens the file of the registered video for reading, without following
  // a symbolic link. Nothing but a registered file is ever opened.
  Result<std::shared_ptr<utils::FileHandle>> Open(std::string_view id) const;
  // Waits until no download is queued or running; false when the bound passed first.
  bool WaitIdle(std::chrono::milliseconds bound) const;

  // Stops the clean-up task, cancels the downloads and waits for them, then
  // removes the directory with everything in it. Logs "Remove custom temp
  // video directory"; a failure is logged as "Error removing custom temp
  // directory".
  void DeleteTmpDir();

  const std::filesystem::path& Dir() const { return dir_; }

 private:
  struct Job {
    immich::Asset asset;
    config::Config cfg;
    std::string deviceID;
    std::string requestURL;
  };

  Manager(const utils::Context& ctx, Options options, std::filesystem::path dir, int dirfd);
  void start();
  void worker();
  void download(Job& job);
  void AddVideoToViewCache(Video video, const Job& job, std::string poster, std::string blurredPoster);
  // Deletes the file and the record; the caller holds the write lock.
  void RemoveVideo(std::string_view id);
  void VideoCleanup();
  void cleanup();
  void removeFromQueue(std::string_view id);

  const Options options_;
  utils::Context ctx_;
  const std::filesystem::path dir_;
  // The directory, held open: every file is made, renamed, opened and
  // removed relative to it.
  const int dirfd_;

  // Guards DownloadQueue and Videos.
  mutable std::shared_mutex mu_;
  std::deque<std::string> DownloadQueue;
  std::vector<Video> Videos;

  mutable std::mutex jobs_mu_;
  mutable std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  size_t running_ = 0;
  bool stopping_ = false;

  std::vector<std::thread> workers_;
  std::thread cleaner_;
  std::once_flag deleted_;
};

}  // namespace tavlo::video
