/*
 * Builds the process context and the shared secret, and turns a signal into an ordinary cancel.
 * The handler only writes the signal number to a pipe; a watcher thread blocked on the other end
 * wakes, gives both signals their default action back and cancels the context. The context's own
 * end and the destructor send a zero byte down the same pipe, so the watcher stops then too.
 */
#include "common/common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include "utils/crypto.hpp"

namespace tavlo::common {
namespace {

// The signal handler can reach nothing but static storage: the write end of
// the watcher's pipe, or -1 while no watcher listens.
std::atomic<int> g_signal_pipe{-1};

constexpr char kWake = 0;  // the context ended or Common went away

void onSignal(int sig) {
  // The write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    char c = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void defaultActions() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

struct Common::State {
  utils::Context ctx;
  std::string secret;
  int pipe_read = -1;
  int pipe_write = -1;
  std::thread watcher;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_end;

  void wake() const {
    char c = kWake;
    [[maybe_unused]] auto n = ::write(pipe_write, &c, 1);
  }

  Status initializeSecret() {
    auto s = utils::GenerateSharedSecret();
    if (!s) return Wrap("generating shared secret", s.error());
    secret = std::move(*s);
    return Ok();
  }

  Status handleGracefulShutdown() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("creating the signal pipe: ") + std::strerror(errno));
    pipe_read = fds[0];
    pipe_write = fds[1];
    g_signal_pipe.store(pipe_write);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Reset at delivery, so the same signal a second time is never lost in a
    // pipe that nobody reads any more.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // If the context has already ended, the callback runs right here; its byte waits in the pipe
    // for the watcher started next.
    on_end = std::make_unique<std::stop_callback<std::function<void()>>>(ctx.Token(),
                                                                         std::function<void()>([this] { wake(); }));
    watcher = std::thread([this] {
      char c = kWake;
      while (::read(pipe_read, &c, 1) < 0 && errno == EINTR) {
      }
      int mine = pipe_write;
      // Done before the cancel, so a second signal takes effect even while a slow shutdown runs,
      // and only if this pipe is still the registered one.
      if (g_signal_pipe.compare_exchange_strong(mine, -1)) defaultActions();
      // No signal has the number 0, so a byte other than kWake came from the handler.
      if (c != kWake) ctx.Cancel();
    });
    return Ok();
  }

  ~State() {
    // Destroying the callback waits for one running in another thread, so it can't write to a pipe
    // closed below.
    on_end.reset();
    if (watcher.joinable()) {
      wake();
      watcher.join();
    }
    if (pipe_read >= 0) ::close(pipe_read);
    if (pipe_write >= 0) ::close(pipe_write);
  }
};

const utils::Context& Common::Context() const { return state_->ctx; }
const std::string& Common::Secret() const { return state_->secret; }

Result<Common> New() {
  Common c;
  c.state_ = std::make_shared<Common::State>();
  if (auto st = c.state_->initializeSecret(); !st) return Fail(st.error());
  if (auto st = c.state_->handleGracefulShutdown(); !st) return Fail(st.error());
  return c;
}

}  // namespace tavlo::common
