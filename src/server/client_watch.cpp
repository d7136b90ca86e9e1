#include "server/client_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavlo::server {

ClientWatch::ClientWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { run(); });
}

ClientWatch::~ClientWatch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  thread_.join();
  ::close(wake_);
}

uint64_t ClientWatch::add(int sock, const utils::Context& ctx) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_++;
    entries_.emplace(id, Entry{sock, ctx});
  }
  uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  return id;
}

void ClientWatch::remove(uint64_t id) {
  // The poller may still hold the socket's number for a moment; it finds the
  // entry gone and lets the result be. No wake-up: a stale number costs nothing.
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void ClientWatch::run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      for (const auto& [id, e] : entries_) {
        // Only a closed or failed connection counts: a client that already
        // sent its next request is readable, and still there.
        fds.push_back(pollfd{e.sock, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    // Entries that go are only dropped at the next round, so the round has a bound.
    int n = ::poll(fds.data(), fds.size(), 500);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      if (::read(wake_, &count, sizeof count) < 0) {
      }
    }
    std::vector<utils::Context> gone;
    {
      std::lock_guard lock(mu_);
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        auto it = entries_.find(ids[i]);
        if (it == entries_.end()) continue;
        gone.push_back(it->second.ctx);
        entries_.erase(it);
      }
    }
    for (const auto& ctx : gone) ctx.Cancel();
  }
}

ClientWatch::Scope::~Scope() {
  if (id_ != 0) watch_.remove(id_);
}

const utils::Context& ClientWatch::Scope::Context() {
  if (!ctx_) {
    ctx_ = parent_.Child();
    if (sock_ >= 0) id_ = watch_.add(sock_, *ctx_);
  }
  return *ctx_;
}

}  // namespace tavlo::server
