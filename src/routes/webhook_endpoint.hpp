#pragma once
// POST /webhooks: the signed user events of the slideshow page (the like and
// hide buttons, the panel's webhook button, the custom-navigation area),
// forwarded to the configured outgoing webhooks with the assets on screen.
// The page signs each request with the process's shared secret (X-Timestamp
// and its X-Signature); a signature of another process, or none, is refused.
#include <chrono>
#include <memory>

#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"
#include "server/middleware.hpp"
#include "server/server.hpp"

namespace tavlo::routes {

server::Handler Webhooks(const config::ConfigStore& store, const common::Common& common);

// Each client may post 20 events a second (a burst of 20); a page that sends
// more is misbehaving. A quiet client's count is forgotten after 3 minutes.
inline constexpr double kWebhookRate = 20;
inline constexpr double kWebhookBurst = 20;
inline constexpr std::chrono::minutes kWebhookClientExpiry{3};

// POST /webhooks behind its rate limiter.
void AddWebhookRoute(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
                     std::shared_ptr<server::RateLimiter> limiter = nullptr);

}  // namespace tavlo::routes
