#pragma once
// The request record and the fault table of the double, each an owner type
// with its own lock.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "immich_double.hpp"

namespace tavlo::doubles {

class Recorder {
 public:
  explicit Recorder(size_t limit) : limit_(limit) {}

  // Notes an arriving request; returns its number for Finish.
  std::uint64_t Begin(RecordedRequest request);
  void Finish(std::uint64_t number, int status, const std::string& content_type, const std::string& body, bool dropped);

  std::vector<RecordedRequest> All(std::optional<std::string_view> route) const;
  int Count(std::string_view route) const;
  int Total() const;
  int MaxInFlight(std::optional<std::string_view> route) const;
  bool WaitFor(std::string_view route, int n, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  struct Entry {
    std::uint64_t number;
    RecordedRequest request;
  };
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  size_t limit_;
  std::uint64_t next_ = 0;
  std::deque<Entry> entries_;
  std::map<std::string, int, std::less<>> counts_, in_flight_, max_in_flight_;
  std::map<std::uint64_t, std::string> running_;  // number -> route
  int total_ = 0, in_flight_all_ = 0, max_in_flight_all_ = 0;
};

class FaultTable {
 public:
  void Add(const std::string& route, Fault fault);
  void Clear();
  // The fault that applies to this request, counted as applied; none when no
  // fault matches or its count is used up.
  std::optional<Fault> Take(const std::string& route, const std::vector<std::string>& ids);
  // Whether a route has an endless-paging fault for the request (also counted).
  bool Endless(const std::string& route, const std::vector<std::string>& ids);

 private:
  struct Entry {
    std::string route;
    Fault fault;
    int seen = 0;
    int applied = 0;
  };
  std::optional<Fault> TakeKind(const std::string& route, const std::vector<std::string>& ids, bool endless);
  std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace tavlo::doubles
