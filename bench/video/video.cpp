// Videos through the real binary and the Immich double on loopback:
//
//   1. the time from the pick of a video to a playable slide (its file
//      answers, and the page's next asset request shows it), for a small
//      video and for a large one;
//   2. Tavlo's resident memory while it downloads the large video (it is
//      streamed to disk, never held whole);
//   3. the large file served by byte ranges to 20 clients at once, beside
//      nginx serving the same file on the same machine in the same run.
//
//   build/bench/video/bench_video [megabytes] [seconds per round] [rounds]   (200, 5, 3)
//
// nginx comes from Debian's package; without it the comparison is skipped
// and the rest still runs. Targets: serving at least 0.6 of nginx's
// throughput; resident memory growing by less than 20 MB during the download.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/library_edits.hpp"
#include "integration/tavlo_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tavlo::testing::TavloProcess;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
int pidOf(TavloProcess& tavlo) {
  std::string marker = tavlo.WorkDir().string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd.string() == marker) return std::atoi(name.c_str());
  }
  return -1;
}

struct Pick {
  double playable = 0;  // seconds from the pick until the file answers
  double shown = 0;     // until an asset request answers the video slide
  long base_kb = 0, peak_kb = 0;
  bool ok = false;
};

// One display asks for a slide of an album holding only the video: the pick
// starts the download; then the file is asked for (two bytes) until it
// answers, and the display asks for slides until one is the video.
Pick pickToPlayable(TavloProcess& tavlo, const std::string& album, const std::string& video, bool sampleMemory) {
  Pick out;
  const int pid = pidOf(tavlo);
  out.base_kb = out.peak_kb = residentKB(pid);
  std::atomic<bool> sampling{sampleMemory};
  std::thread sampler([&] {
    while (sampling) {
      out.peak_kb = std::max(out.peak_kb, residentKB(pid));
      std::this_thread::sleep_for(2ms);
    }
  });
  httplib::Client cli("127.0.0.1", tavlo.Port());
  cli.set_read_timeout(120, 0);
  httplib::Headers headers{{"tavlo-version", TAVLO_VERSION}, {"tavlo-device-id", "bench-" + album.substr(0, 8)}};
  httplib::Params form{{"client_width", "1920"}, {"client_height", "1080"}, {"album", album}};
  const auto start = Clock::now();
  auto first = cli.Post("/asset/new?album=" + album, headers, form);
  const auto deadline = start + 300s;
  while (Clock::now() < deadline) {
    auto r = cli.Get("/video/" + video, {{"Range", "bytes=0-1"}});
    if (r && r->status == 206) {
      out.playable = seconds(Clock::now() - start);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  while (out.playable > 0 && Clock::now() < deadline) {
    auto r = cli.Post("/asset/new?album=" + album, headers, form);
    if (r && r->body.find("/video/" + video) != std::string::npos) {
      out.shown = seconds(Clock::now() - start);
      out.ok = first && first->status == 200;
      break;
    }
  }
  sampling = false;
  sampler.join();
  return out;
}

struct Rate {
  double mb_per_s = 0;
  long failures = 0;
};

// Twenty clients read the file by ranges of 2 MB, each from its own starting
// point round the file, as players fetch a video, until the time is up.
Rate serveByRanges(int port, const std::string& path, size_t size, std::chrono::seconds duration) {
  constexpr int kClients = 20;
  constexpr size_t kChunk = 2u << 20;
  std::atomic<size_t> received{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  const auto end = start + duration;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(60, 0);
      size_t offset = (size / kClients) * c / kChunk * kChunk;
      while (Clock::now() < end) {
        size_t last = std::min(offset + kChunk, size) - 1;
        size_t got = 0;
        auto r = cli.Get(path, {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last)}},
                         [&](const char*, size_t n) {
                           got += n;
                           return true;
                         });
        if (!r || r->status != 206 || got != last - offset + 1) {
          ++failures;
        } else {
          received += got;
        }
        offset = last + 1 >= size ? 0 : last + 1;
      }
    });
  }
  for (auto& t : clients) t.join();
  return {static_cast<double>(received) / (1 << 20) / seconds(Clock::now() - start), failures};
}

