/*
 * Moves the viewer one entry along the posted history and rebuilds that slide. historyAsset runs
 * both directions: it picks the target entry, parses its elements, puts the marker on the target,
 * and then either replays an offline record or starts one task per element. Each task fills its
 * own slot of a shared ViewData through getHistoryAsset, so the slots must exist before the tasks
 * start and the view may be read only once they are joined. An online step triggers its webhook
 * and renders only after every task has succeeded.
 */
#include "routes/history.hpp"

#include <fmt/format.h>

#include <map>

#include "i18n/i18n.hpp"
#include "immich/immich.hpp"
#include "immich/selection.hpp"
#include "routes/asset.hpp"
#include "routes/offline.hpp"
#include "routes/offline_store.hpp"
#include "routes/request_data.hpp"
#include "routes/slide.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/log.hpp"
#include "utils/task_group.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {
namespace {

const std::map<std::string, std::string>& opposites() {
  // Built once on first use and only read afterwards, so concurrent requests can share it. Both
  // calls in transitionHandler return this same map, which makes the comparison with end() valid.
  static const std::map<std::string, std::string> table{
      {"left", "right"}, {"right", "left"}, {"up", "down"}, {"down", "up"}};
  return table;
}

// The empty check must come first, since front() on an empty string is undefined.
bool marked(const std::string& entry) { return !entry.empty() && entry.front() == '*'; }

// Strips every leading star, so "**a:b" becomes "a:b". An entry of stars alone becomes empty,
// which historyAsset answers with an error.
std::string unmarked(std::string entry) {
  size_t n = 0;
  while (n < entry.size() && entry[n] == '*') ++n;
  return entry.erase(0, n);
}

// "3 years ago", in the system language.
std::string relativeYears(const immich::Time& t) { return immich::YearsAgoTitle(immich::yearsAgo(t)); }

}  // namespace

// {"*a", "b"} is true and {"a", "*b"} is false. A list of two or more entries with no marker at
// all also counts as gone back.
bool viewerWentBack(const std::vector<std::string>& history) {
  return history.size() > 1 && !marked(history.back());
}

HistoryTarget findHistoryEntry(std::vector<std::string>& history, bool forward) {
  HistoryTarget target;
  for (size_t i = 0; i < history.size(); ++i) {
    if (!marked(history[i])) continue;
    // For i == 0 a step back wraps around to a huge index; the next line skips that case before
    // the index is used.
    size_t neighbour = forward ? i + 1 : i - 1;
    if (forward ? neighbour >= history.size() : i == 0) continue;
    // The loop does not stop here: with several marked entries, each one that has a neighbour
    // loses a star, and the last of them decides the target. The copied neighbour may still carry
    // its own star, which the caller strips.
    history[i].erase(0, 1);
    target = {history[neighbour], neighbour};
  }
  // A neighbour that is an empty string is reported the same way as no neighbour.
  if (target.entry.empty()) return {};
  return target;
}

Result<std::vector<HistoryElement>> parseHistoryEntry(const std::string& entry) {
  std::vector<HistoryElement> out;
  const std::string text = unmarked(entry);
  const auto elements = utils::Split(text, ',');
  // A slide shows one asset, or two side by side. A posted entry naming more
  // would start one photo-server fetch and image build per element at once.
  if (elements.size() > kMaxSlideAssets) {
    return Fail(fmt::format("too many assets in history entry: {} (a slide shows at most {})", elements.size(),
                            kMaxSlideAssets),
                500);
  }
  for (std::string_view element : elements) {
    // The first colon splits the element, so later colons stay in the user part. "<id>:" gives an
    // empty user, which getHistoryAsset turns into the default user.
    auto colon = element.find(':');
    // One bad element rejects the whole entry; the elements parsed before it are dropped with the
    // local list.
    if (colon == std::string_view::npos || !isAssetID(element.substr(0, colon))) {
      return Fail("invalid history entry format: " + std::string(element), 500);
    }
    out.push_back({std::string(element.substr(0, colon)), std::string(element.substr(colon + 1))});
  }
  return out;
}

bool isSlideOrPushTransition(const std::string& transition) {
  // The kinds are matched as substrings, and "random" anywhere in the name overrules them:
  // "slide-left" passes, "random-slide" does not.
  return (transition.find("push") != std::string::npos || transition.find("slide") != std::string::npos) &&
         transition.find("random") == std::string::npos;
}

SplitTransition splitTransition(const std::string& transition) {
  auto parts = utils::Split(transition, '-');
  // "slide-left" gives kind "slide" and direction "left". A name without a dash, such as "slide",
  // leaves found false, and parts after the second are ignored.
  if (parts.size() < 2) return {};
  return {std::string(parts[0]), std::string(parts[1]), true};
}

