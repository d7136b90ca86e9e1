#pragma once
// What a viewer does to the asset on screen from the more-information panel:
// like it (the favourite flag and/or the liked album), hide it (the skip tag
// and/or the archive), rate it, clear its rating; and a tag route for outside
// callers. Each changes the asset on the photo server at once and answers the
// control in its new state, which replaces the old one on the page.
//
//   POST /asset/like, /asset/unlike      LikeAsset
//   POST /asset/hide, /asset/unhide      HideAsset
//   POST /asset/rating                   RatingAsset
//   POST /asset/rating/clear             ClearRatingAsset
//   POST /asset/tag                      TagAsset
#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "server/server.hpp"

namespace tavlo::routes {

// like: true for /asset/like, false for /asset/unlike.
server::Handler LikeAsset(const config::ConfigStore& store, const common::Common& common, bool like);
// hide: true for /asset/hide, false for /asset/unhide.
server::Handler HideAsset(const config::ConfigStore& store, const common::Common& common, bool hide);
server::Handler RatingAsset(const config::ConfigStore& store, const common::Common& common);
server::Handler ClearRatingAsset(const config::ConfigStore& store, const common::Common& common);
server::Handler TagAsset(const config::ConfigStore& store, const common::Common& common);

// The seven routes above.
void AddActionRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common);

// The action lists with "both" spelt out: ["album", "favorite"] for the like
// button, ["tag", "archive"] for the hide button.
config::Texts expandActions(const config::Texts& actions, bool like);

}  // namespace tavlo::routes
