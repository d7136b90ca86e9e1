#pragma once
// The shared cache: the one in-memory store of the process whose entries expire
// on their own. It holds the view cache (prepared slides per page URL, device
// and day, see view_cache.hpp), the API cache (photo-server answers as bytes
// per request URL, device, user and day; the rest of a candidate batch and the
// paginated album listings as records, since every slide reads and shrinks
// them) and a few other look-ups.
//
// Values are immutable once stored and shared, not copied, by every reader:
// Get hands out a Value, and Value::As<T>() the stored T when T is its type.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include <date/tz.h>

#include "utils/context.hpp"

namespace tavlo::cache {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
TimePoint SystemNow();

// What the API cache holds: the photo server's answer as it came (JSON bytes).
using Bytes = std::string;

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
    return v;
  }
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
};

struct Settings {
  std::chrono::seconds default_expiry{std::chrono::minutes(5)};
  std::chrono::milliseconds sweep_interval{std::chrono::minutes(10)};
  static Settings Normal() { return {}; }
  static Settings Demo() { return {std::chrono::minutes(1), std::chrono::minutes(2)}; }
};

// The expiry that Set gives an entry: the longest of duration + 60 s, cache
// duration + 60 s and 5 minutes; the store's default expiry (with a warning)
// when either is negative. The floor holds in demo mode too.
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
  void Set(std::string key, Value value, int64_t duration, int64_t cache_duration);
  // Stores with an explicit lifetime; the store's default expiry when none is given.
  void Put(std::string key, Value value, std::chrono::seconds ttl);
  void Put(std::string key, Value value);
  // Removes the entry; an absent key is no error.
  void Delete(std::string_view key);
  void Flush();
  // Entries held, counting expired ones that no sweep has removed yet.
  size_t ItemCount() const;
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
  struct Entry {
    Value value;
    TimePoint expires;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Clock clock_;
  mutable std::shared_mutex mu_;
  Settings settings_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;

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
void Set(std::string key, Value value, int64_t duration, int64_t cache_duration);
void Delete(std::string_view key);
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

}  // namespace tavlo::cache
