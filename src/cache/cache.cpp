/*
 * Holds API answers and rendered views in memory, each until a set time and each family within its
 * own byte budget. One map owns the entries; per-family order lists and group sets hold views of
 * the map's own keys, so every removal goes through eraseLocked, except a flush, which empties
 * everything together. Put inserts and evicts, Get only reads, and a background thread drops what
 * has expired. A shared mutex guards all of this, and dropped values are freed after it is
 * released. The free functions work on one process-wide store and derive its date-bound keys.
 */
#include "cache/cache.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "utils/crypto.hpp"
#include "utils/dates.hpp"
#include "utils/log.hpp"

namespace tavlo::cache {

TimePoint SystemNow() { return std::chrono::system_clock::now(); }

// The longest of three lifetimes wins: either duration plus a minute, or five minutes. With 600
// and 0 that is max(660, 60, 300) = 660 seconds; with 0 and 0 it is 300. One negative argument is
// enough to discard both and use the default.
std::chrono::seconds Expiry(int64_t duration, int64_t cache_duration, const Settings& settings) {
  if (duration < 0 || cache_duration < 0) {
    log::Warn("Negative duration or cache duration provided, using default expiration",
              {{"deviceDuration", duration}, {"cacheDuration", cache_duration}});
    return settings.default_expiry;
  }
  // Both come from page URLs: a huge one must neither overflow nor keep its
  // entry longer than the day its key stands for.
  constexpr int64_t kLongest = kLongestLifetime.count();
  using std::chrono::seconds;
  return std::min(std::max({seconds(std::min(duration, kLongest) + 60), seconds(std::min(cache_duration, kLongest) + 60),
                            seconds(std::chrono::minutes(5))}),
                  kLongestLifetime);
}

Store::Store(Settings settings, Clock clock) : clock_(std::move(clock)), settings_(settings) {}

Store::~Store() { StopSweeper(); }

// An entry is gone from the very instant it expires, and the caller gets an empty Value. The
// expired entry stays in the map, since a shared lock does not allow removing it; until a sweep,
// ItemCount and Bytes still count it.
Value Store::Get(std::string_view key) const {
  TimePoint now = clock_();
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !(now < it->second.expires)) return {};
  return it->second.value;
}

// settings() takes and releases the shared lock before Put takes the exclusive one; calling it
// with the lock held would risk a deadlock.
void Store::Set(std::string key, Value value, int64_t duration, int64_t cache_duration, std::string group) {
  Put(std::move(key), std::move(value), Expiry(duration, cache_duration, settings()), std::move(group));
}

void Store::Put(std::string key, Value value, std::chrono::seconds ttl, std::string group) {
  TimePoint now = clock_();
  // A lifetime beyond what the clock can hold means "never" rather than an
  // overflowed time in the past.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - now);
  TimePoint expires = ttl < room ? now + ttl : TimePoint::max();
  const Family family = value.family();
  const size_t bytes = value.Bytes() + key.size() + group.size() + kEntryOverhead;
  // Declared before the lock, so that on an early return too the lock is released first and the
  // old values are freed after it.
  std::vector<Value> dropped;
  std::unique_lock lock(mu_);
  // Replacing a key removes the old entry first, which keeps the byte count right and moves the
  // key to the young end. It also means that a new value too large to keep still leaves the key
  // absent.
  if (auto old = entries_.find(key); old != entries_.end()) eraseLocked(old, dropped);
  // A value larger than the whole budget would empty the family and then go
  // itself: it is not kept.
  const size_t budget = budgetLocked(family);
  if (bytes > budget) return;
  auto [it, inserted] = entries_.try_emplace(std::move(key));
  Entry& entry = it->second;
  entry.value = std::move(value);
  entry.expires = expires;
  entry.bytes = bytes;
  entry.group = std::move(group);
  Order& order = orderOf(family);
  // The order list and the group set point at the key inside the map, not at the moved-from
  // argument, so they are valid only while the entry lives.
  entry.position = order.insert(order.end(), std::string_view(it->first));
  if (!entry.group.empty()) groups_[entry.group].insert(std::string_view(it->first));
  size_t& used = usedOf(family);
  used += bytes;
  // Oldest out first.
  while (used > budget && !order.empty()) eraseLocked(entries_.find(order.front()), dropped);
  lock.unlock();
}

void Store::Put(std::string key, Value value) { Put(std::move(key), std::move(value), settings().default_expiry); }

