#include "server/event_loop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/middleware.hpp"
#include "utils/log.hpp"

namespace tavlo::server {
namespace {

using namespace std::chrono_literals;

// How often deadlines and stream ticks are looked at; well under every
// deadline, and the jitter of a one-second stream tick.
constexpr auto kScanEvery = 50ms;
// A pause in accepting when the process is out of descriptors, so that the
// loop does not spin on a listening socket it cannot take from.
constexpr auto kAcceptPause = 100ms;
// Connections a loop takes per wake: one, as a burst of them (a wall of
// displays starting, a client opening its connection pool) would otherwise all
// land on the first loop that woke while the others slept.
constexpr int kAcceptBatch = 1;
constexpr int kEvents = 256;

// Tags of the two descriptors that are not connections.
char listen_tag;
char wake_tag;

// Sends what the socket takes now; false when the connection failed.
bool sendSome(int fd, std::string& out, size_t& sent) {
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  if (sent == out.size()) {
    out.clear();
    sent = 0;
  }
  return true;
}

std::string chunk(std::string_view data) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out;
  out.reserve(static_cast<size_t>(n) + data.size() + 2);
  out.append(size, static_cast<size_t>(n));
  out.append(data);
  out.append("\r\n");
  return out;
}

}  // namespace

void AddressText(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    // An IPv4 client on the dual-stack socket shows as itself, not as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&a->sin6_addr) + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

EventLoop::EventLoop(LoopShared& shared, Dispatch dispatch)
    : shared_(shared),
      dispatch_(std::move(dispatch)),
      epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &wake_tag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

EventLoop::~EventLoop() {
  for (Connection* c : conns_) {
    ::close(c->fd);
    delete c;
  }
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

void EventLoop::Listen(int fd) {
  listen_fd_ = fd;
  epoll_event ev{};
  // Each new connection wakes one loop, not all of them.
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.ptr = &listen_tag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  listening_ = true;
}

void EventLoop::setListening(bool on) {
  if (listen_fd_ < 0 || listening_ == on) return;
  // An exclusive registration cannot be changed, only removed and made anew.
  if (on) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &listen_tag;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  } else {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  }
  listening_ = on;
}

void EventLoop::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void EventLoop::Stop() {
  stopping_ = true;
  wake();
}

bool EventLoop::Run() {
  thread_ = std::this_thread::get_id();
  epoll_event events[kEvents];
  auto next_scan = LoopClock::now() + kScanEvery;
  for (;;) {
    bool idle;
    {
      std::lock_guard lock(mu_);
      idle = conns_.empty() && listening_ == (listen_fd_ >= 0) && !stopping_;
    }
    // With nothing to watch the loop sleeps until a connection or a stop comes.
    int timeout = -1;
    if (!idle) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_scan - LoopClock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(0, wait)) + 1;
    }
    int n = ::epoll_wait(epoll_fd_, events, kEvents, timeout);
    if (n < 0 && errno != EINTR) {
      log::Error("Event loop failed", {{"error", std::strerror(errno)}});
      return false;
    }
    auto now = LoopClock::now();
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &listen_tag) {
        acceptAll(now);
      } else if (tag == &wake_tag) {
        uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
        takeHandoffs(now);
        takeEvictions();
      } else {
        auto* c = static_cast<Connection*>(tag);
        switch (c->state.load(std::memory_order_acquire)) {
          case Connection::State::Waiting:
            onWaiting(c, now);
            break;
          case Connection::State::Sending:
            onSending(c, now);
            break;
          case Connection::State::Feeding:
            onFeeding(c, events[i].events, now);
            break;
          default:
            break;
        }
      }
    }
    bool stopping = stopping_.load();
    if (stopping && listening_) setListening(false);
    if (now >= next_scan || stopping) {
      if (stopping) takeHandoffs(now);
      scan(now);
      next_scan = now + kScanEvery;
    }
    graveyard_.clear();
    if (stopping) {
      std::scoped_lock lock(mu_, handoff_mu_);
      if (conns_.empty() && handoffs_.empty()) return true;
    }
  }
}

