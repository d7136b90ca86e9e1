/*
 * Picks a saved slide from the store directory and dresses it in the current request's settings.
 * The handler first lets a viewer who went back take the history route, then makes sure the
 * directory exists, lists the records and checks their lifetime. An empty or expired store ends in
 * a background download and a message instead of a slide. A record that loads gets the request's
 * configuration and ids before the webhook and the rendering see it. The expiry check and the
 * download runs share one lock, so the check has to release it before a run can be started.
 */
#include "routes/offline.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cache/view_cache.hpp"
#include "common/context_copy.hpp"
#include "i18n/i18n.hpp"
#include "immich/immich.hpp"
#include "routes/history.hpp"
#include "routes/offline_download.hpp"
#include "routes/request_data.hpp"
#include "templates/components/image.hpp"
#include "templates/partials/frames.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/random.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMountText =
    "offline assets directory does not exist. Please mount a volume at ./offline-assets.";
constexpr std::string_view kMissingText = "offline assets directory does not exist";

// The store directory, made when missing (outside a container, where a
// missing directory means a volume was not mounted). False when the answer
// has been written.
bool storeReady(server::Response& res, const std::string& dir, int64_t duration) {
  // The error_code overloads keep a filesystem failure from throwing. A failed existence test also
  // counts as missing and goes on to the steps below.
  std::error_code ec;
  if (fs::exists(dir, ec)) return true;
  if (utils::RunningInContainer()) {
    log::Error(kMountText);
    (void)RenderError(res, Error(std::string(kMountText)), kMountText, duration);
    return false;
  }
  fs::create_directories(dir, ec);
  if (!ec) {
    // The mode is set explicitly because the one given at creation depends on the process umask.
    // The result is not tested: the directory exists by now, which is enough to go on.
    fs::permissions(dir, fs::perms(0755), fs::perm_options::replace, ec);
    return true;
  }
  (void)RenderError(res, Error(fmt::format("{}: {}", kMissingText, ec.message())), kMissingText, duration);
  return false;
}

// Zero and negative hours both mean no lifetime, in line with the handler, which checks the expiry
// only for values above 0.
std::string expirationText(int64_t hours) {
  if (hours <= 0) return "None";
  if (hours == 1) return "1 hour";
  return fmt::format("{} hours", hours);
}

}  // namespace

std::string downloadingMessage(const config::Config& cfg) {
  auto T = i18n::T();
  const auto& offline = cfg.OfflineMode;
  html::Writer w;
  w.tag("ul").children([&] {
    auto item = [&](std::string_view label, const std::string& value) {
      w.tag("li").children([&] {
        w.text(T(label));
        w.text(": ");
        w.tag("strong").text(value);
      });
    };
    item("limit", fmt::format("{} {}", offline.NumberOfAssets, T("assets")));
    // Only the exact text "0" is shown as None; other sizes are upper-cased as written, so "2gb"
    // appears as "2GB".
    item("storage_capacity", offline.MaxSize == "0" ? std::string("None") : utils::ToUpper(offline.MaxSize));
    item("expiration", expirationText(offline.ExpirationHours));
  });
  return w.take();
}

Status handleNoOfflineAssets(server::Request& req, server::Response& res, const common::Common& common,
                             const std::string& requestID, const std::string& deviceID, const config::Config& cfg) {
  // The run outlives this request, so it gets a copy of the request's context. When another run
  // holds the lock this call does nothing, and the viewer still gets the message below, which is
  // then about that other run.
  startOfflineDownload(common, requestID, deviceID, cfg, common::CopyContext(req, res, common.Context()));
  partials::MessageData data;
  data.Title = i18n::T()("downloading_assets");
  data.Message = downloadingMessage(cfg);
  data.IsDownloading = true;
  return Render(res, 200, [&](html::Writer& w) { return partials::Message(w, data); });
}

