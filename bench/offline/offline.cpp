// Offline mode of the real binary against the Immich double serving full-size
// 1440-pixel previews on loopback:
//   - the downloader: slides per second while it fills the store, and the
//     bytes one record takes on disk;
//   - POST /asset/offline from a store of 200 records beside POST /asset/new
//     with prefetch in the same process: latency (median, 99th percentile) for
//     1 and 20 displays, paced (300 ms between slides, so prefetches finish as
//     they do between real slides) and flat out.
//
//   build/bench/offline/bench_offline [requests per display] [parallel downloads]    # 40, 1
//
// Each display posts what a page posts (its client size and the history of its
// last answer) with a device id of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "routes/offline_store.hpp"
#include "utils/files.hpp"
#include "integration/library_edits.hpp"
#include "integration/tavlo_process.hpp"
#include "support/slide_answers.hpp"

namespace {

using tavlo::testing::Percentile;
using tavlo::testing::HistoryOf;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t kStoreRecords = 200;

struct Run {
  std::vector<double> latencies;  // milliseconds
  double bytes = 0;               // of the answers, as sent
  double seconds = 0;
  int failures = 0;
};

// The answer's text, inflated when it came compressed.
std::string plain(const httplib::Response& res) {
  if (res.get_header_value("Content-Encoding") != "gzip") return res.body;
  httplib::detail::gzip_decompressor gz;
  std::string out;
  gz.decompress(res.body.data(), res.body.size(), [&](const char* data, size_t n) {
    out.append(data, n);
    return true;
  });
  return out;
}

Run drive(int port, const std::string& path, int displays, int requests, std::chrono::milliseconds pause,
          const std::string& tag) {
  Run run;
  std::mutex mu;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int d = 0; d < displays; ++d) {
    threads.emplace_back([&, d] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(120, 0);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      cli.set_decompress(false);  // the answer's size as sent
      httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", tag + "-" + std::to_string(d)},
                               {"Accept-Encoding", "gzip"}};
      std::vector<std::string> history;
      for (int i = 0; i < requests; ++i) {
        httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}};
        for (const auto& h : history) form.emplace("history", h);
        auto t0 = Clock::now();
        auto res = cli.Post(path, headers, form);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool ok = res && res->status == 200;
        if (ok) {
          const std::string body = plain(*res);
          ok = body.find("frame-error") == std::string::npos && body.find("frame-message") == std::string::npos;
        }
        {
          std::lock_guard lock(mu);
          if (ok) {
            run.latencies.push_back(ms);
            run.bytes += static_cast<double>(res->body.size());
          } else {
            ++run.failures;
          }
        }
        if (ok) history = HistoryOf(plain(*res));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

std::vector<fs::path> records(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (!name.empty() && name[0] != '.' && name[0] != '_' && e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  const int parallel = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  tavlo::doubles::Options options;
  options.full_size_images = true;
  options.record_limit = 1000;
  tavlo::doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  // Enough distinct assets that one run of 200 slides meets few duplicates.
  for (int i = 0; i < 400; ++i) tavlo::testing::CloneAsset(immich, i % 2 ? "landscape" : "portrait");
  // The double draws each picture once; that is its cost, not Tavlo's.
  for (const auto& asset : immich.Snapshot().assets) (void)immich.Media(asset.id, "preview");

  std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                     "\"\ntavlo:\n  prefetch: true\nuse_offline_mode: true\noffline_mode:\n  enabled: true\n"
                     "  number_of_assets: " + std::to_string(kStoreRecords) +
                     "\n  parallel_downloads: " + std::to_string(parallel) +
                     "\n  expiration_hours: 0\n  max_size: \"0\"\n";
  // Info, for the downloader's own lines (how the run ended).
  tavlo::testing::TavloProcess tavlo({.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "info"}}});
  if (!tavlo.Start()) {
    std::fprintf(stderr, "tavlo did not start: %s\n", tavlo.Stderr().c_str());
    return 1;
  }
  const fs::path store = tavlo.WorkDir() / "offline-assets";