void EventLoop::acceptAll(LoopClock::time_point now) {
  for (int i = 0; i < kAcceptBatch && !stopping_; ++i) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log::Warn("Accepting connections paused", {{"error", std::strerror(errno)}});
        setListening(false);
        resume_accept_ = now + kAcceptPause;
      }
      return;
    }
    admit(fd, &addr, now);
  }
}

void EventLoop::admit(int fd, const void* addr, LoopClock::time_point now) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  auto c = std::make_unique<Connection>(fd, this, shared_.next_id++);
  AddressText(*static_cast<const sockaddr_storage*>(addr), c->remote_ip, c->remote_port);
  c->since = now.time_since_epoch().count();
  c->deadline = now + shared_.limits.first_request;
  // At the bound, the connection that has waited longest for a request makes
  // room; when every one is being answered or streams, the newcomer is told.
  if (shared_.open.load() >= shared_.limits.max_connections && !evictOne()) {
    reply(c.get(), "503 Service Unavailable");
    ::close(fd);
    return;
  }
  Connection* raw = c.release();
  {
    std::lock_guard lock(mu_);
    conns_.insert(raw);
  }
  ++shared_.open;
  // A request usually arrives together with the end of the handshake.
  onWaiting(raw, now);
}

bool EventLoop::evictOne() {
  EventLoop* owner = nullptr;
  Connection* oldest = nullptr;
  uint64_t oldest_id = 0;
  LoopClock::rep oldest_since = 0;
  for (int attempt = 0; attempt < 3 && oldest == nullptr; ++attempt) {
    for (EventLoop* loop : shared_.loops) {
      uint64_t id;
      LoopClock::rep since;
      Connection* c = loop->oldestWaiting(id, since);
      if (c != nullptr && (oldest == nullptr || since < oldest_since)) {
        owner = loop;
        oldest = c;
        oldest_id = id;
        oldest_since = since;
      }
    }
    if (oldest == nullptr) return false;
    // Another loop may have chosen it a moment ago: then look again.
    std::lock_guard lock(owner->mu_);
    if (owner->conns_.count(oldest) == 0 || oldest->id != oldest_id || oldest->evicting.exchange(true)) {
      oldest = nullptr;
    }
  }
  if (oldest == nullptr) return false;
  // Only its own loop may close it; until then the bound is passed by one.
  if (owner == this) {
    closeLater(oldest);
  } else {
    owner->evict(oldest, oldest_id);
  }
  return true;
}

Connection* EventLoop::oldestWaiting(uint64_t& id, LoopClock::rep& since) {
  std::lock_guard lock(mu_);
  Connection* oldest = nullptr;
  for (Connection* c : conns_) {
    if (c->state.load(std::memory_order_acquire) != Connection::State::Waiting || c->evicting.load()) continue;
    LoopClock::rep s = c->since.load();
    if (oldest == nullptr || s < since) {
      oldest = c;
      since = s;
    }
  }
  if (oldest != nullptr) id = oldest->id;
  return oldest;
}

void EventLoop::evict(Connection* c, uint64_t id) {
  {
    std::lock_guard lock(handoff_mu_);
    evictions_.emplace_back(c, id);
  }
  wake();
}

void EventLoop::takeEvictions() {
  std::vector<std::pair<Connection*, uint64_t>> taken;
  {
    std::lock_guard lock(handoff_mu_);
    taken.swap(evictions_);
  }
  for (auto [c, id] : taken) {
    bool still;
    {
      // Membership first: the connection may be gone, its address reused.
      std::lock_guard lock(mu_);
      still = conns_.count(c) != 0 && c->id == id && c->state.load() == Connection::State::Waiting;
    }
    if (still) closeLater(c);
  }
}

void EventLoop::onWaiting(Connection* c, LoopClock::time_point now) {
  bool fresh = c->in.empty();
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n > 0) {
      c->in.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf || c->in.size() > kMaxHead + kMaxBufferedBody) break;
      continue;
    }
    if (n == 0) {
      // The client will send no more; a whole request that came first is
      // still answered.
      c->close_after = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    closeLater(c);
    return;
  }
  // The head's own deadline runs from its first byte, whatever the bytes that follow.
  if (fresh && !c->in.empty()) c->deadline = now + shared_.limits.head;
  takeRequest(c, now);
}

