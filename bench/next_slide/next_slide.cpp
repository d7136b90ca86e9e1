// POST /asset/new as browsers send it, against the real binary and the Immich
// double serving full-size photo-like previews on loopback. Each display is a
// thread with a client and a device id of its own that sends what a page
// sends (Chromium's Accept-Encoding, the htmx headers, its client size and
// the history of its last answer, posted back), decodes the answer as a
// browser would (after the clock stops: the latency is the server's and the
// wire's) and keeps its own figures: nothing in the client is shared between
// displays while they run.
//
//   build/bench/next_slide/bench_next_slide [seconds per paced run] [flat,paced,wall,off]    # default 30, all
//
// Runs, with prefetch on unless said otherwise:
// - 20 displays flat out (asking again as soon as an answer is in) until the
//   server has answered 1,000 slides: latency, slides per second, the server's
//   threads at most and its resident memory after those 1,000;
// - 20 displays each asking every 0.5 s (a fresh server) until 1,000 slides:
//   latency of the prefetched answers (every answer after a display's first)
//   and resident memory;
// - 1 and 200 displays flat out: slides per second against the 20;
// - 20 displays every 0.5 s accepting gzip but not zstd (as browsers without
//   zstd do), and accepting neither: what compression adds;
// - 200 displays each asking every 10 s, their starts spread over the 10 s:
//   the slowest answer;
// - 1 and 20 displays flat out with prefetch off, for comparison.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "double/immich_double.hpp"
#include "integration/tavlo_process.hpp"
#include "support/slide_answers.hpp"

namespace {

using tavlo::testing::HistoryOf;
using tavlo::testing::Percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What browsers send: Chromium (zstd), one without zstd, and none.
constexpr const char* kChromium = "gzip, deflate, br, zstd";
constexpr const char* kNoZstd = "gzip, deflate, br";
constexpr const char* kIdentity = "identity";
// An answer decoded past this is broken (slides are a few MB).
constexpr size_t kMaxDecoded = 256u << 20;

// What differs between two answers of the same slide, for the thread target (workers + cores + 16).
constexpr int kHTTPWorkers = 128;

struct Run {
  std::vector<double> latencies;  // milliseconds, every answer
  std::vector<double> later;      // every answer after a display's first
  double seconds = 0;
  int failures = 0;
  long peak_threads = 0;
  double server_cpu_ms = 0;  // the server's processor time during the run
  double bytes = 0;          // decoded answers, summed
};

long statusField(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::string_view(field).size();
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}
// The server's processor time so far (user and system), in milliseconds.
double cpuMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');  // the command name may hold spaces
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMB(int pid) { return static_cast<double>(statusField(pid, "VmRSS:")) / 1024.0; }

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

// The body as the browser reads it; empty when it does not decode.
std::string decoded(const httplib::Response& res) {
  const std::string coding = res.get_header_value("Content-Encoding");
  if (coding.empty()) return res.body;
  std::string out;
  if (coding == "zstd") {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    ZSTD_inBuffer in{res.body.data(), res.body.size(), 0};
    char buf[1 << 16];
    while (in.pos < in.size && out.size() < kMaxDecoded) {
      ZSTD_outBuffer o{buf, sizeof buf, 0};
      if (ZSTD_isError(ZSTD_decompressStream(dctx.get(), &o, &in))) return "";
      out.append(buf, o.pos);
    }
    return out;
  }
  if (coding != "gzip") return "";
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(res.body.data()));
  zs.avail_in = static_cast<uInt>(res.body.size());
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kMaxDecoded) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "";
}

struct Display {
  std::vector<double> latencies;
  double bytes = 0;
  int failures = 0;
};

