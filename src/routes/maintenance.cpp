#include "routes/maintenance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "templates/html/html.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

// The text of the file and whether maintenance is on: only a file that does
// not exist turns it off; one that cannot be read (no permission, a
// directory) turns it on with no text.
std::pair<bool, std::string> readMaintenanceFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno != ENOENT, std::string()};
  std::string text;
  char buf[8192];
  while (text.size() < MaintenanceState::kMaxFileBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, MaintenanceState::kMaxFileBytes - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {true, std::string()};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A text cut at the bound loses the character the cut went through.
  if (text.size() == MaintenanceState::kMaxFileBytes) {
    size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      auto b = static_cast<unsigned char>(text[lead - 1]);
      size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (text.size() - (lead - 1) < want) text.resize(lead - 1);
    }
  }
  return {true, std::string(utils::TrimSpace(text))};
}

}  // namespace

MaintenanceState::MaintenanceState(const utils::Context& ctx, std::string path, std::chrono::milliseconds interval)
    : path_(std::move(path)), interval_(interval), ctx_(ctx.Child()) {}

MaintenanceState::~MaintenanceState() {
  ctx_.Cancel();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<MaintenanceState> NewMaintenance(const utils::Context& ctx, std::string path,
                                                 std::chrono::milliseconds interval) {
  std::shared_ptr<MaintenanceState> state(new MaintenanceState(ctx, std::move(path), interval));
  state->watcher_ = std::thread([s = state.get()] { s->watch(); });
  return state;
}

std::pair<bool, std::string> MaintenanceState::IsActive() const {
  std::shared_lock lock(mu_);
  return {active_, message_};
}

void MaintenanceState::Stop() {
  stopped_ = true;
  ctx_.Cancel();
}

void MaintenanceState::watch() {
  log::Info("Watching for maintenance file", {{"at", path_}});
  check();
  while (!ctx_.WaitFor(interval_)) check();
  log::Info("Stopped watching for maintenance file", {{"at", path_}});
}

void MaintenanceState::check() {
  auto [active, message] = readMaintenanceFile(path_);
  bool changed;
  {
    std::unique_lock lock(mu_);
    changed = active != active_ || message != message_;
    active_ = active;
    message_ = message;
  }
  if (changed) log::Debug("broadcasting", {{"active", active}, {"message", message}});
}

std::string maintenanceHTML(const MaintenanceState& state, std::string_view default_message) {
  auto [active, message] = state.IsActive();
  html::Writer w;
  auto span = w.tag("span");
  span.cls({"offline-custom-message", active ? "active" : ""});
  // The default is a translation: escaped like the file's text.
  span.text(message.empty() ? default_message : std::string_view(message));
  return w.take();
}

}  // namespace tavlo::routes