// Hands on the request the buffered bytes hold, or waits for more of it.
void EventLoop::takeRequest(Connection* c, LoopClock::time_point now) {
  (void)now;
  switch (ScanRequest(c->in, c->scan, kMaxHead, kMaxBufferedBody)) {
    case HeadState::Ready:
      c->state.store(Connection::State::Busy, std::memory_order_release);
      dispatch_(c);
      return;
    case HeadState::TooLarge:
      reply(c, "431 Request Header Fields Too Large");
      closeLater(c);
      return;
    case HeadState::Incomplete:
      break;
  }
  if (c->close_after || !arm(c, EPOLLIN | EPOLLONESHOT)) closeLater(c);
}

bool EventLoop::arm(Connection* c, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = c;
  int op = c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  c->registered = true;
  return ::epoll_ctl(epoll_fd_, op, c->fd, &ev) == 0;
}

void EventLoop::Park(Connection* c) {
  auto now = LoopClock::now();
  c->scan = {};
  c->since = now.time_since_epoch().count();
  c->deadline = now + (c->in.empty() ? shared_.limits.keep_alive : shared_.limits.head);
  c->evicting = false;
  // From here on the connection is the loop's: it may be taken again before
  // the call below has even returned. When arming fails, the deadline closes it.
  c->state.store(Connection::State::Waiting, std::memory_order_release);
  arm(c, EPOLLIN | EPOLLONESHOT);
  if (stopping_) wake();
}

void EventLoop::forget(Connection* c) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(c);
  }
  --shared_.open;
  c->state.store(Connection::State::Closed);
  ::close(c->fd);
}

void EventLoop::Close(Connection* c) {
  if (onLoopThread()) {
    closeLater(c);
    return;
  }
  forget(c);
  delete c;
  if (stopping_) wake();
}

void EventLoop::closeLater(Connection* c) {
  forget(c);
  graveyard_.emplace_back(c);
}

void EventLoop::Send(Connection* c, bool close_after) {
  c->close_after = close_after;
  c->write_by = LoopClock::now() + shared_.limits.write;
  c->state.store(Connection::State::Sending, std::memory_order_release);
  if (!arm(c, EPOLLOUT | EPOLLONESHOT)) closeLater(c);
}

void EventLoop::onSending(Connection* c, LoopClock::time_point now) {
  if (!sendSome(c->fd, c->out, c->out_sent)) {
    closeLater(c);
    return;
  }
  if (!c->out.empty()) {
    // The deadline is for each write: a client that takes bytes keeps it off.
    c->write_by = now + shared_.limits.write;
    if (!arm(c, EPOLLOUT | EPOLLONESHOT)) closeLater(c);
    return;
  }
  if (c->close_after || stopping_) {
    closeLater(c);
    return;
  }
  c->scan = {};
  c->since = now.time_since_epoch().count();
  c->deadline = now + (c->in.empty() ? shared_.limits.keep_alive : shared_.limits.head);
  c->evicting = false;
  c->state.store(Connection::State::Waiting, std::memory_order_release);
  takeRequest(c, now);
}

void EventLoop::StartFeed(Connection* c, std::shared_ptr<Feed> feed) {
  c->feed = std::move(feed);
  {
    std::lock_guard lock(handoff_mu_);
    handoffs_.push_back(c);
  }
  wake();
}

void EventLoop::takeHandoffs(LoopClock::time_point now) {
  std::vector<Connection*> taken;
  {
    std::lock_guard lock(handoff_mu_);
    taken.swap(handoffs_);
  }
  for (Connection* c : taken) {
    c->state.store(Connection::State::Feeding, std::memory_order_release);
    if (stopping_) {
      endFeed(c, Feed::End::ServerStopping);
      continue;
    }
    c->next_tick = now + c->feed->Interval();
    c->want_write = false;
    if (!arm(c, EPOLLIN | EPOLLRDHUP)) endFeed(c, Feed::End::WriteFailed);
  }
}
void EventLoop::onFeeding(Connection* c, uint32_t events, LoopClock::time_point now) {
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    // A stream client has nothing more to say: what it sends is dropped, and
    // the end of its input is the end of the stream.
    char buf[4096];
    for (int i = 0; i < 16; ++i) {
      ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      endFeed(c, Feed::End::ClientGone);
      return;
    }
  }
  if ((events & EPOLLOUT) != 0) flushFeed(c, now);
}

