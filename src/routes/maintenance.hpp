#pragma once
// Maintenance mode: while the maintenance file exists, open slideshow pages
// carry its text in their offline overlay, so that a page that later loses
// the server says why. The state is read from the file every second by a
// watcher of its own; a configuration reload replaces the state in the holder.
//
//   auto holder = std::make_shared<MaintenanceHolder>();
//   holder->Store(NewMaintenance(ctx, "/srv/maintenance.txt", std::chrono::seconds(1)));
//   auto [active, message] = holder->Get()->IsActive();
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "utils/context.hpp"

namespace tavlo::routes {

class MaintenanceState {
 public:
  // A maintenance notice is a line or two; a larger file is read up to this.
  static constexpr size_t kMaxFileBytes = 64 * 1024;

  ~MaintenanceState();
  MaintenanceState(const MaintenanceState&) = delete;
  MaintenanceState& operator=(const MaintenanceState&) = delete;

  // Whether maintenance mode is on, and the file's trimmed text (empty when it
  // cannot be read).
  std::pair<bool, std::string> IsActive() const;
  // Ends the watcher (within one interval) and marks the state stopped, which
  // ends the open maintenance streams.
  void Stop();
  bool IsStopped() const { return stopped_.load(); }

 private:
  MaintenanceState(const utils::Context& ctx, std::string path, std::chrono::milliseconds interval);
  friend std::shared_ptr<MaintenanceState> NewMaintenance(const utils::Context& ctx, std::string path,
                                                          std::chrono::milliseconds interval);
  void watch();
  void check();

  std::string path_;
  std::chrono::milliseconds interval_;
  utils::Context ctx_;
  mutable std::shared_mutex mu_;
  bool active_ = false;
  std::string message_;
  std::atomic<bool> stopped_{false};
  std::thread watcher_;
};

// The state for the file, its watcher started (a child of the context); the
// file is checked at once and then on every tick of the interval.
std::shared_ptr<MaintenanceState> NewMaintenance(const utils::Context& ctx, std::string path,
                                                 std::chrono::milliseconds interval);

// Where the server finds the current state: one that a reload replaces while
// streams read it.
class MaintenanceHolder {
 public:
  // The current state, or none when no maintenance file is configured.
  std::shared_ptr<MaintenanceState> Get() const { return state_.load(); }
  void Store(std::shared_ptr<MaintenanceState> state) { state_.store(std::move(state)); }

 private:
  std::atomic<std::shared_ptr<MaintenanceState>> state_;
};

// The maintenance box content: one span of class "offline-custom-message"
// (plus " active" while maintenance is on) holding the file's text or, when
// there is none, the default message (a translation), escaped.
std::string maintenanceHTML(const MaintenanceState& state, std::string_view default_message);

}  // namespace tavlo::routes
