/*
 * Empties the shared cache once BeginRequest has accepted the request, logs the item count on both
 * sides, and leaves the webhook for last.
 */
#include "routes/cache_flush.hpp"

#include "cache/cache.hpp"
#include "common/view_data.hpp"
#include "routes/request_data.hpp"
#include "utils/log.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {

server::Handler FlushCache(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    log::Info("Cache before flush", {{"cache_items", cache::ItemCount()}});
    cache::Flush();
    log::Info("Cache after flush ", {{"cache_items", cache::ItemCount()}});
    ReloadReply(res);
    // The request data can be moved because nothing reads it afterwards; the event carries an
    // empty view.
    webhooks::TriggerInBackground(common.Context(), std::move(*rd), std::string(kTavloVersion),
                                  webhooks::CacheFlush, common::ViewData());
  };
}

}  // namespace tavlo::routes
