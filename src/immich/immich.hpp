#pragma once
// The photo-server client: everything other packages use of it.
//
//   auto asset = immich::New(common.Context(), requestConfig);   // the request's handle
//   asset.ID = id;
//   if (auto st = asset.AssetInfo(requestID, deviceID); !st) ...  // details, merged in
//   auto preview = asset.ImagePreview();                           // bytes and content type
//   auto st = asset.FavouriteStatus(deviceID, true);               // an edit
//
// Start-up: VersionCheck(ctx, cfg.ImmichURL) and SetHTTPTimeout(cfg.Tavlo.HTTPTimeout).
#include <string>
#include <string_view>

#include "immich/asset.hpp"
#include "immich/call_frame.hpp"
#include "immich/date_ranges.hpp"
#include "immich/json.hpp"
#include "immich/records.hpp"
#include "immich/search.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::immich {

// The oldest photo-server version Tavlo works with.
inline constexpr std::string_view MinimumVersion = "3.2.0";

// GET /api/server/ping without a key and without retries: true only for a 200
// answer whose res is exactly "pong".
bool IsOnline(const utils::Context& ctx, std::string_view immichURL);
// GET /api/server/version without a key and without retries.
Result<ServerVersionResponse> Version(const utils::Context& ctx, std::string_view immichURL);
// Whether (major, minor, patch) is at least 3.2.0; the prerelease plays no part.
bool IsSupportedVersion(const ServerVersionResponse& v);

struct VersionCheckResult {
  bool supported = true;
  std::string version;  // "3.3.0"; empty when the server did not answer
};
// The start-up check: sets the client's time-out to 20 seconds and asks for the
// version. A server that cannot be asked is logged ("Failed to get Immich
// version. Skipping version check.") and passes with an empty version; one
// older than 3.2.0 is logged ("Immich version not supported") and fails.
VersionCheckResult VersionCheck(const utils::Context& ctx, std::string_view immichURL);

}  // namespace tavlo::immich
