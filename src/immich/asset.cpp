/*
 * Keeps the state that a photo-server handle carries through a request and merges freshly read
 * details into an asset. New gives a handle its context, edit lock and configuration; copies share
 * the last two through pointers, and a change of configuration installs a new object, so other
 * copies keep theirs. The rest of a candidate batch goes through the process cache, where storing
 * and reading must use the same key of URL, device and user.
 */
#include "immich/asset.hpp"

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "immich/date_ranges.hpp"

namespace tavlo::immich {
namespace {

template <class T>
void mergeField(T& dst, const T& src) {
  if constexpr (std::is_same_v<T, bool>) {
    // A false flag cannot be told from one that was not set, so the fresh value is taken in both
    // directions.
    dst = src;
  } else if constexpr (requires { src.Filled(); }) {
    if (dst.empty() && src.Filled()) dst = src;
  } else {
    if (json::IsZero(dst)) dst = src;
  }
}

}  // namespace

Result<std::chrono::sys_days> BirthDate::Time() const {
  if (empty()) return Fail("empty birth date");
  auto ymd = parseDate(*this);
  if (!ymd) return tl::unexpected(ymd.error());
  return std::chrono::sys_days(date::sys_days(*ymd).time_since_epoch());
}

std::string ServerVersionResponse::Text() const { return fmt::format("{}.{}.{}", Major, Minor, Patch); }

const utils::Context& Asset::Ctx() const {
  static const utils::Context background;
  return ctx_ ? *ctx_ : background;
}

const config::Config& Asset::RequestConfig() const {
  static const config::Config empty;
  return requestConfig_ ? *requestConfig_ : empty;
}

void Asset::SetRequestConfig(config::Config cfg) {
  requestConfig_ = std::make_shared<const config::Config>(std::move(cfg));
}

config::Config& Asset::mutableRequestConfig() {
  // Copies of the asset share the configuration until one of them changes it.
  auto own = std::make_shared<config::Config>(RequestConfig());
  config::Config& ref = *own;
  requestConfig_ = std::move(own);
  // The reference points into the object just installed and must not be used after the
  // configuration is replaced again.
  return ref;
}

void Asset::ShareHandle(const Asset& other) {
  ctx_ = other.ctx_;
  mu_ = other.mu_;
  requestConfig_ = other.requestConfig_;
}

Asset New(const utils::Context& ctx, const config::Config& cfg) {
  Asset a;
  a.ctx_ = ctx;
  a.mu_ = std::make_shared<std::mutex>();
  a.requestConfig_ = std::make_shared<const config::Config>(cfg);
  return a;
}

void Asset::mergeAssetInfo(const Asset& fresh) {
  // This covers the fields listed in Schema<Asset>. The members below are absent from it and are
  // merged by name, so a new member outside the schema needs its own line here.
  json::forEachField<Asset>([&](const auto& field) { mergeField(this->*(field.member), fresh.*(field.member)); });
  mergeField(FileCreatedAt, fresh.FileCreatedAt);
  mergeField(FileModifiedAt, fresh.FileModifiedAt);
  mergeField(HasMetadata, fresh.HasMetadata);
  mergeField(IsOffline, fresh.IsOffline);
  mergeField(LibraryID, fresh.LibraryID);
  mergeField(OriginalPath, fresh.OriginalPath);
  mergeField(Thumbhash, fresh.Thumbhash);
  mergeField(UpdatedAt, fresh.UpdatedAt);
  mergeField(DeviceID, fresh.DeviceID);
  mergeField(MemoryTitle, fresh.MemoryTitle);
  mergeField(RatioWanted, fresh.RatioWanted);
}

std::string candidateBatchKey(std::string_view url, std::string_view deviceID, std::string_view user) {
  return cache::APICacheKey(url, deviceID, user);
}

void storeCandidateBatch(const std::string& key, List<Asset> assets, const config::Config& cfg) {
  cache::Set(key, cache::Value::Of<List<Asset>>(std::move(assets)), cfg.Duration, cfg.CacheDuration);
}

std::shared_ptr<const List<Asset>> storedCandidateBatch(const std::string& key) {
  return cache::Get(key).As<List<Asset>>();
}

}  // namespace tavlo::immich
