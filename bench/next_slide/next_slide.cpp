// POST /asset/new as displays send it, against the real binary and the Immich
// double serving full-size 1440-pixel previews on loopback: latency (median
// and 99th percentile) and slides per second, with prefetch off and on, for 1
// and for 20 displays at once; then the server's resident memory once it has
// answered 1,000 slides.
//
//   build/bench/next_slide/bench_next_slide [requests per display]
//
// Each display posts what a page posts (its client size and the history of
// its last answer) with a device id of its own. "paced" displays wait 300 ms
// between slides, so that a prefetch can finish as it does between real
// slides; "flat out" displays ask again as soon as the answer is in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/tavlo_process.hpp"
#include "support/slide_answers.hpp"

namespace {

using tavlo::testing::Percentile;
using tavlo::testing::HistoryOf;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Run {
  std::vector<double> latencies;  // milliseconds
  double seconds = 0;
  int failures = 0;
};

Run drive(int port, int displays, int requests, std::chrono::milliseconds pause, const std::string& tag) {
  Run run;
  std::mutex mu;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int d = 0; d < displays; ++d) {
    threads.emplace_back([&, d] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(120, 0);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);  // or Nagle and delayed ACKs add 40 ms to every answer
      httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", tag + "-" + std::to_string(d)}};
      std::vector<std::string> history;
      for (int i = 0; i < requests; ++i) {
        httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}};
        for (const auto& h : history) form.emplace("history", h);
        auto t0 = Clock::now();
        auto res = cli.Post("/asset/new", headers, form);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard lock(mu);
        if (!res || res->status != 200 || res->body.find("frame-error") != std::string::npos) {
          ++run.failures;
        } else {
          run.latencies.push_back(ms);
          history = HistoryOf(res->body);
        }
        if (pause.count() > 0) {
          mu.unlock();
          std::this_thread::sleep_for(pause);
          mu.lock();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

long residentKB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The process helper does not give out its child's id; the child is the one
// process whose working directory is the helper's own.
int pidOf(tavlo::testing::TavloProcess& tavlo) {
  std::string marker = tavlo.WorkDir().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd.string() == marker) return std::atoi(name.c_str());
  }
  return -1;
}

// Flat-out slides from 20 displays until the server has answered `target`.
int fill(tavlo::testing::TavloProcess& tavlo, int answered, int target, const std::string& tag) {
  while (answered < target) {
    Run r = drive(tavlo.Port(), 20, 10, 0ms, tag);
    answered += static_cast<int>(r.latencies.size());
    if (r.latencies.empty()) break;
  }
  std::this_thread::sleep_for(1s);  // the last prefetches settle
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  tavlo::doubles::Options options;
  options.full_size_images = true;
  options.record_limit = 1000;
  tavlo::doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  // The double draws each picture once; that is its cost, not Tavlo's.
  for (const auto& asset : immich.Snapshot().assets) (void)immich.Media(asset.id, "preview");

  std::printf("POST /asset/new, 1920 x 1080 displays, double with 1440-pixel previews on loopback\n\n");
  std::printf("%-9s %-9s %8s %9s %10s %10s %9s %5s\n", "prefetch", "mode", "displays", "slides", "median ms",
              "p99 ms", "slides/s", "fail");
  for (const char* prefetch : {"false", "true"}) {
    std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                       "\"\ntavlo:\n  prefetch: " + prefetch + "\n";
    tavlo::testing::TavloProcess tavlo({.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "error"}}});
    if (!tavlo.Start()) {
      std::fprintf(stderr, "tavlo did not start: %s\n", tavlo.Stderr().c_str());
      return 1;
    }
    int answered = 0;
    for (int displays : {1, 20}) {
      int perDisplay = displays == 1 ? requests : std::max(5, requests / 2);
      for (auto [mode, pause] : {std::pair{"paced", 300ms}, std::pair{"flat out", 0ms}}) {
        std::string tag = std::string(prefetch) + "-" + mode + "-" + std::to_string(displays);
        Run r = drive(tavlo.Port(), displays, perDisplay, pause, tag);
        answered += static_cast<int>(r.latencies.size());
        double rate = pause.count() > 0 ? 0 : static_cast<double>(r.latencies.size()) / r.seconds;
        std::printf("%-9s %-9s %8d %9zu %10.1f %10.1f %9s %5d\n", prefetch, mode, displays, r.latencies.size(),
                    Percentile(r.latencies, 0.5), Percentile(r.latencies, 0.99),
                    rate > 0 ? std::to_string(static_cast<int>(rate + 0.5)).c_str() : "-", r.failures);
      }
    }
    answered = fill(tavlo, answered, 1000, std::string("fill-") + prefetch);
    std::printf("  prefetch %s: resident memory after %d slides: %.1f MB\n\n", prefetch, answered,
                static_cast<double>(residentKB(pidOf(tavlo))) / 1024.0);
    tavlo.Stop();
  }

  // The same with the C library's allocator kept to a few arenas: most of the
  // figure above is memory freed by the workers' threads and kept by their
  // arenas, not memory in use. Runs of 1,000 more show whether it grows.
  std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                     "\"\ntavlo:\n  prefetch: true\n";
  for (const char* arenas : {"2", "4", "8"}) {
    tavlo::testing::TavloProcess tavlo(
        {.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "error"}, {"MALLOC_ARENA_MAX", arenas}}});
    if (!tavlo.Start()) return 1;
    int answered = 0;
    for (int target : {1000, 2000, 3000}) {
      answered = fill(tavlo, answered, target, std::string("arena") + arenas);
      std::printf("  prefetch true, MALLOC_ARENA_MAX=%s: resident memory after %d slides: %.1f MB\n", arenas,
                  answered, static_cast<double>(residentKB(pidOf(tavlo))) / 1024.0);
    }
    tavlo.Stop();
  }
  return 0;
}
