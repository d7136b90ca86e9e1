// The time to build one slide (the pick, the preview, the image work) from the
// Immich double serving full-size 1440-pixel previews on loopback, per layout,
// and where it goes: waiting for the double (the selection's calls and the
// preview download), decoding, the blurred background and the encodings.
//
//   build/bench/slide_build/bench_slide_build [slides per layout]
//
// The split comes from the pipeline's own timing lines (debug_verbose) and a
// decode of the same previews on their own. The preview's line covers its
// download and decode; what no line covers is the pick itself (the searches,
// details and checks the selection asks of the double) and the fit to the
// screen, which is all but nothing for a 1440-pixel preview on a 1920 x 1080 screen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "common/context_copy.hpp"
#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "routes/slide.hpp"
#include "utils/context.hpp"
#include "utils/image.hpp"
#include "utils/log.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavlo;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seconds a timing line reports under the key, summed over the captured lines.
double secondsOf(const std::vector<log::Capture::Entry>& lines, const std::string& key) {
  double total = 0;
  for (const auto& line : lines) {
    std::string value = line.Get(key);
    if (!value.empty()) total += std::atof(value.c_str());
  }
  return total;
}

struct Layout {
  const char* name;
  const char* layout;
  int width, height;
};

struct Split {
  double total = 0, waiting = 0, decoding = 0, blur = 0, encoding = 0, other = 0;
  size_t assets = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int slides = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  log::SetLevel(log::Level::Error);
  doubles::Options options;
  options.full_size_images = true;
  doubles::ImmichDouble immich(options);
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }

  config::Config cfg = config::New();
  cfg.ImmichURL = immich.BaseURL();
  cfg.ImmichAPIKey = immich.Key("default");
  cfg.ImmichUsersAPIKeys = {{"default", cfg.ImmichAPIKey}};
  cfg.Tavlo.DebugVerbose = true;  // the timing lines; the log level keeps them off the screen
  utils::Context ctx;

  // Every preview the double can serve is drawn once before the clock runs, so
  // the figures are Tavlo's and the loopback's, not the double's drawing.
  std::map<std::string, double> decodeMs;
  for (const auto& asset : immich.Snapshot().assets) {
    if (asset.type != "IMAGE") continue;
    auto [bytes, type] = immich.Media(asset.id, "preview");
    auto start = Clock::now();
    auto decoded = utils::BytesToImage(bytes, false);
    if (decoded) decodeMs[asset.id] = ms(Clock::now() - start);
  }

  const std::vector<Layout> layouts{{"single", "single", 1920, 1080},
                                    {"portrait", "portrait", 1920, 1080},
                                    {"landscape", "landscape", 1920, 1080},
                                    {"splitview", "splitview", 1920, 1080},
                                    {"splitview-landscape", "splitview", 1080, 1920},
                                    {"single, fitted", "single", 1920, 1080}};
  std::printf("%d slides per layout, double with 1440-pixel previews on loopback\n\n", slides);
  std::printf("%-22s %9s %7s %10s %10s %8s %8s %8s\n", "layout", "ms/slide", "assets", "wait:pick", "wait:image",
              "decode", "blur", "encode");
  for (const auto& l : layouts) {
    config::Config req = cfg;
    req.Layout = l.layout;
    req.ClientData.Width = l.width;
    req.ClientData.Height = l.height;
    req.OptimizeImages = std::string(l.name).find("fitted") != std::string::npos;
    std::vector<double> totals;
    Split sum;
    for (int i = -2; i < slides; ++i) {  // two slides to warm the caches up
      common::ContextCopy snapshot;
      snapshot.RequestHeader.Set("tavlo-device-id", "bench");
      snapshot.ResponseHeader.Set("X-Request-Id", "bench0000000000000000000000000000");
      snapshot.URL.Path = "/asset/new";
      snapshot.Ctx = ctx;
      log::Capture lines;
      auto start = Clock::now();
      auto view = routes::generateViewData("bench", "bench", false, req, snapshot);
      double total = ms(Clock::now() - start);
      if (!view) {
        std::fprintf(stderr, "%s: %s\n", l.name, view.error().message.c_str());
        return 1;
      }
      if (i < 0) continue;
      auto entries = lines.Entries();
      double got = secondsOf(entries, "Got image in") * 1e3;
      double decode = 0;
      for (const auto& image : view->Assets) decode += decodeMs[image.ImmichAsset.ID];
      double blur = secondsOf(entries, "Blurred image in") * 1e3;
      double encode = (secondsOf(entries, "Converted image in") + secondsOf(entries, "Converted blurred image in")) * 1e3;
      totals.push_back(total);
      sum.total += total;
      sum.decoding += std::min(decode, got);
      sum.waiting += got - std::min(decode, got);
      sum.blur += blur;
      sum.encoding += encode;
      sum.other += total - got - blur - encode;
      sum.assets += view->Assets.size();
    }
    auto share = [&](double part) { return 100.0 * part / sum.total; };
    std::printf("%-22s %9.1f %7.2f %9.0f%% %9.0f%% %7.0f%% %7.0f%% %7.0f%%\n", l.name, median(totals),
                static_cast<double>(sum.assets) / slides, share(sum.other), share(sum.waiting), share(sum.decoding),
                share(sum.blur), share(sum.encoding));
  }
  std::printf("\nwait:pick  the selection's calls to the double (searches, details, checks) and the fit\n"
              "wait:image the preview's download\n"
              "shares of the summed slide times; ms/slide is the median\n");
  immich::WaitForBackgroundTasks();
  return 0;
}
