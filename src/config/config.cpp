#include "config/config.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "config/fields.hpp"

namespace tavlo::config {

bool Webhooks::ContainsEvent(std::string_view event) const {
  // A webhook without an event is never raised, and an element that raises
  // no event must not find one.
  if (event.empty()) return false;
  for (const auto& w : *this) {
    if (w.Event == event) return true;
  }
  return false;
}

Result<RawFilter> RawFilters::GetByID(std::string_view id) const {
  for (const auto& f : *this) {
    if (f.ID == id) return f;
  }
  return Fail("filter not found");
}

void Config::ResetBuckets() {
  People = {};
  Albums = {};
  Dates = {};
  Tags = {};
  Timelines = {};
  Rating = -1;
}

std::string NowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

Config New() {
  Config c;
  ApplyDefaults(ConfigTable(), &c);
  c.SystemLang = "en_GB";
  c.ReloadTimeStamp = NowRFC3339();
  return c;
}

namespace {
// The validator slot: set once by the process entry, read by every load.
class validatorSlot {
 public:
  static validatorSlot& get() {
    static validatorSlot s;
    return s;
  }
  void set(RawFilterValidator v) {
    std::lock_guard lock(mu_);
    fn_ = std::move(v);
  }
  RawFilterValidator value() const {
    std::lock_guard lock(mu_);
    return fn_;
  }

 private:
  mutable std::mutex mu_;
  RawFilterValidator fn_;
};
}  // namespace

void SetRawFilterValidator(RawFilterValidator validator) { validatorSlot::get().set(std::move(validator)); }
RawFilterValidator rawFilterValidator() { return validatorSlot::get().value(); }

}  // namespace tavlo::config