// The caller holds mu_ exclusively. The order and group views are removed before the map entry
// whose key they point at, and the family is read before the value is moved out. The value goes to
// `dropped`, for the caller to free once unlocked; the returned iterator lets Sweep go on.
Store::Map::iterator Store::eraseLocked(Map::iterator it, std::vector<Value>& dropped) {
  Entry& entry = it->second;
  const Family family = entry.value.family();
  orderOf(family).erase(entry.position);
  usedOf(family) -= entry.bytes;
  if (!entry.group.empty()) {
    if (auto g = groups_.find(entry.group); g != groups_.end()) {
      g->second.erase(std::string_view(it->first));
      if (g->second.empty()) groups_.erase(g);
    }
  }
  dropped.push_back(std::move(entry.value));
  return entries_.erase(it);
}

size_t Store::budgetLocked(Family family) const {
  return family == Family::View ? settings_.view_bytes : settings_.api_bytes;
}

void Store::Delete(std::string_view key) {
  std::vector<Value> dropped;
  std::unique_lock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) eraseLocked(it, dropped);
  lock.unlock();
}

void Store::DeleteGroup(std::string_view group) {
  std::vector<Value> dropped;
  std::unique_lock lock(mu_);
  auto g = groups_.find(group);
  if (g == groups_.end()) return;
  // The group's set goes with its last entry: walk a copy.
  std::vector<std::string_view> keys(g->second.begin(), g->second.end());
  for (std::string_view key : keys) {
    if (auto it = entries_.find(key); it != entries_.end()) eraseLocked(it, dropped);
  }
  lock.unlock();
}

void Store::Flush() {
  // The values are released outside the lock: a flush may drop many prepared
  // slides, and readers need not wait for their memory to be freed.
  Map old;
  {
    std::unique_lock lock(mu_);
    old.swap(entries_);
    api_order_.clear();
    view_order_.clear();
    groups_.clear();
    api_bytes_ = view_bytes_ = 0;
  }
}

size_t Store::ItemCount() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

size_t Store::Bytes(Family family) const {
  std::shared_lock lock(mu_);
  return family == Family::View ? view_bytes_ : api_bytes_;
}

// Lists live keys from oldest to newest, as copies, since the views would not outlast the lock.
std::vector<std::string> Store::Keys(Family family) const {
  TimePoint now = clock_();
  std::shared_lock lock(mu_);
  const Order& order = family == Family::View ? view_order_ : api_order_;
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (std::string_view key : order) {
    if (auto it = entries_.find(key); it != entries_.end() && now < it->second.expires) keys.emplace_back(key);
  }
  return keys;
}

size_t Store::Sweep() {
  TimePoint now = clock_();
  std::vector<Value> dropped;
  {
    std::unique_lock lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = now < it->second.expires ? std::next(it) : eraseLocked(it, dropped);
    }
  }
  return dropped.size();
}

// The lock is released before Flush, which takes it again.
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

// An earlier sweeper is stopped first, because assigning to a std::thread that is still joinable
// ends the program. StopSweeper locks sweeper_mu_ itself, so it runs before the lock here.
void Store::StartSweeper(const utils::Context& ctx) {
  StopSweeper();
  std::lock_guard lock(sweeper_mu_);
  sweeper_ctx_ = ctx.Child();
  // The thread keeps its own copy of the context, and reads the interval anew each round, so a
  // Reset takes effect from the next wait.
  sweeper_ = std::thread([this, done = sweeper_ctx_] {
    while (!done.WaitFor(settings().sweep_interval)) Sweep();
  });
}

// Cancelling comes before joining, or the join would wait on a loop that has no reason to end.
// Holding sweeper_mu_ meanwhile does not block the thread, which takes only mu_. Calling it again,
// or with no sweeper started, does nothing more.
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
void Set(std::string key, Value value, int64_t duration, int64_t cache_duration, std::string group) {
  Shared().Set(std::move(key), std::move(value), duration, cache_duration, std::move(group));
}
void Delete(std::string_view key) { Shared().Delete(key); }
void DeleteGroup(std::string_view group) { Shared().DeleteGroup(group); }
void Flush() { Shared().Flush(); }
size_t ItemCount() { return Shared().ItemCount(); }

// The calendar day in the given zone, else the local one, else UTC: 23:30 UTC on 1 March is
// already 2 March one hour east. Keys built from it change at midnight, so yesterday's entries are
// no longer found and simply expire.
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

// Leaves the device out of the key, so that all devices asking the same URL for the same user find
// one entry.
std::string SharedAPICacheKey(std::string_view url, std::string_view user, std::string_view date) {
  return utils::Sha256Hex(fmt::format("{}:{}:shared:{}", url, user, date));
}

std::string SharedAPICacheKey(std::string_view url, std::string_view user) {
  return SharedAPICacheKey(url, user, KeyDate(SystemNow()));
}

}  // namespace tavlo::cache
