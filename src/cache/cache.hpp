#pragma once
// The shared cache: the one in-memory store of the process whose entries expire
// on their own. It holds the view cache (prepared slides per page URL, device
// and day, see view_cache.hpp), the API cache (photo-server answers as bytes
// per request URL, device, user and day; the rest of a candidate batch and the
// album listings as records, since every slide reads them) and a few other
// look-ups.
//
// Values are immutable once stored and shared, not copied, by every reader:
// Get hands out a Value, and Value::As<T>() the stored T when T is its type.
//
// Both families are bounded by bytes: their keys and lifetimes come from what
// clients send (a device id, a slide duration), so without a bound fresh device
// ids alone could fill the memory. Past its budget a family loses its oldest
// entries first (oldest by their last store).
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "utils/context.hpp"

namespace tavlo::cache {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
TimePoint SystemNow();

// What the API cache holds: the photo server's answer as it came (JSON bytes).
using Bytes = std::string;

// The two families of entries, each with its own byte budget.
enum class Family { API, View };

// The family of a value type: the view cache's lists of slides (view_cache.hpp)
// are View, everything else API.
template <class T>
struct FamilyOf {
  static constexpr Family value = Family::API;
};

// The bytes a value holds as far as the cache can tell: its own size, plus
// what a `CacheBytes(value)` found beside its type says it holds elsewhere
// (texts their characters). An estimate, but one that grows with the value.
inline size_t CacheBytes(const std::string& s) { return s.capacity(); }
template <class T>
size_t ValueBytes(const T& v) {
  if constexpr (requires { { CacheBytes(v) } -> std::convertible_to<size_t>; }) {
    return sizeof(T) + CacheBytes(v);
  } else {
    return sizeof(T);
  }
}

// A stored value of any type.
class Value {
 public:
  Value() = default;
  template <class T>
  static Value Of(T value) {
    // A literal would be stored as a pointer and never read back as a text.
    static_assert(!std::is_pointer_v<T>, "store an owning value, such as std::string");
    return Share(std::make_shared<const T>(std::move(value)));
  }
  template <class T>
  static Value Share(std::shared_ptr<const T> value) {
    Value v;
    v.ptr_ = std::move(value);
    v.type_ = &typeid(T);
    v.bytes_ = [](const void* p) { return ValueBytes(*static_cast<const T*>(p)); };
    v.family_ = FamilyOf<T>::value;
    return v;
  }
  // What the value holds now (a view list changes in place, see view_cache.hpp).
  size_t Bytes() const { return ptr_ ? bytes_(ptr_.get()) : 0; }
  Family family() const { return family_; }
  // The stored T, or null when the value is empty or of another type.
  template <class T>
  std::shared_ptr<const T> As() const {
    if (!ptr_ || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(ptr_);
  }
  template <class T>
  bool Is() const {
    return ptr_ && *type_ == typeid(T);
  }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  std::shared_ptr<const void> ptr_;
  const std::type_info* type_ = nullptr;
  size_t (*bytes_)(const void*) = nullptr;
  Family family_ = Family::API;
};

// The longest life an entry gets from Set, whatever duration a page asks for:
// every key changes at local midnight, so no entry is found after a day anyway.
inline constexpr std::chrono::seconds kLongestLifetime = std::chrono::hours(24);
// The view cache's budget: a waiting slide is a data URL of about 0.3-2 MB, so
// this holds one for well over a hundred displays.
inline constexpr size_t kViewCacheBytes = size_t{192} << 20;
// The API cache's budget: answers, candidate batches and album listings (a
// 20,000-asset album listing is about 20 MB, held once for every display).
inline constexpr size_t kAPICacheBytes = size_t{128} << 20;
// What an entry costs beyond its value: its key, the map node and the order list.
inline constexpr size_t kEntryOverhead = 160;

struct Settings {
  std::chrono::seconds default_expiry{std::chrono::minutes(5)};
  std::chrono::milliseconds sweep_interval{std::chrono::minutes(10)};
  size_t view_bytes = kViewCacheBytes;
  size_t api_bytes = kAPICacheBytes;
  static Settings Normal() { return {}; }
  static Settings Demo() { return {std::chrono::minutes(1), std::chrono::minutes(2)}; }
};

// The expiry that Set gives an entry: the longest of duration + 60 s, cache
// duration + 60 s and 5 minutes, but at most a day; the store's default expiry
// (with a warning) when either is negative. The floor holds in demo mode too.
std::chrono::seconds Expiry(int64_t duration, int64_t cache_duration, const Settings& settings);

class Store {
 public:
  explicit Store(Settings settings = Settings::Normal(), Clock clock = SystemNow);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The value under the key, or an empty Value when there is none or it has expired.
  Value Get(std::string_view key) const;
  template <class T>
  std::shared_ptr<const T> GetAs(std::string_view key) const {
    return Get(key).As<T>();
  }
  // Stores under the key with the expiry rule of Expiry(), replacing any value.
  // An entry in a group can be removed with the others of its group at once
  // (DeleteGroup), whatever device or day its key names.
  void Set(std::string key, Value value, int64_t duration, int64_t cache_duration, std::string group = {});
  // Stores with an explicit lifetime; the store's default expiry when none is given.
  void Put(std::string key, Value value, std::chrono::seconds ttl, std::string group = {});
  void Put(std::string key, Value value);
  // Removes the entry; an absent key is no error.
  void Delete(std::string_view key);
  // Removes every entry stored with the group.
  void DeleteGroup(std::string_view group);
  void Flush();
  // Entries held, counting expired ones that no sweep has removed yet.
  size_t ItemCount() const;
  // The bytes the family's entries hold, as counted against its budget.
  size_t Bytes(Family family) const;
  // The keys of the family's entries that have not expired, oldest store
  // first; as many as the family's byte budget lets it hold.
  std::vector<std::string> Keys(Family family) const;
  // Removes every expired entry; returns how many went.
  size_t Sweep();

