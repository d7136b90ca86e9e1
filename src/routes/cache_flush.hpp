#pragma once
// GET and POST /cache/flush: the clear-cache button of the menu.
#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// Empties the whole shared cache (prepared slides, photo-server answers,
// release look-ups), raises "cache.flush" and answers the reload reply, so the
// page starts again with nothing cached.
server::Handler FlushCache(const config::ConfigStore& store, const common::Common& common);

}  // namespace tavlo::routes