  // The downloader, started by the first request of an empty store.
  std::printf("Offline mode, 1920 x 1080 displays, double with 1440-pixel previews on loopback\n\n");
  {
    httplib::Client cli("127.0.0.1", tavlo.Port());
    cli.set_read_timeout(120, 0);
    httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", "filler"}};
    httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}};
    auto t0 = Clock::now();
    auto first = cli.Post("/asset/offline", headers, form);
    if (!first || first->body.find("frame-message") == std::string::npos) {
      std::fprintf(stderr, "the first request did not start a download\n");
      return 1;
    }
    for (;;) {
      auto poll = cli.Post("/asset/downloading");
      if (poll && poll->status == 200 && !poll->body.empty()) break;
      std::this_thread::sleep_for(20ms);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    auto stored = records(store);
    std::vector<double> sizes;
    for (const auto& p : stored) sizes.push_back(static_cast<double>(fs::file_size(p)));
    double total = 0;
    for (double s : sizes) total += s;
    std::printf("downloader: %zu of %zu slides stored in %.1f s, %.1f slides/s (parallel_downloads %d)\n",
                stored.size(), kStoreRecords, seconds, static_cast<double>(stored.size()) / seconds, parallel);
    for (const char* notice : {"Too many duplicate assets", "Too many errors", "Max offline storage size"}) {
      if (tavlo.Stderr().find(notice) != std::string::npos) std::printf("  the run was cut short: %s\n", notice);
    }
    if (!sizes.empty()) {
      std::printf("bytes per record on disk: mean %.0f, median %.0f, largest %.0f\n", total / sizes.size(),
                  Percentile(sizes, 0.5), Percentile(sizes, 1.0));
    }
    // What one read of the store costs inside the server: the file, the frame, the MessagePack.
    std::vector<double> read, inflate, decode;
    for (int round = 0; round < 3; ++round) {
      for (const auto& p : stored) {
        auto t0 = Clock::now();
        auto bytes = tavlo::utils::ReadFile(p.string());
        auto t1 = Clock::now();
        auto content = tavlo::routes::decompressOfflineRecord(bytes.value());
        auto t2 = Clock::now();
        auto view = tavlo::routes::decodeOfflineRecord(content.value());
        auto t3 = Clock::now();
        if (!view) continue;
        read.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        inflate.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        decode.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
      }
    }
    std::printf("one record, median ms: read %.3f, inflate %.3f, decode %.3f\n\n", Percentile(read, 0.5),
                Percentile(inflate, 0.5), Percentile(decode, 0.5));
    // Whatever duplicates cut short is made up with copies under other names,
    // so that every measurement below reads a store of the same size.
    std::mt19937 rng(7);
    for (size_t i = stored.size(); i < kStoreRecords && !stored.empty(); ++i) {
      char name[65];
      for (int j = 0; j < 64; ++j) name[j] = "0123456789abcdef"[rng() % 16];
      name[64] = '\0';
      fs::copy_file(stored[i % stored.size()], store / name);
    }
  }

  std::printf("%-16s %-9s %8s %7s %10s %8s %9s %8s %5s\n", "endpoint", "mode", "displays", "slides", "median ms",
              "p99 ms", "slides/s", "KB sent", "fail");
  struct Figure {
    double median, p99;
  };
  std::vector<std::pair<std::string, Figure>> figures;
  for (int displays : {1, 20}) {
    int perDisplay = displays == 1 ? requests : std::max(5, requests / 2);
    for (auto [mode, pause] : {std::pair{"paced", 300ms}, std::pair{"flat out", 0ms}}) {
      for (const char* path : {"/asset/offline", "/asset/new"}) {
        std::string tag = std::string(path) + "-" + mode + "-" + std::to_string(displays);
        // One slide first per display, so that /asset/new has its prefetch ready.
        if (std::string(path) == "/asset/new") (void)drive(tavlo.Port(), path, displays, 1, 0ms, tag);
        Run r = drive(tavlo.Port(), path, displays, perDisplay, pause, tag);
        double rate = static_cast<double>(r.latencies.size()) / r.seconds;
        Figure f{Percentile(r.latencies, 0.5), Percentile(r.latencies, 0.99)};
        double kb = r.latencies.empty() ? 0 : r.bytes / static_cast<double>(r.latencies.size()) / 1000;
        std::printf("%-16s %-9s %8d %7zu %10.2f %8.2f %9s %8.1f %5d\n", path, mode, displays, r.latencies.size(),
                    f.median, f.p99, pause.count() > 0 ? "-" : std::to_string(static_cast<int>(rate + 0.5)).c_str(),
                    kb, r.failures);
        figures.emplace_back(tag, f);
      }
    }
  }
  std::printf("\nstore / prefetched /asset/new (below 1: the store is quicker)\n");
  for (size_t i = 0; i + 1 < figures.size(); i += 2) {
    const auto& store_f = figures[i].second;
    const auto& new_f = figures[i + 1].second;
    std::string label = figures[i].first.substr(std::string("/asset/offline-").size());
    std::printf("  %-14s median %.2f  p99 %.2f\n", label.c_str(), store_f.median / new_f.median,
                store_f.p99 / new_f.p99);
  }
  tavlo.Stop();
  return 0;
}
