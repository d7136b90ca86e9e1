/*
 * Checks a posted event step by step and then hands it to the outgoing webhooks with freshly
 * fetched data of the shown assets. The order matters: the body type is settled before the request
 * is read, the signature before the event name and the history, and the history entry before an
 * asset is fetched. The fetches run as a group that the request waits for, and a failure keeps the
 * event from being sent. The answer says nothing about the delivery.
 */
#include "routes/webhook_endpoint.hpp"

#include <array>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "immich/immich.hpp"
#include "routes/history.hpp"
#include "routes/request_data.hpp"
#include "server/middleware.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "utils/task_group.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {

namespace {

constexpr std::array<std::string_view, 6> kUserEvents = {
    webhooks::UserLikeInfoOverlay,   webhooks::UserUnlikeInfoOverlay,         webhooks::UserHideInfoOverlay,
    webhooks::UserUnhideInfoOverlay, webhooks::UserWebhookTriggerInfoOverlay, webhooks::UserNavigationCustom};

// The match is exact, case included. The handler answers an event outside the list with 204 and
// takes it no further.
bool userEvent(std::string_view event) {
  for (std::string_view e : kUserEvents) {
    if (e == event) return true;
  }
  return false;
}

bool formBody(const server::Request& req) {
  // The start alone is compared, since parameters may follow the type: "Multipart/Form-Data;
  // boundary=x" is lowered and matches.
  const std::string type = utils::ToLower(utils::TrimSpace(req.Header("Content-Type")));
  return type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("multipart/form-data", 0) == 0;
}

// The slide on screen: the entry with the current-position marker, else the
// newest one.
const std::string& shownEntry(const config::Texts& history) {
  // The history must not be empty, or back() below is undefined; the handler checks that first.
  // {"a", "*b", "c"} gives "*b", marker included, and {"a", "b"} gives "b". The result refers into
  // the history and lives no longer than it.
  for (const std::string& entry : history) {
    if (!entry.empty() && entry.front() == '*') return entry;
  }
  return history.back();
}

}  // namespace

server::Handler Webhooks(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    if (store.Read([](const config::Config& c) { return c.Tavlo.DemoMode; })) {
      return res.Text(200, "Demo mode enabled");
    }
    // Only the page's form may come with the event; any other body is
    // refused before it is read as settings.
    if (!formBody(req) && !req.body.empty()) return res.NoContent(400);
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    // A copy for this request, so the user set below does not change the settings held in rd.
    config::Config cfg = rd->RequestConfig;
    // A user field in the form wins over the query even when it is blank; a blank result keeps the
    // configured user.
    const std::string user(utils::TrimSpace(req.form.Has("user") ? req.form.Get("user") : req.query.Get("user")));
    if (!user.empty()) cfg.SelectedUser = user;

    const std::string signature = req.Header("X-Signature");
    const std::string timestamp = req.Header("X-Timestamp");
    const std::string event = req.Header("tavlo-webhook-event");
    log::Debug(rd->RequestID, {{"method", req.method}, {"path", server::RedactedUrl(req)}, {"webhook event", event}});

    // Signatures carry no age: a page keeps its signature while it stays
    // open, for days; only a new process (a new secret) makes them stale.
    if (!utils::IsValidSignature(utils::CalculateSignature(common.Secret(), timestamp), signature)) {
      return HTTPError(res, 403, "Invalid signature");
    }
    if (!userEvent(event)) return res.NoContent(204);
    if (cfg.History.empty()) {
      log::Error("webhook request missing history");
      return res.NoContent(400);
    }
    // Every element is checked before any asset is asked for.
    auto elements = parseHistoryEntry(shownEntry(cfg.History));
    if (!elements) return HTTPError(res, elements.error());

    common::ViewData view(cfg);
    view.TavloVersion = std::string(kTavloVersion);
    view.RequestID = rd->RequestID;
    view.DeviceID = rd->DeviceID;
    // Sized before the tasks start: each writes to its own index, so they need no lock, the vector
    // does not move under them, and the assets keep the order of the history entry.
    view.Assets.resize(elements->size());
    Status fetched;
    {
      utils::TaskGroup group(common.Context());
      for (size_t i = 0; i < elements->size(); ++i) {
        // i is copied because the loop changes it while tasks run. The rest is captured by
        // reference and must stay alive until Wait below has returned.
        group.Go([&, i]() -> Status {
          immich::Asset asset = immich::New(group.Ctx(), cfg);
          asset.ID = (*elements)[i].assetID;
          if (auto st = asset.AssetInfo(rd->RequestID, rd->DeviceID); !st) {
            log::Error(st.error().message);
            return st;
          }
          view.Assets[i].ImmichAsset = std::move(asset);
          return Ok();
        });
      }
      // The status is kept outside the block, so the group is gone before view is read.
      fetched = group.Wait();
    }
    if (!fetched) {
      (void)RenderError(res, fetched.error(), i18n::T()("retrieving_image_data"), cfg.Duration);
      return;
    }

    // The context is the handler's shared one and not tied to this request.
    webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), event, view);
    if (event == webhooks::UserWebhookTriggerInfoOverlay) return res.Text(200, "Triggered");
    res.NoContent(204);
  };
}

void AddWebhookRoute(server::Server& srv, const config::ConfigStore& store, const common::Common& common,
                     std::shared_ptr<server::RateLimiter> limiter) {
  // A limiter passed in keeps its own rates. Either way one object serves the route from
  // registration on, so its counts carry over from request to request.
  if (!limiter) limiter = std::make_shared<server::RateLimiter>(kWebhookRate, kWebhookBurst, kWebhookClientExpiry);
  srv.Post("/webhooks", Webhooks(store, common), {server::RateLimit(std::move(limiter))});
}

}  // namespace tavlo::routes
