#pragma once
// The image routes: GET /image (one random picture as JPEG, the background of
// the image-reload page), GET /image/reload (that page), and GET
// /image/:imageID (the preview or original of one asset, which GIF slides load
// so that they animate).
#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

server::Handler Image(const config::ConfigStore& store, const common::Common& common);
server::Handler ImageWithReload(const config::ConfigStore& store);
server::Handler ImageWithID(const config::ConfigStore& store, const common::Common& common);

}  // namespace tavlo::routes
