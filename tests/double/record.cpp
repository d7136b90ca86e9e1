/*
 * Keeps a record of the requests the double receives and a table of the faults it should answer
 * with. A request enters through Begin and is completed by Finish with the number Begin returned;
 * in between it counts as in flight. The counters are kept apart from the stored requests, so
 * trimming the store to its limit does not change them. Waiters are woken by both calls. The fault
 * table shares nothing with the recorder: its two lookups run through TakeKind, which also does
 * the counting.
 */
#include "record.hpp"

#include "checks.hpp"

#include <algorithm>
#include <cctype>

namespace tavlo::doubles {

namespace {

// std::tolower is undefined for negative values, hence the casts to unsigned char.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The first header of that name wins. A missing one and an empty one give the same result;
// HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return true;
  return false;
}

std::string RecordedRequest::Query(std::string_view key) const {
  for (const auto& [k, v] : ParseQuery(query))
    if (k == key) return v;
  return "";
}

nlohmann::json RecordedRequest::Json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  // A body that does not parse becomes JSON null, so callers need no exception handling.
  return j.is_discarded() ? nullptr : j;
}

nlohmann::json RecordedRequest::ResponseJson() const {
  auto j = nlohmann::json::parse(response_body, nullptr, false);
  return j.is_discarded() ? nullptr : j;
}

std::uint64_t Recorder::Begin(RecordedRequest request) {
  std::lock_guard lock(mu_);
  std::uint64_t number = next_++;
  // Copied, because the request is moved into its entry further down.
  const std::string route = request.route;
  ++total_;
  ++counts_[route];
  max_in_flight_all_ = std::max(max_in_flight_all_, ++in_flight_all_);
  int& n = in_flight_[route];
  ++n;
  int& m = max_in_flight_[route];
  m = std::max(m, n);
  // Lets Finish lower the right route's count even after the entry itself has been trimmed.
  running_[number] = route;
  entries_.push_back(Entry{number, std::move(request)});
  // A limit of 0 keeps everything; otherwise the oldest entry makes room, whether finished or not.
  if (limit_ > 0 && entries_.size() > limit_) entries_.pop_front();
  cv_.notify_all();
  return number;
}

void Recorder::Finish(std::uint64_t number, int status, const std::string& content_type, const std::string& body,
                      bool dropped) {
  std::lock_guard lock(mu_);
  auto run = running_.find(number);
  // A second Finish with the same number finds nothing here and cannot lower the counts twice.
  if (run != running_.end()) {
    --in_flight_all_;
    --in_flight_[run->second];
    running_.erase(run);
  }
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->number != number) continue;
    RecordedRequest& r = it->request;
    r.status = dropped ? 0 : status;
    r.dropped = dropped;
    r.response_content_type = content_type;
    r.response_size = body.size();
    // The size is noted for each answer, the content for JSON alone, which spares copies of images
    // and videos.
    if (content_type.find("json") != std::string::npos) r.response_body = body;
    break;
  }
  cv_.notify_all();
}

std::vector<RecordedRequest> Recorder::All(std::optional<std::string_view> route) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& e : entries_)
    if (!route || e.request.route == *route) out.push_back(e.request);
  return out;
}

int Recorder::Count(std::string_view route) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

int Recorder::Total() const {
  std::lock_guard lock(mu_);
  return total_;
}

int Recorder::MaxInFlight(std::optional<std::string_view> route) const {
  std::lock_guard lock(mu_);
  if (!route) return max_in_flight_all_;
  auto it = max_in_flight_.find(*route);
  return it == max_in_flight_.end() ? 0 : it->second;
}

bool Recorder::WaitFor(std::string_view route, int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts arrivals, not finished requests, and includes those from before the call. The result is
  // false when the time runs out.
  return cv_.wait_for(lock, timeout, [&] {
    auto it = counts_.find(route);
    return it != counts_.end() && it->second >= n;
  });
}

void Recorder::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  counts_.clear();
  max_in_flight_.clear();
  total_ = 0;
  // Running requests survive a Clear and will still call Finish, so the peaks restart from the
  // current load: with 3 in flight, the new peak is 3, not 0.
  max_in_flight_all_ = in_flight_all_;
  for (const auto& [route, n] : in_flight_) max_in_flight_[route] = n;
}

void FaultTable::Add(const std::string& route, Fault fault) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{route, std::move(fault)});
}

void FaultTable::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::optional<Fault> FaultTable::TakeKind(const std::string& route, const std::vector<std::string>& ids, bool endless) {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e.route != "*" && e.route != route) continue;
    // A lookup for one kind passes over entries of the other without counting them.
    if ((e.fault.kind == Fault::Kind::EndlessPaging) != endless) continue;
    if (!e.fault.id.empty() && std::find(ids.begin(), ids.end(), e.fault.id) == ids.end()) continue;
    // Only requests that match in route, kind and id are counted. With after = 2 and times = 1,
    // the first two go through, the third gets the fault and the fourth moves on to later entries.
    // A times of 0 sets no limit.
    if (e.seen++ < e.fault.after) continue;
    if (e.fault.times > 0 && e.applied >= e.fault.times) continue;
    ++e.applied;
    return e.fault;
  }
  return std::nullopt;
}

std::optional<Fault> FaultTable::Take(const std::string& route, const std::vector<std::string>& ids) {
  return TakeKind(route, ids, false);
}

bool FaultTable::Endless(const std::string& route, const std::vector<std::string>& ids) {
  return TakeKind(route, ids, true).has_value();
}

}  // namespace tavlo::doubles
