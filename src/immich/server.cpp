// The server as a whole (reachability, version, about), the timeline
// statistics, the current user and the switching between users' keys.
#include <fmt/format.h>

#include "immich/immich.hpp"
#include "tavlo/tavlo.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

// A request without key or retries, for the probes that run before anything else.
utils::HttpResult probe(const utils::Context& ctx, const URL& base, std::string_view path) {
  utils::HttpRequest req;
  req.method = "GET";
  req.url = apiURL(base, path);
  req.headers = {{"Accept", "application/json"}};
  req.ctx = ctx;
  return HTTPClient().Do(req);
}

}  // namespace

// True only when the ping answers with status 200 and a body that decodes to "pong"; any failure
// on the way gives false.
bool IsOnline(const utils::Context& ctx, std::string_view immichURL) {
  auto base = ParseURL(immichURL);
  if (!base) return false;
  auto res = probe(ctx, *base, "api/server/ping");
  if (!res) {
    const auto& f = res.error();
    // Here the server did answer with 200 but its body could not be read, so this is logged. Other
    // transport failures return false without a log line.
    if (f.kind == utils::HttpFailureKind::Body && f.partial.status == 200) {
      log::Error("reading response body", {{"method", "GET"}, {"url", apiURL(*base, "api/server/ping")},
                                           {"err", f.message}});
    }
    return false;
  }
  if (res->status != 200) {
    log::Error("Immich server Ping", {{"status", res->status}});
    return false;
  }
  ServerPingResponse ping;
  if (auto st = Decode(res->body, ping); !st) {
    log::Error("Immich server Ping", {{"err", st.error().message}});
    return false;
  }
  return ping.Res == "pong";
}

Result<ServerVersionResponse> Version(const utils::Context& ctx, std::string_view immichURL) {
  auto base = ParseURL(immichURL);
  if (!base) return tl::unexpected(base.error());
  auto res = probe(ctx, *base, "api/server/version");
  if (!res) return Fail(res.error().message);
  // The status goes into the error as well as into its text, so a caller can tell an HTTP refusal
  // from a transport failure.
  if (res->status != 200) return Fail(fmt::format("status code: {}", res->status), res->status);
  ServerVersionResponse v;
  if (auto st = Decode(res->body, v); !st) return tl::unexpected(st.error());
  return v;
}

bool IsSupportedVersion(const ServerVersionResponse& v) {
  // Tuples compare from left to right, so a later part counts only when the earlier ones are
  // equal: 3.2.0 and 4.0.0 pass, 3.1.9 does not.
  return std::tuple(v.Major, v.Minor, v.Patch) >= std::tuple(int64_t{3}, int64_t{2}, int64_t{0});
}

// The timeout is set before the request goes out and stays in place on return.
VersionCheckResult VersionCheck(const utils::Context& ctx, std::string_view immichURL) {
  SetHTTPTimeout(std::chrono::seconds(20));
  auto v = Version(ctx, immichURL);
  if (!v) {
    log::Error("Failed to get Immich version. Skipping version check.", {{"err", v.error().message}});
    // A version that cannot be read counts as supported, with empty text, so an unreachable server
    // does not fail the check.
    return {true, ""};
  }
  VersionCheckResult out{IsSupportedVersion(*v), v->Text()};
  if (!out.supported) {
    log::Error("Immich version not supported", {{"Immich version", out.version}, {"supported version", MinimumVersion}});
  }
  return out;
}

Result<ServerAboutResponse> Asset::AboutInfo() const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  APIResult answer = immichAPICall(Ctx(), "GET", apiURL(*base, "api/server/about"), std::nullopt);
  if (!answer) {
    log::Error("getting server about info", {{"body", answer.error().body}});
    return tl::unexpected(answer.error().error);
  }
  ServerAboutResponse about;
  if (auto st = Decode(answer->body, about); !st) return tl::unexpected(st.error());
  return about;
}

