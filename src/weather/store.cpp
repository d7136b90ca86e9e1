#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stop_token>

#include "weather/weather.hpp"

namespace tavlo::weather {

std::string StoreKey(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

void LocationRotate::Append(const std::string& name) {
  std::unique_lock lock(mu_);
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
}

std::pair<int64_t, std::string> LocationRotate::Next(int64_t position) const {
  std::shared_lock lock(mu_);
  if (names_.empty()) return {0, ""};
  if (position >= 0 && position < static_cast<int64_t>(names_.size()) - 1) {
    return {position + 1, names_[static_cast<size_t>(position + 1)]};
  }
  return {0, names_.front()};
}

std::vector<std::string> LocationRotate::Names() const {
  std::shared_lock lock(mu_);
  return names_;
}

Service::Service(Settings settings, const Clock& clock) : fetcher_(std::move(settings), clock) {}

Service::~Service() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  // Each task ends with the context it was given; joining here keeps the
  // service alive under them.
  tasks.clear();
}

void Service::Start(const utils::Context& ctx, const config::WeatherLocation& location) {
  // Registered before the task runs: the rotation follows the order of the
  // configuration, and the first page after start-up finds the default.
  Location loc = registerLocation(location);
  std::lock_guard lock(tasks_mu_);
  tasks_.emplace_back([this, ctx, location, loc = std::move(loc)] { addWeatherLocation(ctx, location, loc); });
}

Location Service::CurrentWeather(std::string_view name) const { return Find(name).location; }

Service::Lookup Service::Find(std::string_view name) const {
  std::string key = StoreKey(name);
  std::lock_guard lock(store_mu_);
  auto it = store_.find(key);
  if (it == store_.end()) return {};
  return {it->second.location, true, it->second.first_fetch_running, it->second.version};
}

void Service::WaitForUpdate(std::string_view name, uint64_t version, std::chrono::milliseconds at_most,
                            const utils::Context& ctx) const {
  std::string key = StoreKey(name);
  // Made before the lock is taken: for a context that has ended already the
  // callback runs at once, in this thread.
  std::stop_callback wake(ctx.Token(), [this] {
    // Taking the lock orders the wake-up after the waiter's check.
    std::lock_guard inner(store_mu_);
    store_cv_.notify_all();
  });
  std::unique_lock lock(store_mu_);
  store_cv_.wait_for(lock, at_most, [&] {
    if (ctx.Done()) return true;
    auto it = store_.find(key);
    return it != store_.end() && it->second.version != version;
  });
}

std::string Service::DefaultLocation() const {
  std::shared_lock lock(default_mu_);
  return default_;
}

void Service::SetDefaultLocation(std::string name) {
  std::unique_lock lock(default_mu_);
  default_ = std::move(name);
}

void Service::store(const Location& location) {
  {
    std::lock_guard lock(store_mu_);
    Entry& e = store_[StoreKey(location.Name)];
    e.location = location;
    e.version = ++next_version_;
  }
  store_cv_.notify_all();
}

void Service::firstFetchEnded(const std::string& name) {
  {
    std::lock_guard lock(store_mu_);
    Entry& e = store_[StoreKey(name)];
    e.first_fetch_running = false;
    e.version = ++next_version_;
  }
  store_cv_.notify_all();
}

}  // namespace tavlo::weather