Result<bool> checkOfflineAssetsExpiration(const utils::Context& ctx, const std::string& immichURL,
                                          const std::string& dir) {
  auto text = readExpiration(dir);
  if (!text) {
    log::Warn("expiration missing", {{"err", text.error().message}});
    // Records already in the directory are left alone on this path. The run that follows writes a
    // new expiry before it builds slides, so later requests can serve the old records meanwhile.
    return true;
  }
  auto at = immich::Time::Parse(*text);
  if (!at) {
    // A time that does not read is rewritten by the run it starts; answering
    // an error instead would leave the display stuck until someone deletes it.
    log::Error("OfflineMode", {{"err", at.error().message}});
    return true;
  }
  if (std::chrono::system_clock::now() <= at->Sys()) return false;
  // The ping comes after the time test, so a store within its lifetime costs no network call.
  if (!immich::IsOnline(ctx, immichURL)) {
    log::Warn("Offline assets have expired but Immich is offline");
    return false;
  }
  log::Info("Offline assets have expired");
  // If a run holds the lock, the cleaning is skipped but the store still counts as expired; the
  // caller's attempt to start a run then ends at the same lock. The lock is released before
  // returning because that attempt has to claim it.
  if (tryLockDownloader()) {
    if (auto st = utils::CleanDirectory(dir); !st) {
      log::Error("Failed to clean offline assets directory", {{"err", st.error().message}});
    }
    unlockDownloader();
  }
  return true;
}

void adoptOfflineRecord(common::ViewData& record, config::Config cfg, const common::RouteRequestData& rd) {
  record.BaseConfig() = std::move(cfg);
  record.TavloVersion = std::string(kTavloVersion);
  record.RequestID = rd.RequestID;
  record.DeviceID = rd.DeviceID;
}

Status renderOfflineRecord(server::Response& res, const common::ViewData& record, const std::string& secret) {
  return Render(res, 200, [&](html::Writer& w) { return components::Image(w, record, secret, {}); });
}

server::Handler OfflineMode(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    config::Config cfg = rd->RequestConfig;
    // Changed on the copy, so rd keeps the configuration as requested. A download started from
    // here gets the copy, and so builds its slides with memories and videos off.
    cfg.Memories = false;
    cfg.ShowVideos = false;

    if (viewerWentBack(cfg.History)) {
      (void)NextHistoryAsset(store, common, req, res);
      return;
    }
    // History entries are turned into record names so that they can be compared with the names
    // listed from the directory.
    std::vector<std::string> shown;
    shown.reserve(cfg.History.size());
    for (const auto& entry : cfg.History) shown.push_back(historyRecordName(entry));

    const std::string dir(kOfflineAssetsDir);
    if (!storeReady(res, dir, cfg.Duration)) return;
    auto candidates = listOfflineRecords(dir);
    if (!candidates) {
      log::Error("OfflineMode: ReadDir", {{"err", candidates.error().message}});
      HTTPError(res, Error(candidates.error().message, 500));
      return;
    }
    if (candidates->empty()) {
      (void)handleNoOfflineAssets(req, res, common, rd->RequestID, rd->DeviceID, cfg);
      return;
    }
    if (cfg.OfflineMode.ExpirationHours > 0) {
      auto expired = checkOfflineAssetsExpiration(common.Context(), cfg.ImmichURL, dir);
      if (!expired) {
        HTTPError(res, Error(expired.error().message, 500));
        return;
      }
      if (*expired) {
        (void)handleNoOfflineAssets(req, res, common, rd->RequestID, rd->DeviceID, cfg);
        return;
      }
    }
    // With 20 records or fewer nothing is left out, since a small store could otherwise run out of
    // slides to show; from 21 on the exclusion applies.
    if (candidates->size() > kOfflineRecentExclusion) utils::RemoveDuplicatesInPlace(*candidates, shown);

    // The exclusion can leave the list empty, hence the second condition, tested before an item is
    // drawn. The limit counts draws, not distinct records: one that fails to load stays in the
    // list.
    for (int attempt = 0; attempt < kOfflineLoadTries && !candidates->empty(); ++attempt) {
      const std::string picked = storePath(dir, utils::RandomItem(*candidates));
      auto record = loadMsgpackZstd(picked);
      if (!record) {
        log::Error("OfflineMode: loadMsgpackZstd", {{"picked", picked}, {"err", record.error().message}});
        continue;
      }
      // Trimmed before the move, because cfg is given away on the next line. That is fine inside
      // the loop, as this path always returns and no later attempt reads the emptied cfg.
      utils::TrimHistory(cfg.History, cache::kViewCacheHistory);
      adoptOfflineRecord(*record, std::move(cfg), *rd);
      webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion), webhooks::AssetOfflineNew,
                                    *record);
      (void)renderOfflineRecord(res, *record, common.Secret());
      return;
    }
    partials::ErrorData data;
    data.Title = "No offline assets found";
    data.Message = "Check Tavlo logs for more information";
    // Without the hook the display would stop asking until someone reloads it.
    data.Retry = true;
    (void)Render(res, 200, [&](html::Writer& w) { return partials::Error(w, data); });
  };
}

}  // namespace tavlo::routes
