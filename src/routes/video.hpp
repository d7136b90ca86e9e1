#pragma once
// The routes that hand downloaded videos to the browsers: GET /video/:videoID
// (the file, with byte ranges and conditional requests) and GET /live/:liveID
// (the live-photo poller's answer). Neither builds request data: they read
// only the path, poll_count and the video manager, which may be absent (its
// directory could not be made), in which case no video is ever found.
#include <memory>
#include <string>

#include "server/http.hpp"
#include "server/server.hpp"
#include "video/manager.hpp"

namespace tavlo::routes {

// GET /video/:videoID. Only a registered video is served, under its stored
// content type, its quoted checksum as ETag and
// "private, max-age=86400, immutable"; errors carry "no-store".
server::Handler NewVideo(std::shared_ptr<video::Manager> videos);

// GET /live/:liveID?poll_count=N: 204 while the clip is not downloaded, then
// the live-photo pair with the stop-polling status 286; after 5 polls (or a
// bad count) 286 with nothing. The password is the access password at start,
// written into the pair's video addresses.
server::Handler LivePhoto(std::shared_ptr<video::Manager> videos, std::string password);

// The stop-polling status of the live-photo poller.
inline constexpr int kStopPolling = 286;
// Polls of a live photo before the poller gives up.
inline constexpr long kLivePhotoPolls = 5;

// Both routes, or in demo mode their fixed answers ("Demo mode enabled"; 204).
void AddVideoRoutes(server::Server& srv, std::shared_ptr<video::Manager> videos, const config::Config& at_start);

}  // namespace tavlo::routes