// displays x slides, each display every `every` (0: flat out), the displays'
// starts spread over one interval. Also stops once `until` slides are in.
Run drive(int port, int pid, int displays, int slides, std::chrono::milliseconds every, const std::string& tag,
          int until = 0, const char* accept = kChromium) {
  Run run;
  std::vector<Display> results(displays);
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      run.peak_threads = std::max(run.peak_threads, statusField(pid, "Threads:"));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> threads;
  const double cpu0 = cpuMs(pid);
  const auto start = Clock::now();
  for (int d = 0; d < displays; ++d) {
    threads.emplace_back([&, d] {
      Display& mine = results[d];
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(120, 0);
      cli.set_keep_alive(true);
      cli.set_decompress(false);  // decoded below, after the clock stops
      cli.set_tcp_nodelay(true);  // as browsers do; Nagle would add 40 ms to every answer
      httplib::Headers headers{{"tavlo-version", TAVLO_VERSION},
                               {"tavlo-device-id", tag + "-" + std::to_string(d)},
                               {"HX-Request", "true"},
                               {"HX-Trigger", "slideshow"},
                               {"HX-Target", "slideshow"}};
      // Without the header the client library would ask for compression on its own.
      headers.emplace("Accept-Encoding", accept);
      std::vector<std::string> history;
      auto next = start + (every * d) / std::max(1, displays);
      for (int i = 0; i < slides && !(until > 0 && answered >= until); ++i) {
        if (every.count() > 0) std::this_thread::sleep_until(next);
        httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}};
        for (const auto& h : history) form.emplace("history", h);
        auto t0 = Clock::now();
        auto res = cli.Post("/asset/new", headers, form);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const std::string body = res ? decoded(*res) : "";
        if (!res || res->status != 200 || body.empty() || body.find("frame-error") != std::string::npos) {
          ++mine.failures;
        } else {
          mine.latencies.push_back(ms);
          mine.bytes += static_cast<double>(body.size());
          history = HistoryOf(body);
          ++answered;
        }
        next += every;
      }
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.server_cpu_ms = cpuMs(pid) - cpu0;
  done = true;
  sampler.join();
  for (const auto& r : results) {
    run.latencies.insert(run.latencies.end(), r.latencies.begin(), r.latencies.end());
    if (r.latencies.size() > 1) run.later.insert(run.later.end(), r.latencies.begin() + 1, r.latencies.end());
    run.failures += r.failures;
    run.bytes += r.bytes;
  }
  return run;
}

void print(const char* prefetch, const char* mode, int displays, const Run& r, bool rate) {
  const double n = static_cast<double>(std::max<size_t>(1, r.latencies.size()));
  std::printf("%-8s %-14s %8d %7zu %9.1f %9.1f %9.1f %9.1f %9s %8ld %5d %8.0f %9.1f\n", prefetch, mode, displays,
              r.latencies.size(), Percentile(r.latencies, 0.5), Percentile(r.latencies, 0.99),
              Percentile(r.later, 0.99), r.latencies.empty() ? 0.0 : *std::max_element(r.latencies.begin(), r.latencies.end()),
              rate ? std::to_string(static_cast<int>(static_cast<double>(r.latencies.size()) / r.seconds + 0.5)).c_str()
                   : "-",
              r.peak_threads, r.failures, r.bytes / n / 1024.0, r.server_cpu_ms / n);
  std::fflush(stdout);
}

std::string configFor(tavlo::doubles::ImmichDouble& immich, bool prefetch) {
  return "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
         "\"\ntavlo:\n  prefetch: " + (prefetch ? "true" : "false") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int paced_seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  // Which groups of runs: flat, paced, wall, off (all when not given).
  const std::string only = argc > 2 ? argv[2] : "flat,paced,wall,off";
  auto want = [&](const char* group) { return only.find(group) != std::string::npos; };
  tavlo::doubles::Options options;
  options.full_size_images = true;
  options.record_limit = 1000;
  // The double serves one connection per thread and keeps an idle one for
  // 5 s; the server may hold one open from each thread that calls it (every
  // HTTP worker reads the user while it renders, every builder fetches), so
  // with its usual 64 the displays would wait for the double's threads, not
  // for the server (200 displays every 10 s: 6 s a slide).
  options.threads = kHTTPWorkers + 2 * static_cast<int>(std::thread::hardware_concurrency()) + 64;
  tavlo::doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  // The double draws each picture once; that is its cost, not Tavlo's.
  for (const auto& asset : immich.Snapshot().assets) (void)immich.Media(asset.id, "preview");
  const int cores = static_cast<int>(std::thread::hardware_concurrency());

  std::printf("POST /asset/new with Chromium's headers (Accept-Encoding: %s) unless said otherwise,\n"
              "1920 x 1080 displays, double with 1440-pixel photo-like previews\n"
              "on loopback; %d cores; thread target: %d HTTP workers + %d cores + 16 = %d\n\n",
              kChromium, cores, kHTTPWorkers, cores, kHTTPWorkers + cores + 16);
  std::printf("%-8s %-14s %8s %7s %9s %9s %9s %9s %9s %8s %5s %8s %9s\n", "prefetch", "mode", "displays", "slides",
              "p50 ms", "p99 ms", "p99 later", "max ms", "slides/s", "threads", "fail", "KB", "cpu/slide");
  auto started = [&](bool prefetch) {
    auto tavlo = std::make_unique<tavlo::testing::TavloProcess>(tavlo::testing::TavloProcess::Options{
        .config = configFor(immich, prefetch), .env = {{"TAVLO_LOG_LEVEL", "error"}}});
    if (!tavlo->Start()) {
      std::fprintf(stderr, "tavlo did not start: %s\n", tavlo->Stderr().c_str());
      std::exit(1);
    }
    return tavlo;
  };
  std::vector<std::string> memory;
  char line[200];

  if (want("flat")) {
    auto tavlo = started(true);
    const int pid = pidOf(*tavlo);
    std::snprintf(line, sizeof line, "just started: %.1f MB", residentMB(pid));
    memory.push_back(line);
    Run twenty = drive(tavlo->Port(), pid, 20, 1000, 0ms, "flat20", 1000);
    print("on", "flat out", 20, twenty, true);
    const double at_end = residentMB(pid);
    std::this_thread::sleep_for(1s);  // the last prefetches settle
    std::snprintf(line, sizeof line, "20 displays flat out, after %zu slides: %.1f MB (%.1f MB as the last came)",
                  twenty.latencies.size(), residentMB(pid), at_end);
    memory.push_back(line);
    print("on", "flat out", 1, drive(tavlo->Port(), pid, 1, 100, 0ms, "flat1"), true);
    Run many = drive(tavlo->Port(), pid, 200, 10, 0ms, "flat200");
    print("on", "flat out", 200, many, true);
    std::this_thread::sleep_for(1s);
    std::snprintf(line, sizeof line, "after 200 displays flat out as well (200 slides wait in the view cache): %.1f MB",
                  residentMB(pid));
    memory.push_back(line);
    tavlo->Stop();
  }
  if (want("paced")) {
    auto tavlo = started(true);
    const int pid = pidOf(*tavlo);
    Run paced = drive(tavlo->Port(), pid, 20, 1000, 500ms, "paced20", 1000);
    print("on", "every 0.5 s", 20, paced, false);
    const double at_end = residentMB(pid);
    std::this_thread::sleep_for(1s);
    std::snprintf(line, sizeof line, "20 displays every 0.5 s, after %zu slides: %.1f MB (%.1f MB as the last came)",
                  paced.latencies.size(), residentMB(pid), at_end);
    memory.push_back(line);
    print("on", "0.5 s, gzip", 20, drive(tavlo->Port(), pid, 20, 2 * paced_seconds, 500ms, "gzip20", 0, kNoZstd),
          false);
    print("on", "0.5 s, plain", 20, drive(tavlo->Port(), pid, 20, 2 * paced_seconds, 500ms, "plain20", 0, kIdentity),
          false);
    tavlo->Stop();
  }
  if (want("wall")) {
    // A fresh server, as when a wall of displays comes on.
    auto tavlo = started(true);
    const int pid = pidOf(*tavlo);
    Run wall = drive(tavlo->Port(), pid, 200, std::max(3, paced_seconds / 10), 10s, "paced200");
    print("on", "every 10 s", 200, wall, false);
    std::snprintf(line, sizeof line, "200 displays every 10 s, after %zu slides: %.1f MB", wall.latencies.size(),
                  residentMB(pid));
    memory.push_back(line);
    tavlo->Stop();
  }
  if (want("off")) {
    auto tavlo = started(false);
    const int pid = pidOf(*tavlo);
    print("off", "flat out", 1, drive(tavlo->Port(), pid, 1, 50, 0ms, "off1"), true);
    print("off", "flat out", 20, drive(tavlo->Port(), pid, 20, 25, 0ms, "off20"), true);
    tavlo->Stop();
  }
  std::printf("\n\"p99 later\": every answer after a display's first (with prefetch on, the prefetched ones).\n");
  std::printf("resident memory of the server:\n");
  for (const auto& m : memory) std::printf("  %s\n", m.c_str());
  return 0;
}