std::vector<components::AssetScript> transitionHandler(bool forward, const std::string& transition) {
  if (!isSlideOrPushTransition(transition)) return {};
  auto split = splitTransition(transition);
  if (!split.found) return {};
  auto opposite = opposites().find(split.direction);
  std::string other = opposite == opposites().end() ? "" : opposite->second;
  std::string a = fmt::format("transition-{}-{}", split.kind, split.direction);
  std::string b = fmt::format("transition-{}-{}", split.kind, other);
  // Forward with "slide-left" passes "transition-slide-left" and then "transition-slide-right"; a
  // step back passes the same two names in the reverse order.
  if (!forward) std::swap(a, b);
  return {components::AssetScript{"tavlo.tavloClass", {a, b}}};
}

Status getHistoryAsset(config::Config cfg, const std::string& user, const utils::Context& ctx,
                       const std::string& assetID, const std::string& requestID, const std::string& deviceID,
                       common::ViewData& view, size_t slot) {
  // cfg is this call's own copy, because the tasks of one slide run side by side and each may
  // select a different user.
  cfg.SelectedUser = user;
  immich::Asset asset = immich::New(ctx, cfg);
  if (user.empty()) {
    asset.ApplyDefaultUser();
  } else {
    asset.ApplyUser(user);
  }
  asset.ID = assetID;
  asset.DeviceID = deviceID;

  if (cfg.Memories) {
    if (auto match = asset.IsMemory(); match.found) {
      asset.Bucket = std::string(SourceMemories);
      // The position is checked against the list before indexing, so a match outside it leaves the
      // title unset but keeps the memories bucket.
      if (match.position < match.memory.Assets.size()) {
        asset.MemoryTitle = relativeYears(match.memory.Assets[match.position].LocalDateTime);
      }
    }
  }
  // A failure here is only logged, and the rebuild goes on with whatever the asset already holds.
  if (auto st = asset.AssetInfo(requestID, deviceID); !st) log::Error("get asset info: " + st.error().message);
  asset.AddRatio();
  if (cfg.ShowAlbumName) asset.AlbumsThatContainAsset(requestID, deviceID);

  common::ViewImageData image;
  // Whatever happens from here, the slot shows the asset with what was made of it.
  struct WriteSlot {
    common::ViewImageData& image;
    immich::Asset& asset;
    const std::string& user;
    common::ViewData& view;
    size_t slot;
    // Runs on every return below, early ones and errors included. write is declared after image
    // and asset and so is destroyed before them, while both are still alive to be moved from. The
    // slot must already exist in view.Assets; distinct slots let the tasks write without a lock.
    ~WriteSlot() {
      image.User = user;
      image.ImmichAsset = std::move(asset);
      view.Assets[slot] = std::move(image);
    }
  } write{image, asset, user, view, slot};

  auto preview = asset.ImagePreview();
  std::string bytes;
  if (preview) {
    bytes = std::move(preview->body);
  } else if (asset.Type == "VIDEO" || asset.Type == "AUDIO" || asset.Type == "OTHER") {
    // These types may have no still preview. The slot then keeps the asset without image data and
    // the step still succeeds, while a failed preview of an "IMAGE" fails the slide.
    return Ok();
  } else if (asset.Type == "IMAGE") {
    return Wrap("retrieving asset", preview.error());
  }
  auto decoded = utils::BytesToImage(bytes, cfg.UseOriginalImage);
  if (!decoded) return tl::unexpected(decoded.error());
  // The main image, the blurred one and the dominant colour are all made from this processed
  // picture, so they match each other.
  utils::Image picture = handleFaceProcessing(decoded->image, asset, requestID, deviceID, "", cfg);
  const bool verbose = cfg.Tavlo.DebugVerbose;
  auto data = imageToBase64(picture, slideMimeType(cfg, asset), verbose, requestID, deviceID, "Converted", false);
  if (!data) return tl::unexpected(data.error());
  image.ImageData = std::move(*data);
  auto blur = processBlurredImage(picture, asset.Type, requestID, deviceID, false, cfg);
  if (!blur) return Wrap("converting blurred image to base64", blur.error());
  image.ImageBlurData = std::move(*blur);
  if (cfg.Theme == "bubble") {
    auto colour = utils::ExtractDominantColor(picture);
    if (!colour) return Wrap("extracting dominant colour", colour.error());
    image.ImageDominantColor = *colour;
  }
  return Ok();
}

Status historyAssetOffline(server::Request&, server::Response& res, const common::RouteRequestData& rd,
                           const std::vector<HistoryElement>& elements, const common::Common& common,
                           std::string_view event, config::Config cfg) {
  std::string text;
  // Identifiers and users are joined without separators, in slide order: "id1:u1,id2:u2" gives
  // "id1u1id2u2". The order therefore matters, since another text names another record.
  for (const auto& element : elements) text += element.assetID + element.user;
  const std::string picked = storePath(std::string(kOfflineAssetsDir), historyRecordName(text));
  auto record = loadMsgpackZstd(picked);
  if (!record) {
    log::Error("OfflineMode: loadMsgpackZstd", {{"picked", picked}, {"err", record.error().message}});
    Error err(record.error().message, 500);
    HTTPError(res, err);
    return Fail(err);
  }
  // Must come before the webhook and the render, because both read the adopted record.
  adoptOfflineRecord(*record, std::move(cfg), rd);
  webhooks::TriggerInBackground(common.Context(), rd, std::string(kTavloVersion), webhooks::WebhookEvent(event),
                                *record);
  return renderOfflineRecord(res, *record, common.Secret());
}

