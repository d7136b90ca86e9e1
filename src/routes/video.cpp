/*
 * Serves downloaded video files and answers the live-photo poller from one shared manager. A video
 * request looks the id up, opens the file and gives it to ServeContent with its size, time, tag
 * and type. A live-photo request checks its poll count before it looks for the clip, then renders
 * the pair once the clip is found. Both handlers share ownership of the manager, and both cope
 * with a null one.
 */
#include "routes/video.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "routes/asset_routes.hpp"
#include "routes/request_data.hpp"
#include "server/content.hpp"
#include "templates/partials/live_photo.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

constexpr std::string_view kVideoCache = "private, max-age=86400, immutable";

// An error must not stay in the browser's cache for a day like the video would.
void videoError(server::Response& res, int status, std::string_view message) {
  HTTPError(res, status, message);
  res.SetHeader("Cache-Control", "no-store");
}

// The checksum as the opaque part of an entity tag, or none when a character
// of it cannot stand between the quotes.
std::string entityTag(const std::string& checksum) {
  // The loop variable is unsigned, so bytes from 0x80 up compare as large numbers and are refused.
  // A space, a quote or a control character also gives the empty tag, the same result as an empty
  // checksum.
  for (unsigned char c : checksum) {
    if (c < 0x21 || c == '"' || c > 0x7E) return "";
  }
  return checksum;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  // The system clock may tick more coarsely than nanoseconds, so the sum needs an explicit cast,
  // which drops the finer part.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::optional<long> pollCount(std::string_view text) {
  long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use: "3x" parses as 3 but ends early and is
  // refused. "-1" parses whole and fails the sign test, "+3" is not accepted at all, and a number
  // too large for long sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

server::Handler NewVideo(std::shared_ptr<video::Manager> videos) {
  return [videos](server::Request& req, server::Response& res) {
    // Set before the first return, so the error answers carry it as well.
    res.SetHeader("X-Content-Type-Options", "nosniff");
    const std::string id = req.Param("videoID");
    if (id.empty()) return videoError(res, 400, "Video ID is required");
    // Only ids of Immich's form can have been registered.
    auto found = videos && utils::IsUUID(id) ? videos->GetVideo(id) : Result<video::Video>(Fail("video not found"));
    if (!found) return videoError(res, 404, "Video not found");
    auto file = videos->Open(id);
    // Lookup and opening are separate steps: a registered video can still have a file that will
    // not open, which is a server error and not a 404.
    if (!file) {
      log::Error("Failed to open video file", {{"video", found->FilePath}, {"err", file.error().message}});
      return videoError(res, 500, "Failed to open video file");
    }
    struct stat st {};
    // The stat is taken from the open descriptor, not the path, so size and time describe the very
    // file that is sent even if the path is replaced meanwhile. A directory or device is refused.
    if (::fstat((*file)->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
      log::Error("Failed to get video stats", {{"video", found->FilePath}, {"err", std::strerror(errno)}});
      return videoError(res, 500, "Failed to get video stats");
    }
    res.SetHeader("Cache-Control", std::string(kVideoCache));
    server::ContentInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = modified(st);
    info.etag = entityTag(found->ImmichAsset.Checksum);
    info.content_type = found->ContentType;
    server::ServeContent(req, res, std::move(*file), info);
    // The day-long header was set before the outcome was known; an error status from ServeContent
    // takes it back.
    if (res.status >= 400) res.SetHeader("Cache-Control", "no-store");
  };
}

server::Handler LivePhoto(std::shared_ptr<video::Manager> videos, std::string password) {
  return [videos, password = std::move(password)](server::Request& req, server::Response& res) {
    const std::string id = req.Param("liveID");
    if (id.empty()) {
      log::Debug("Live photo ID is required");
      return res.NoContent(kStopPolling);
    }
    // A request without poll_count counts as poll 0.
    long count = 0;
    const std::string text = req.query.Get("poll_count");
    if (!text.empty()) {
      auto parsed = pollCount(text);
      if (!parsed) {
        log::Warn("Invalid poll_count for live photo", {{"ID", id}, {"poll_count", text}});
        return res.NoContent(kStopPolling);
      }
      count = *parsed;
    }
    // Counts 0 to 4 go on to the lookup; 5 ends the polling even if the clip has just become
    // ready.
    if (count >= kLivePhotoPolls) {
      log::Warn("Max retries reached for live photo", {{"ID", id}});
      return res.NoContent(kStopPolling);
    }
    auto found = videos && utils::IsUUID(id) ? videos->GetVideo(id) : Result<video::Video>(Fail("video not found"));
    // 204 lets the poller ask again. An id that is not a UUID gets the same answer until its count
    // runs out.
    if (!found) return res.NoContent(204);
    // A type the browser cannot name as a video would make it skip the
    // source; without a type it looks at the file itself.
    const std::string type = found->ContentType.rfind("video/", 0) == 0 ? found->ContentType : "";
    const char* orientation = found->ImmichAsset.IsPortrait ? "portrait" : "landscape";
    (void)Render(res, kStopPolling, [&](html::Writer& w) {
      return partials::LivePhoto(w, found->ID, type, orientation, password);
    });
  };
}

void AddVideoRoutes(server::Server& srv, std::shared_ptr<video::Manager> videos, const config::Config& at_start) {
  // The early return keeps the real handlers from being registered, so demo mode never touches the
  // manager.
  if (at_start.Tavlo.DemoMode) {
    srv.Get("/video/:videoID", [](server::Request&, server::Response& res) { res.Text(200, "Demo mode enabled"); },
            {AssetCache(at_start)});
    srv.Get("/live/:liveID", [](server::Request&, server::Response& res) { res.NoContent(204); });
    return;
  }
  srv.Get("/video/:videoID", NewVideo(videos), {AssetCache(at_start)});
  // Registered without AssetCache: the same address answers 204 now and the pair a moment later.
  srv.Get("/live/:liveID", LivePhoto(videos, at_start.Tavlo.Password));
}

}  // namespace tavlo::routes