Result<StatisticsResponse> Asset::assetsStatistics() const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  std::string url = apiURL(*base, "api/assets/statistics", "visibility=timeline");
  // One cached answer per user and day, whatever the device.
  APIResult answer = cachedCall<StatisticsResponse>(ServerBadge(), "tavlo-cache")(Ctx(), "GET", url, std::nullopt, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  StatisticsResponse stats;
  if (auto st = Decode(answer->body, stats); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  return stats;
}

// A failure is logged and reads as 0, so callers cannot tell it from an empty library.
int64_t Asset::TotalAssetCount() const {
  auto stats = assetsStatistics();
  if (!stats) {
    log::Error("TotalAssetCount", {{"err", stats.error().message}});
    return 0;
  }
  return stats->Total;
}

Result<UserResponse> Asset::Me(std::string_view requestID, std::string_view deviceID) const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  // The key already names the user; the query keeps each user's answer apart in logs and caches.
  std::string query = SelectedUser().empty() ? "" : "user=" + utils::QueryEscape(SelectedUser());
  std::string url = apiURL(*base, "api/users/me", query);
  APIResult answer = cachedCall<UserResponse>(requestID, deviceID)(Ctx(), "GET", url, std::nullopt, {});
  if (!answer) return tl::unexpected(answer.error().error);
  UserResponse user;
  if (auto st = Decode(answer->body, user); !st) return tl::unexpected(st.error());
  return user;
}

// The IDs are compared in lower case, so a difference in letter case does not matter. When the
// user cannot be fetched the answer is false, the same as for an asset of somebody else.
bool Asset::UserOwnsAsset(std::string_view requestID, std::string_view deviceID) const {
  auto me = Me(requestID, deviceID);
  if (!me) {
    log::Error("Error getting user", {{"error", me.error().message}});
    return false;
  }
  return utils::ToLower(me->ID) == utils::ToLower(OwnerID);
}

// Takes its arguments by value: they may point into the configuration being replaced.
void Asset::selectUser(std::string user, std::string key) {
  // User and key change together, since requests are signed with the key while Me puts the user's
  // name into its URL.
  config::Config& cfg = mutableRequestConfig();
  cfg.SelectedUser = std::move(user);
  cfg.ImmichAPIKey = std::move(key);
}

// Picks the user in three steps: the name after "@", then one drawn from the URL's users, then the
// default. With a key for ann, "abc@ann" selects ann and returns {"abc", "ann"}. The second value
// is empty when the default step was reached.
std::pair<std::string, std::string> Asset::ApplyUserFromAssetID(std::string_view bucketID, utils::Rng& rng) {
  std::string text(bucketID);
  std::string id = text;
  // The split is at the first "@", so "a@b@c" gives the ID "a" and the user "b@c".
  if (size_t at = text.find('@'); at != std::string::npos) {
    id = text.substr(0, at);
    std::string user = text.substr(at + 1);
    const auto& keys = RequestConfig().ImmichUsersAPIKeys;
    if (auto it = keys.find(user); it != keys.end()) {
      selectUser(user, it->second);
      return {id, user};
    }
    log::Warn("User from assetID not found in API keys", {{"user", user}});
  }
  // Also reached when the name after "@" has no key; the ID returned from here is still the part
  // before "@".
  const auto& users = RequestConfig().URLParamUsers;
  if (!users.empty()) {
    // Only one draw is made. If the drawn user has no key, the default user follows instead of
    // another draw.
    std::string user = utils::RandomItem(users, rng);
    const auto& keys = RequestConfig().ImmichUsersAPIKeys;
    if (auto it = keys.find(user); it != keys.end()) {
      selectUser(user, it->second);
      return {id, user};
    }
    log::Warn("User from URL query parameter not found in API keys", {{"user", user}});
  }
  ApplyDefaultUser();
  // The default step returns the bucket ID whole, including any "@" and what follows it.
  return {text, ""};
}

// Returns the name that was applied, or an empty string when it has no key and the default user
// was tried instead.
std::string Asset::ApplyUser(std::string_view user) {
  const auto& keys = RequestConfig().ImmichUsersAPIKeys;
  if (auto it = keys.find(std::string(user)); it != keys.end()) {
    selectUser(std::string(user), it->second);
    return std::string(user);
  }
  log::Warn("Supplied user not found in API keys", {{"user", user}});
  ApplyDefaultUser();
  return "";
}

void Asset::ApplyDefaultUser() {
  const auto& keys = RequestConfig().ImmichUsersAPIKeys;
  auto it = keys.find("default");
  if (it == keys.end()) {
    log::Error("Default user not found in API keys");
    // Without a "default" entry the user and key selected before stay in force.
    return;
  }
  // The default user is stored as an empty name, which Me takes as the sign to leave out the user
  // query.
  selectUser("", it->second);
}

}  // namespace tavlo::immich