  // Replaces the settings and empties the store.
  void Reset(Settings settings);
  Settings settings() const;

  // Sweeps every sweep interval in a thread of its own until the context ends
  // or the store goes. A second call replaces the first sweeper.
  void StartSweeper(const utils::Context& ctx);
  void StopSweeper();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keys in the order of their last store, oldest first; they point at the
  // map's own keys, which stay put until their entry goes.
  using Order = std::list<std::string_view>;
  struct Entry {
    Value value;
    TimePoint expires;
    size_t bytes = 0;
    std::string group;
    Order::iterator position;
  };
  using Map = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

  // Takes the entry out of the order, the group and the byte count, and erases
  // it; its value goes into dropped, to be released outside the lock.
  Map::iterator eraseLocked(Map::iterator it, std::vector<Value>& dropped);
  size_t budgetLocked(Family family) const;
  Order& orderOf(Family family) { return family == Family::View ? view_order_ : api_order_; }
  size_t& usedOf(Family family) { return family == Family::View ? view_bytes_ : api_bytes_; }

  Clock clock_;
  mutable std::shared_mutex mu_;
  Settings settings_;
  Map entries_;
  Order api_order_, view_order_;
  size_t api_bytes_ = 0, view_bytes_ = 0;
  std::unordered_map<std::string, std::unordered_set<std::string_view>, Hash, std::equal_to<>> groups_;

  std::mutex sweeper_mu_;
  utils::Context sweeper_ctx_;
  std::thread sweeper_;
};

// The process-wide store. It exists from the first call with the normal
// settings; start-up calls Initialize to fix the settings and start the sweep.
Store& Shared();
// Makes the store with the settings of the mode (demo mode: entries live 1
// minute by default and are swept every 2) and sweeps it until ctx ends.
void Initialize(bool demo_mode, const utils::Context& ctx);

// The operations of the process-wide store.
Value Get(std::string_view key);
void Set(std::string key, Value value, int64_t duration, int64_t cache_duration, std::string group = {});
void Delete(std::string_view key);
void DeleteGroup(std::string_view group);
void Flush();
size_t ItemCount();

// The local date of a moment as YYYY-MM-DD, in the zone (the server's local
// zone when none is given). It is the last part of every key, so keys change
// at local midnight.
std::string KeyDate(TimePoint t, const date::time_zone* zone = nullptr);

// SHA-256 (64 lower-case hex digits) of url, ":", device, ":view:", date.
std::string ViewCacheKey(std::string_view url, std::string_view device_id);
std::string ViewCacheKey(std::string_view url, std::string_view device_id, std::string_view date);
// SHA-256 of url, ":", device, ":", user, ":api:", date.
std::string APICacheKey(std::string_view url, std::string_view device_id, std::string_view user);
std::string APICacheKey(std::string_view url, std::string_view device_id, std::string_view user,
                        std::string_view date);
// The key of what every device shares (an album listing): SHA-256 of url, ":",
// user, ":shared:", date. No device id can make a text of this form.
std::string SharedAPICacheKey(std::string_view url, std::string_view user);
std::string SharedAPICacheKey(std::string_view url, std::string_view user, std::string_view date);

}  // namespace tavlo::cache
