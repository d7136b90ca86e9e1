#pragma once
// Internal to src/server: ends a request's context when its client goes away
// while the handler still works (a closed browser tab, a cut connection), so
// that the handler's photo-server calls stop instead of finishing for nobody.
// One thread polls the sockets of the requests that asked for their context.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "utils/context.hpp"

namespace tavlo::server {

class ClientWatch {
 public:
  ClientWatch();
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // One request's context: made on first use as a child of the given one and
  // watched until the scope ends.
  class Scope {
   public:
    Scope(ClientWatch& watch, int sock, const utils::Context& parent) : watch_(watch), sock_(sock), parent_(parent) {}
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const utils::Context& Context();

   private:
    ClientWatch& watch_;
    int sock_;
    const utils::Context& parent_;
    std::optional<utils::Context> ctx_;
    uint64_t id_ = 0;
  };

 private:
  struct Entry {
    int sock;
    utils::Context ctx;
  };
  uint64_t add(int sock, const utils::Context& ctx);
  void remove(uint64_t id);
  void run();

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;  // guarded by mu_
  uint64_t next_ = 1;                  // guarded by mu_
  int wake_ = -1;                      // an eventfd: a new entry or the end
  bool stopping_ = false;              // guarded by mu_
  std::thread thread_;
};

}  // namespace tavlo::server