void EventLoop::flushFeed(Connection* c, LoopClock::time_point now) {
  size_t before = c->out.size() - c->out_sent;
  if (!sendSome(c->fd, c->out, c->out_sent)) {
    endFeed(c, Feed::End::WriteFailed);
    return;
  }
  bool pending = !c->out.empty();
  // The deadline is for each write: a client that takes bytes keeps it off.
  if (pending && (!c->want_write || c->out.size() - c->out_sent != before)) {
    c->write_by = now + c->feed->WriteDeadline();
  }
  if (pending != c->want_write) {
    c->want_write = pending;
    if (!arm(c, EPOLLIN | EPOLLRDHUP | (pending ? static_cast<uint32_t>(EPOLLOUT) : 0u))) endFeed(c, Feed::End::WriteFailed);
  }
}

void EventLoop::tick(Connection* c, LoopClock::time_point now) {
  c->next_tick = now + c->feed->Interval();
  std::optional<std::string> data;
  try {
    data = c->feed->Next();
  } catch (const std::exception& e) {
    log::Error("Writing response failed", {{"error", e.what()}});
    endFeed(c, Feed::End::WriteFailed);
    return;
  }
  if (!data) {
    endFeed(c, Feed::End::Done);
    return;
  }
  if (data->empty()) return;
  if (c->out.size() - c->out_sent + data->size() > kMaxFeedBacklog) {
    endFeed(c, Feed::End::WriteFailed);
    return;
  }
  c->out += chunk(*data);
  flushFeed(c, now);
}

void EventLoop::endFeed(Connection* c, Feed::End why) {
  if (why == Feed::End::Done || why == Feed::End::ServerStopping) {
    // The last chunk, if the socket takes it now; nothing waits for it.
    c->out += "0\r\n\r\n";
    sendSome(c->fd, c->out, c->out_sent);
  }
  try {
    c->feed->Ended(why);
  } catch (...) {
  }
  closeLater(c);
}

void EventLoop::scan(LoopClock::time_point now) {
  bool stopping = stopping_.load();
  if (!listening_ && !stopping && now >= resume_accept_) setListening(true);
  expired_.clear();
  due_.clear();
  {
    std::lock_guard lock(mu_);
    for (Connection* c : conns_) {
      auto state = c->state.load(std::memory_order_acquire);
      if (state == Connection::State::Waiting) {
        if (stopping || now >= c->deadline) expired_.push_back(c);
      } else if (state == Connection::State::Sending) {
        if (now >= c->write_by) expired_.push_back(c);
      } else if (state == Connection::State::Feeding) {
        if (stopping || now >= c->next_tick || (!c->out.empty() && now >= c->write_by)) due_.push_back(c);
      }
    }
  }
  for (Connection* c : expired_) {
    // A request cut off half-way is told why; an idle connection just ends.
    bool waiting = c->state.load() == Connection::State::Waiting;
    if (waiting && !c->in.empty() && !stopping) reply(c, "408 Request Timeout");
    closeLater(c);
  }
  for (Connection* c : due_) {
    if (stopping) {
      endFeed(c, Feed::End::ServerStopping);
    } else if (!c->out.empty() && now >= c->write_by) {
      endFeed(c, Feed::End::WriteFailed);
    } else {
      tick(c, now);
    }
  }
}

void EventLoop::reply(Connection* c, std::string_view status) {
  std::string_view text = status.substr(4);
  std::string answer = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: text/plain; charset=UTF-8\r\nCache-Control: no-store\r\nX-Request-Id: " +
                       NewRequestID() + "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\n\r\n" + std::string(text);
  size_t sent = 0;
  sendSome(c->fd, answer, sent);
}

}  // namespace tavlo::server
