#include "cache/cache.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "utils/crypto.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"

namespace tavlo::cache {

TimePoint SystemNow() { return std::chrono::system_clock::now(); }

std::chrono::seconds Expiry(int64_t duration, int64_t cache_duration, const Settings& settings) {
  if (duration < 0 || cache_duration < 0) {
    log::Warn("Negative duration or cache duration provided, using default expiration",
              {{"deviceDuration", duration}, {"cacheDuration", cache_duration}});
    return settings.default_expiry;
  }
  // Both come from page URLs; a huge one must not overflow into a short life.
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max() - 60;
  using std::chrono::seconds;
  return std::max({seconds(std::min(duration, kLongest) + 60), seconds(std::min(cache_duration, kLongest) + 60),
                   seconds(std::chrono::minutes(5))});
}

Store::Store(Settings settings, Clock clock) : clock_(std::move(clock)), settings_(settings) {}

Store::~Store() { StopSweeper(); }

Value Store::Get(std::string_view key) const {
  TimePoint now = clock_();
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !(now < it->second.expires)) return {};
  return it->second.value;
}

void Store::Set(std::string key, Value value, int64_t duration, int64_t cache_duration) {
  Put(std::move(key), std::move(value), Expiry(duration, cache_duration, settings()));
}

void Store::Put(std::string key, Value value, std::chrono::seconds ttl) {
  TimePoint now = clock_();
  // A lifetime beyond what the clock can hold means "never" rather than an
  // overflowed time in the past.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - now);
  TimePoint expires = ttl < room ? now + ttl : TimePoint::max();
  std::unique_lock lock(mu_);
  entries_.insert_or_assign(std::move(key), Entry{std::move(value), expires});
}

void Store::Put(std::string key, Value value) { Put(std::move(key), std::move(value), settings().default_expiry); }

void Store::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

void Store::Flush() {
  // The values are released outside the lock: a flush may drop many prepared
  // slides, and readers need not wait for their memory to be freed.
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> old;
  {
    std::unique_lock lock(mu_);
    old.swap(entries_);
  }
}

size_t Store::ItemCount() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

size_t Store::Sweep() {
  TimePoint now = clock_();
  std::vector<Value> dropped;
  {
    std::unique_lock lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!(now < it->second.expires)) {
        dropped.push_back(std::move(it->second.value));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return dropped.size();
}

void Store::Reset(Settings settings) {
  {
    std::unique_lock lock(mu_);
    settings_ = settings;
  }
  Flush();
}

Settings Store::settings() const {
  std::shared_lock lock(mu_);
  return settings_;
}

void Store::StartSweeper(const utils::Context& ctx) {
  StopSweeper();
  std::lock_guard lock(sweeper_mu_);
  sweeper_ctx_ = ctx.Child();
  sweeper_ = std::thread([this, done = sweeper_ctx_] {
    while (!done.WaitFor(settings().sweep_interval)) Sweep();
  });
}

void Store::StopSweeper() {
  std::lock_guard lock(sweeper_mu_);
  sweeper_ctx_.Cancel();
  if (sweeper_.joinable()) sweeper_.join();
}

Store& Shared() {
  static Store store;
  return store;
}

void Initialize(bool demo_mode, const utils::Context& ctx) {
  Store& store = Shared();
  store.Reset(demo_mode ? Settings::Demo() : Settings::Normal());
  store.StartSweeper(ctx);
}

Value Get(std::string_view key) { return Shared().Get(key); }
void Set(std::string key, Value value, int64_t duration, int64_t cache_duration) {
  Shared().Set(std::move(key), std::move(value), duration, cache_duration);
}
void Delete(std::string_view key) { Shared().Delete(key); }
void Flush() { Shared().Flush(); }
size_t ItemCount() { return Shared().ItemCount(); }

std::string KeyDate(TimePoint t, const date::time_zone* zone) {
  if (zone == nullptr) zone = utils::LocalZone();
  auto secs = date::floor<std::chrono::seconds>(t);
  date::local_seconds local = zone != nullptr ? zone->to_local(secs) : date::local_seconds(secs.time_since_epoch());
  date::year_month_day ymd(date::floor<date::days>(local));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string ViewCacheKey(std::string_view url, std::string_view device_id, std::string_view date) {
  return utils::Sha256Hex(fmt::format("{}:{}:view:{}", url, device_id, date));
}

std::string ViewCacheKey(std::string_view url, std::string_view device_id) {
  return ViewCacheKey(url, device_id, KeyDate(SystemNow()));
}

std::string APICacheKey(std::string_view url, std::string_view device_id, std::string_view user,
                        std::string_view date) {
  return utils::Sha256Hex(fmt::format("{}:{}:{}:api:{}", url, device_id, user, date));
}

std::string APICacheKey(std::string_view url, std::string_view device_id, std::string_view user) {
  return APICacheKey(url, device_id, user, KeyDate(SystemNow()));
}

}  // namespace tavlo::cache