std::optional<std::string> nginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Nginx {
  pid_t pid = -1;
  int port = 0;
  fs::path dir;
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// nginx serving the file at /video/<name> with sendfile, as one would set it up.
bool startNginx(Nginx& n, const std::string& binary, const fs::path& file, const std::string& name) {
  n.dir = fs::temp_directory_path() / ("bench-video-nginx-" + std::to_string(::getpid()));
  fs::create_directories(n.dir / "www" / "video");
  fs::create_directories(n.dir / "tmp");
  fs::create_symlink(file, n.dir / "www" / "video" / name);
  n.port = tavlo::testing::UnusedLoopbackPort();
  const std::string d = n.dir.string();
  std::ofstream conf(n.dir / "nginx.conf");
  if (::getuid() == 0) conf << "user root;\n";
  conf << "worker_processes auto;\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d
       << "/error.log warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
       << "  tcp_nopush on;\n  keepalive_requests 100000;\n  default_type video/mp4;\n"
       << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/tmp/scgi;\n  server {\n    listen 127.0.0.1:" << n.port << ";\n    root " << d
       << "/www;\n  }\n}\n";
  conf.close();
  n.pid = ::fork();
  if (n.pid == 0) {
    ::execl(binary.c_str(), binary.c_str(), "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e",
            (d + "/error.log").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    httplib::Client cli("127.0.0.1", n.port);
    auto r = cli.Get("/video/" + name, {{"Range", "bytes=0-0"}});
    if (r && r->status == 206) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<fs::path> downloadedFile(TavloProcess& tavlo, const std::string& id) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(tavlo.TempDir() / "immich-tavlo", ec)) {
    if (e.path().filename().string().rfind(id, 0) == 0 && e.path().extension() != ".part") return e.path();
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Setup {
  tavlo::doubles::ImmichDouble immich;
  std::string video, album;
  std::unique_ptr<TavloProcess> tavlo;
  explicit Setup(tavlo::doubles::Options o) : immich(o) {}
  bool Start() {
    if (!immich.Start()) return false;
    video = tavlo::testing::CloneAsset(immich, "video-5000");
    album = tavlo::testing::AddAlbum(immich, {video});
    (void)immich.Media(video, "video");  // the double draws (and grows) it once: its cost, not Tavlo's
    std::string yaml = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") +
                       "\"\nshow_videos: true\n";
    tavlo = std::make_unique<TavloProcess>(TavloProcess::Options{.config = yaml, .env = {{"TAVLO_LOG_LEVEL", "error"}}});
    return tavlo->Start();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const auto round = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  int verdict = 0;

  Setup small{tavlo::doubles::Options{}};
  if (!small.Start()) {
    std::fprintf(stderr, "the small setup did not start: %s\n", small.tavlo ? small.tavlo->Stderr().c_str() : "");
    return 1;
  }
  Pick quick = pickToPlayable(*small.tavlo, small.album, small.video, false);
  const size_t smallSize = small.immich.Media(small.video, "video").first.size();
  small.tavlo->Stop();

  tavlo::doubles::Options bigOptions;
  bigOptions.video_bytes = megabytes << 20;
  Setup big{bigOptions};
  if (!big.Start()) {
    std::fprintf(stderr, "the large setup did not start: %s\n", big.tavlo ? big.tavlo->Stderr().c_str() : "");
    return 1;
  }
  Pick large = pickToPlayable(*big.tavlo, big.album, big.video, true);

  std::printf("Pick to playable (one display, an album holding one video, loopback):\n");
  std::printf("  %-22s %12s %14s %14s\n", "video", "bytes", "file answers", "slide shown");
  std::printf("  %-22s %12zu %12.3f s %12.3f s%s\n", "seed video (5 s)", smallSize, quick.playable, quick.shown,
              quick.ok ? "" : "  (failed)");
  std::printf("  %-22s %12zu %12.3f s %12.3f s%s\n", (std::to_string(megabytes) + " MB video").c_str(),
              megabytes << 20, large.playable, large.shown, large.ok ? "" : "  (failed)");
  const double growth = static_cast<double>(large.peak_kb - large.base_kb) / 1024.0;
  std::printf("\nResident memory while downloading the %zu MB video: %.1f MB before, %.1f MB at most: +%.1f MB "
              "(target: less than 20 MB)\n",
              megabytes, static_cast<double>(large.base_kb) / 1024.0, static_cast<double>(large.peak_kb) / 1024.0,
              growth);
  if (!quick.ok || !large.ok || growth >= 20) verdict = 1;

  auto file = downloadedFile(*big.tavlo, big.video);
  if (!file) {
    std::fprintf(stderr, "the downloaded file is not in Tavlo's video directory\n");
    return 1;
  }
  const std::string path = "/video/" + big.video;
  std::printf("\nServing the %zu MB file by 2 MB ranges to 20 clients, %d rounds of %lld s, median:\n", megabytes,
              rounds, static_cast<long long>(round.count()));
  auto binary = nginxBinary();
  Nginx nginx;
  if (binary && !startNginx(nginx, *binary, *file, big.video)) {
    std::printf("  nginx did not start (see %s/error.log): comparison skipped\n", nginx.dir.c_str());
    binary.reset();
  }
  std::vector<double> tavloRates, nginxRates;
  long failures = 0;
  for (int i = 0; i < rounds; ++i) {
    Rate t = serveByRanges(big.tavlo->Port(), path, megabytes << 20, round);
    tavloRates.push_back(t.mb_per_s);
    failures += t.failures;
    if (binary) nginxRates.push_back(serveByRanges(nginx.port, path, megabytes << 20, round).mb_per_s);
  }
  const double t = median(tavloRates);
  std::printf("  %-8s %10.0f MB/s%s\n", "tavlo", t, failures ? (" (" + std::to_string(failures) + " failed)").c_str() : "");
  if (binary) {
    const double n = median(nginxRates);
    std::printf("  %-8s %10.0f MB/s\n  ratio    %10.2f (target: at least 0.6)\n", "nginx", n, n > 0 ? t / n : 0);
    if (n <= 0 || t / n < 0.6) verdict = 1;
  } else {
    std::printf("  nginx is not installed (Debian package nginx): comparison skipped\n");
  }
  if (failures) verdict = 1;
  big.tavlo->Stop();
  std::printf("\n%s\n", verdict == 0 ? "targets met" : "targets missed");
  return verdict;
}