Status historyAsset(const config::ConfigStore& store, const common::Common& common, server::Request& req,
                    server::Response& res, bool forward) {
  auto rd = BeginRequest(req, res, store);
  if (!rd) return Ok();
  // A copy, because the step rewrites the history in it before the view is built.
  config::Config cfg = rd->RequestConfig;
  HandlerDebugLine(*rd, req, true);

  // Besides sleep time, a history of one entry or none has nowhere to go. This exit also keeps
  // size() - 2 below from wrapping. The page swaps nothing on a 204, so the current slide stays.
  if ((!cfg.DisableSleep && isSleepMode(cfg)) || cfg.History.size() <= 1) {
    res.NoContent(204);
    return Ok();
  }
  auto target = findHistoryEntry(cfg.History, forward);
  if (target.entry.empty()) {
    // With three entries and no usable marker, forward takes index 2, the newest, and back takes
    // index 1, the one before it.
    target.index = forward ? cfg.History.size() - 1 : cfg.History.size() - 2;
    target.entry = cfg.History[target.index];
  }
  const std::string entry = unmarked(target.entry);
  if (entry.empty()) {
    Error err("no valid assets found in history entry: " + target.entry, 500);
    HTTPError(res, err);
    return Fail(err);
  }
  // Every element is checked before any asset is fetched, so that a bad one
  // answers its error with no task left writing into the slide.
  auto elements = parseHistoryEntry(entry);
  if (!elements) {
    HTTPError(res, elements.error());
    return Fail(elements.error());
  }
  // The marker stands on the target alone, also after a request the page
  // would not send (a step with no neighbour that way).
  for (auto& e : cfg.History) e = unmarked(std::move(e));
  // Stepping back from {"a:u", "*b:u"} ends as {"*a:u", "b:u"}. viewerWentBack is true for that
  // list, so the next request goes forward.
  cfg.History[target.index] = "*" + entry;

  if (cfg.UseOfflineMode && cfg.OfflineMode.Enabled) {
    return historyAssetOffline(req, res, *rd, *elements, common,
                               forward ? webhooks::AssetOfflineHistoryNext : webhooks::AssetOfflineHistoryPrevious,
                               std::move(cfg));
  }

  // Built from cfg after the markers moved, so the rendered slide carries the new history.
  common::ViewData view(cfg);
  view.TavloVersion = std::string(kTavloVersion);
  view.RequestID = rd->RequestID;
  view.DeviceID = rd->DeviceID;
  // Sized once before the tasks start; growing the vector later would move slots that tasks are
  // writing to.
  view.Assets.resize(elements->size());
  view.Queries = std::map<std::string, std::vector<std::string>>(req.query.items.begin(), req.query.items.end());

  // The step ends with its request (a browser that went away cancels its
  // photo-server calls) and, like a new slide, at the slide's deadline.
  utils::Context ctx = req.ClientContext();
  if (auto bound = SlideDeadline(cfg)) ctx = ctx.WithDeadline(utils::Context::Clock::now() + *bound);
  Status done;
  {
    utils::TaskGroup group(ctx);
    for (size_t i = 0; i < elements->size(); ++i) {
      // i is captured by value because the loop changes it while tasks run. The rest is captured
      // by reference and outlives the group's block.
      group.Go([&, i] {
        const HistoryElement& element = (*elements)[i];
        return getHistoryAsset(cfg, element.user, group.Ctx(), element.assetID, rd->RequestID, rd->DeviceID, view,
                               i);
      });
    }
    done = group.Wait();
  }
  if (!done) return RenderError(res, done.error(), i18n::T()("processing_images"), cfg.Duration);

  // Uses the common context rather than the request's, so the end of this request does not cancel
  // the webhook.
  webhooks::TriggerInBackground(common.Context(), *rd, std::string(kTavloVersion),
                                forward ? webhooks::AssetHistoryNext : webhooks::AssetHistoryPrevious, view);
  return renderSlide(res, view, cfg, common.Secret(), transitionHandler(forward, cfg.Transition));
}

Status NextHistoryAsset(const config::ConfigStore& store, const common::Common& common, server::Request& req,
                        server::Response& res) {
  return historyAsset(store, common, req, res, true);
}

server::Handler PreviousHistoryAsset(const config::ConfigStore& store, const common::Common& common) {
  // store is held by reference and must outlive the handler. The status is dropped because
  // historyAsset has already written the answer, errors included.
  return [&store, common](server::Request& req, server::Response& res) {
    (void)historyAsset(store, common, req, res, false);
  };
}

}  // namespace tavlo::routes
