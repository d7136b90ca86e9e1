// Open event streams beside a wall of displays: 20 displays asking
// POST /asset/new every half second with prefetch, alone and with 400 event
// streams open (half clock, half maintenance) by turns; the p99 of the slides,
// the server's threads and resident memory in both runs; then the time from a
// change of the maintenance file to its event at the last of 400 maintenance
// streams.
//
//   build/bench/sse/bench_sse [slides per display] [rounds]
//
// The streams are read by one thread of this program (epoll), so that the
// client does not become the limit; the displays post what a page posts, with
// the headers a browser sends.
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/tavlo_process.hpp"
#include "support/loopback.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long statusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

std::vector<std::string> historyOf(const std::string& html) {
  static const std::regex input(R"re(<input[^>]*class="tavlo-history--entry"[^>]*value="([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

struct Displays {
  std::vector<double> ms;
  int failures = 0;
};

// Each display asks for a slide every `every` (less the time its answer took).
Displays drive(int port, int displays, int slides, std::chrono::milliseconds every, const std::string& tag) {
  Displays out;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int d = 0; d < displays; ++d) {
    threads.emplace_back([&, d] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(60, 0);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      httplib::Headers headers{{"tavlo-version", TAVLO_VERSION},
                               {"tavlo-device-id", tag + "-" + std::to_string(d)},
                               {"Accept-Encoding", "gzip, deflate, br, zstd"}};
      std::vector<std::string> history;
      // Spread the displays over the interval, as walls of them are.
      std::this_thread::sleep_for(every * d / displays);
      for (int i = 0; i < slides; ++i) {
        auto next = Clock::now() + every;
        httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}};
        for (const auto& h : history) form.emplace("history", h);
        auto t0 = Clock::now();
        auto res = cli.Post("/asset/new", headers, form);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        {
          std::lock_guard lock(mu);
          if (!res || res->status != 200) {
            ++out.failures;
          } else {
            out.ms.push_back(ms);
          }
        }
        if (res && res->status == 200) history = historyOf(res->body);
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

// Open event streams, read by one thread; remembers when each stream first
// carried a text after it was asked to look for it.
class Streams {
 public:
  Streams(int port) : port_(port), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    reader_ = std::thread([this] { read(); });
  }
  ~Streams() {
    done_ = true;
    reader_.join();
    for (auto& s : streams_) ::close(s.fd);
    ::close(epoll_);
  }
  // Opens the streams and waits until each has sent its first event.
  bool Open(const std::string& stream, int count) {
    size_t first = 0;
    {
      std::lock_guard lock(mu_);
      first = streams_.size();
      for (int i = 0; i < count; ++i) {
        int fd = tavlo::testing::ConnectLoopback(port_);
        if (fd < 0) return false;
        // A clock box sends its page's query values: one that shows the time.
        std::string query = stream == "clock" ? "show_time=true&show_date=true&stream=clock" : "stream=" + stream;
        std::string req = "GET /sse?" + query + " HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
        streams_.push_back(One{fd, stream, "", Clock::time_point{}});
      }
    }
    {
      std::lock_guard lock(mu_);
      for (size_t i = first; i < streams_.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, streams_[i].fd, &ev);
      }
    }
    auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        bool all = true;
        for (size_t i = first; i < streams_.size(); ++i) all = all && streams_[i].got.find("\ndata: ") != std::string::npos;
        if (all) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Starts looking for the text on the streams of the kind.
  void Watch(const std::string& text) {
    std::lock_guard lock(mu_);
    wanted_ = text;
    for (auto& s : streams_) {
      s.got.clear();
      s.seen = Clock::time_point{};
    }
  }
  // The time at which the last stream of the kind carried the text, or none
  // when one did not within the time.
  std::optional<Clock::time_point> LastSeen(const std::string& stream, std::chrono::seconds within) {
    auto until = Clock::now() + within;
    while (Clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        Clock::time_point last{};
        bool all = true;
        for (const auto& s : streams_) {
          if (s.stream != stream) continue;
          if (s.seen == Clock::time_point{}) all = false;
          last = std::max(last, s.seen);
        }
        if (all) return last;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  size_t Closed() {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : streams_) n += s.closed;
    return n;
  }

 private:
  struct One {
    int fd;
    std::string stream;
    std::string got;
    Clock::time_point seen;
    bool closed = false;
  };
  void read() {
    epoll_event events[256];
    char buf[16384];
    while (!done_) {
      int n = ::epoll_wait(epoll_, events, 256, 50);
      auto now = Clock::now();
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        One& s = streams_[events[i].data.u64];
        ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
        if (got <= 0) {
          s.closed = true;
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
          continue;
        }
        s.got.append(buf, static_cast<size_t>(got));
        if (!wanted_.empty() && s.seen == Clock::time_point{} && s.got.find(wanted_) != std::string::npos) s.seen = now;
        if (s.got.size() > (1 << 20)) s.got.erase(0, s.got.size() - 4096);
      }
    }
  }

  int port_;
  int epoll_;
  std::mutex mu_;
  std::vector<One> streams_;
  std::string wanted_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

void row(const char* what, const Displays& d, long threads, long rss_kb) {
  std::printf("%-26s %7zu %9.1f %9.1f %6d %8ld %9.1f\n", what, d.ms.size(), percentile(d.ms, 0.5),
              percentile(d.ms, 0.99), d.failures, threads, static_cast<double>(rss_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int slides = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
  const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 20) : 3;
  tavlo::doubles::Options options;
  options.full_size_images = true;
  options.record_limit = 1000;
  tavlo::doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  for (const auto& asset : immich.Snapshot().assets) (void)immich.Media(asset.id, "preview");
  std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                     "\"\ntavlo:\n  prefetch: true\n  maintenance_file: maintenance.txt\n";
  tavlo::testing::TavloProcess tavlo({.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "error"}}});
  if (!tavlo.Start()) {
    std::fprintf(stderr, "tavlo did not start: %s\n", tavlo.Stderr().c_str());
    return 1;
  }
  pid_t pid = tavlo.Pid();
  std::filesystem::path file = tavlo.WorkDir() / "maintenance.txt";

  std::printf("20 displays, POST /asset/new every 500 ms with prefetch, %d slides each, 1920 x 1080, %d rounds\n\n",
              slides, rounds);
  std::printf("%-26s %7s %9s %9s %6s %8s %9s\n", "run", "slides", "p50 ms", "p99 ms", "fail", "threads", "RSS MB");
  // The first slides fill the caches (album listings, the view cache): not what is measured.
  drive(tavlo.Port(), 20, 20, 500ms, "warm");
  // The two runs take turns, so that load from elsewhere on the machine falls
  // on both; the median of each run's p99 counts.
  std::vector<double> p99_alone, p99_beside;
  long threads_alone = 0, threads_open = 0, threads_beside = 0;
  int failures = 0;
  std::unique_ptr<Streams> streams;
  size_t closed = 0;
  for (int r = 1; r <= rounds; ++r) {
    if (streams) closed += streams->Closed();
    streams.reset();
    Displays alone = drive(tavlo.Port(), 20, slides, 500ms, "alone");
    long threads = statusField(pid, "Threads:");
    threads_alone = std::max(threads_alone, threads);
    row(("without streams, round " + std::to_string(r)).c_str(), alone, threads, statusField(pid, "VmRSS:"));

    streams = std::make_unique<Streams>(tavlo.Port());
    if (!streams->Open("clock", 200) || !streams->Open("maintenance", 200)) {
      std::fprintf(stderr, "the streams did not open\n");
      return 1;
    }
    threads_open = std::max(threads_open, statusField(pid, "Threads:"));
    Displays beside = drive(tavlo.Port(), 20, slides, 500ms, "beside");
    threads = statusField(pid, "Threads:");
    threads_beside = std::max(threads_beside, threads);
    row(("with 400 streams, round " + std::to_string(r)).c_str(), beside, threads, statusField(pid, "VmRSS:"));
    p99_alone.push_back(percentile(alone.ms, 0.99));
    p99_beside.push_back(percentile(beside.ms, 0.99));
    failures += alone.failures + beside.failures;
  }

  // Every maintenance client told of a change of the file.
  if (!streams->Open("maintenance", 200)) {
    std::fprintf(stderr, "the streams did not open\n");
    return 1;
  }
  std::printf("\nmaintenance file changes, 400 maintenance streams (and 200 clock streams) open:\n");
  double worst = 0;
  for (const char* text : {"Back at noon", "Back at one", ""}) {
    std::string wanted = *text ? std::string("active\">") + text + "</span>"
                               : std::string("offline-custom-message\">");
    streams->Watch(wanted);
    auto changed = Clock::now();
    if (*text) {
      std::ofstream(file.string() + ".new") << text;
      std::filesystem::rename(file.string() + ".new", file);
    } else {
      std::filesystem::remove(file);
    }
    auto last = streams->LastSeen("maintenance", 10s);
    double ms = last ? std::chrono::duration<double, std::milli>(*last - changed).count() : 1e9;
    worst = std::max(worst, ms);
    std::printf("  %-22s the last of 400 clients told after %8.0f ms\n", *text ? text : "(file removed)", ms);
  }
  closed += streams->Closed();

  double alone_p99 = percentile(p99_alone, 0.5);
  double beside_p99 = percentile(p99_beside, 0.5);
  double ratio = alone_p99 > 0 ? beside_p99 / alone_p99 : 0;
  std::printf("\nmedian p99: %.1f ms without streams, %.1f ms with them; with / without: %.2f (target at most 1.2)\n"
              "threads %ld without, %ld with 400 streams open, %ld while the displays ran beside them (target: "
              "unchanged); streams closed early: %zu\n",
              alone_p99, beside_p99, ratio, threads_alone, threads_open, threads_beside, closed);
  bool ok = ratio <= 1.2 && threads_beside <= threads_alone && threads_open <= threads_alone && worst <= 2000 &&
            closed == 0 && failures == 0;
  std::printf("%s\n", ok ? "target met" : "target missed");
  tavlo.Stop();
  return ok ? 0 : 1;
}
