#include "routes/image.hpp"

#include "immich/immich.hpp"
#include "routes/request_data.hpp"
#include "routes/slide.hpp"
#include "templates/views/reload.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {

server::Handler Image(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    config::Config cfg = rd->RequestConfig;
    cfg.ShowVideos = false;
    cfg.LivePhotos = false;
    const std::string layout = utils::ToLower(utils::TrimSpace(req.query.Get("layout")));
    HandlerDebugLine(*rd, req);

    immich::Asset handle = immich::New(common.Context(), cfg);
    // Browsers load this route as a plain image, without the page's headers:
    // such loads share the device key "" and with it their candidate batches.
    handle.DeviceID = rd->DeviceID;
    if (layout == "portrait") handle.RatioWanted = std::string(immich::OrientationPortrait);
    if (layout == "landscape") handle.RatioWanted = std::string(immich::OrientationLandscape);

    auto decoded = processAsset(handle, rd->RequestID, rd->DeviceID, "", false, cfg);
    if (!decoded) return HTTPError(res, 500, decoded.error().message);
    utils::Image picture = std::move(decoded->image);
    if (cfg.OptimizeImages && cfg.ClientData.Width > 0 && cfg.ClientData.Height > 0) {
      auto fitted = utils::OptimizeImage(picture, static_cast<int>(cfg.ClientData.Width),
                                         static_cast<int>(cfg.ClientData.Height));
      if (!fitted) return HTTPError(res, 500, fitted.error().message);
      picture = std::move(*fitted);
    }
    auto bytes = utils::ImageToBytes(picture);
    if (!bytes) return HTTPError(res, 500, bytes.error().message);
    res.SetHeader("X-Immich-Asset-ID", handle.ID);
    res.Send(200, "image/jpeg", std::move(*bytes));
  };
}

server::Handler ImageWithReload(const config::ConfigStore& store) {
  return [&store](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);
    // Every query value, the access password included, so that the page's own
    // /image loads carry the same settings.
    const std::string queries = utils::EncodeQuery(req.query);
    (void)Render(res, 200, [&](html::Writer& w) {
      return views::ImageWithReload(w, queries, kTavloVersion, rd->RequestConfig);
    });
  };
}

server::Handler ImageWithID(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);
    const std::string id = req.Param("imageID");
    if (id.empty()) return HTTPError(res, 400, "Image ID is required");
    if (!isAssetID(id)) return HTTPError(res, 400, "Invalid image ID");

    const config::Config& cfg = rd->RequestConfig;
    immich::Asset asset = immich::New(common.Context(), cfg);
    // The slide names the user whose key fetched the asset; another user's
    // key cannot read it.
    if (const std::string user = req.query.Get("user"); !user.empty()) asset.ApplyUser(user);
    asset.ID = id;
    if (cfg.UseOriginalImage) {
      // The preview call needs the original's type to know whether the
      // browser can show the original itself.
      if (auto st = asset.AssetInfo(rd->RequestID, ""); !st) {
        log::Error(rd->RequestID + " getting asset info", {{"id", id}, {"err", st.error().message}});
        return HTTPError(res, 500, st.error().message);
      }
    }
    auto preview = asset.ImagePreview();
    if (!preview) {
      log::Error(rd->RequestID + " getting image preview", {{"id", id}, {"err", preview.error().message}});
      return HTTPError(res, 400, "unable to retrieve image");
    }
    std::string type = utils::ImageMimeType(preview->body);
    res.Send(200, type.empty() ? "application/octet-stream" : type, std::move(preview->body));
  };
}

}  // namespace tavlo::routes
