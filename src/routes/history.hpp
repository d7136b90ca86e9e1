#pragma once
// History navigation: the page posts the slides it has shown (oldest first,
// the one on screen marked with a leading "*"); a step back (POST
// /asset/previous) or forward (taken by POST /asset/new while the viewer is
// behind) moves the marker and rebuilds the target entry's slide.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.hpp"
#include "common/request_data.hpp"
#include "common/view_data.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "templates/components/asset_script.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// Whether the page shows an older slide than its newest: more than one entry,
// and the last one without the marker. Then the next request steps forward.
bool viewerWentBack(const std::vector<std::string>& history);

// POST /asset/previous.
server::Handler PreviousHistoryAsset(const config::ConfigStore& store, const common::Common& common);

// One step forward on the request; it builds its own request data.
Status NextHistoryAsset(const config::ConfigStore& store, const common::Common& common, server::Request& req,
                        server::Response& res);

Status historyAsset(const config::ConfigStore& store, const common::Common& common, server::Request& req,
                    server::Response& res, bool forward);

struct HistoryTarget {
  std::string entry;  // empty when no marked entry has a neighbour that way
  size_t index = 0;
};
// The neighbour, in the direction, of the marked entry; the entry moved away
// from loses its marker in the list.
HistoryTarget findHistoryEntry(std::vector<std::string>& history, bool forward);

// One element of a history entry: "<asset id>:<user>".
struct HistoryElement {
  std::string assetID;
  std::string user;
};
// How many assets one slide, and so one history entry, holds at most.
inline constexpr size_t kMaxSlideAssets = 2;

// The elements of an entry (without its marker), each checked before any
// asset is fetched: an element without ":", or whose identifier is not in
// Immich's form, makes the error "invalid history entry format: <element>";
// an entry of more elements than a slide shows is refused as well.
Result<std::vector<HistoryElement>> parseHistoryEntry(const std::string& entry);

// The step in offline mode: the slide of the target entry's elements comes
// from the offline store, with the request's configuration; the webhook event
// is the offline one. A missing or unreadable record answers 500.
Status historyAssetOffline(server::Request& req, server::Response& res, const common::RouteRequestData& rd,
                           const std::vector<HistoryElement>& elements, const common::Common& common,
                           std::string_view event, config::Config cfg);

// Fills one slot of the view data with the asset rebuilt from the photo
// server; its calls end with ctx.
Status getHistoryAsset(config::Config cfg, const std::string& user, const utils::Context& ctx,
                       const std::string& assetID, const std::string& requestID, const std::string& deviceID,
                       common::ViewData& view, size_t slot);

// The transition direction call of a slide or push transition, or none.
std::vector<components::AssetScript> transitionHandler(bool forward, const std::string& transition);
bool isSlideOrPushTransition(const std::string& transition);
struct SplitTransition {
  std::string kind;
  std::string direction;
  bool found = false;
};
SplitTransition splitTransition(const std::string& transition);

}  // namespace tavlo::routes
