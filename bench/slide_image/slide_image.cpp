// The image step of one slide as the slideshow runs it with optimize_images on
// (decode with shrink-on-load, orient, fit to the screen, JPEG encode and
// base64, the blurred and darkened background with its own encode), for a
// preview that needs no downscale, the two downscale cases (a portrait on a
// 1920 x 1080 screen, a landscape on 1280 x 800) and a 4000 x 3000 original,
// against:
// - bare libjpeg-turbo: the whole file decoded, and a picture of the output's
//   size encoded at quality 95 (like for like: the fit's output is what the
//   page gets);
// - ImageMagick's convert doing the same steps, given the same shrink-on-load
//   (-define jpeg:size), with its own threads and on one thread.
// The pictures are photo-like: gradients, shapes with hard edges, texture and grain.
// Prints the medians and their ratios from one run.
//
//   build/bench/slide_image/bench_slide_image [runs]
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "utils/image.hpp"
#include "utils/memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavlo::utils::Image;
namespace fs = std::filesystem;

// Processor time of this process (all its threads) and of its ended children,
// in milliseconds: steadier than wall time on a busy machine.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double childrenCpuMs() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timing {
  double wall = 0, cpu = 0;  // medians in milliseconds
};

// ImageMagick runs: wall time and the processor time of the child processes.
Timing timeChildRuns(int runs, const std::function<void()>& step) {
  step();  // warm-up
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double c0 = childrenCpuMs();
    step();
    cpu.push_back(childrenCpuMs() - c0);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {median(wall), median(cpu)};
}

// A photo-like picture: smooth gradients, a shape with hard edges, a fine
// texture and grain, which compress as a camera's pictures do (the grain and
// the texture are what make a JPEG costly to decode and encode).
std::string makeJpeg(int w, int h) {
  using vips::VImage;
  VImage xy = VImage::xyz(w, h);
  VImage x = xy.extract_band(0), y = xy.extract_band(1);
  VImage sky = x * (120.0 / w) + 60;
  VImage ground = y * (180.0 / h) + 30;
  VImage disc = (((x - w * 0.6) * (x - w * 0.6) + (y - h * 0.4) * (y - h * 0.4)) < (h * h * 0.04)) * 90;
  VImage texture = ((x * 0.21).sin() * (y * 0.17).cos()) * 18;
  VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
  VImage rgb = (sky + disc + grain + texture)
                   .bandjoin({ground + grain - texture, (sky + ground) * 0.5 - disc * 0.5 + grain + texture * 0.5});
  rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t size = 0;
  rgb.write_to_buffer(".jpg", &buf, &size, VImage::option()->set("Q", 90));
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

struct Case {
  const char* name;
  int w, h;            // the picture
  int screen_w, screen_h;
  int fit_w = 0, fit_h = 0;  // the fitted size, worked out below
  std::string bytes;
};

std::pair<int, int> fitted(int w, int h, int sw, int sh) {
  if (w <= sw && h <= sh) return {w, h};
  if (static_cast<double>(w) / h > static_cast<double>(sw) / sh) {
    return {sw, static_cast<int>(std::lround(static_cast<double>(h) * sw / w))};
  }
  return {static_cast<int>(std::lround(static_cast<double>(w) * sh / h)), sh};
}

// Milliseconds of each part of the step, summed over the timed runs; the
// dominant colour (bubble theme and offline mode only) is timed apart.
struct Parts {
  double decode = 0, fit = 0, encode = 0, blur = 0, encode_blur = 0, colour = 0;
  int runs = 0;
};

void tavloStep(const Case& c, Parts* parts = nullptr) {
  using namespace tavlo::utils;
  auto t = Clock::now();
  auto lap = [&](double Parts::*field) {
    auto now = Clock::now();
    if (parts != nullptr) parts->*field += std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
  };
  auto decoded = BytesToImage(c.bytes, true, c.screen_w, c.screen_h);
  lap(&Parts::decode);
  auto fit = OptimizeImage(decoded->image, c.screen_w, c.screen_h);
  lap(&Parts::fit);
  auto url = ImageToBase64(*fit, "image/jpeg");
  lap(&Parts::encode);
  auto blurred = BlurImage(*fit, 10, true, c.screen_w, c.screen_h);
  lap(&Parts::blur);
  auto blur_url = ImageToBase64(*blurred, "image/jpeg");
  lap(&Parts::encode_blur);
  if (parts != nullptr) {
    auto colour = ExtractDominantColor(*fit);
    lap(&Parts::colour);
    if (!colour) std::abort();
    parts->runs++;
  }
  if (!url || !blur_url || fit->Width() != c.fit_w || fit->Height() != c.fit_h) std::abort();
}

// libjpeg-turbo alone: the whole file decoded to RGB, and a picture of the
// output's size (the top-left of the decoded one) encoded at quality 95.
void bareDecodeEncode(const Case& c) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr derr{};
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(d.output_width) * 3;
  std::vector<unsigned char> pixels(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    unsigned char* row = pixels.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_compress_struct e{};
  jpeg_error_mgr cerr{};
  e.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&e);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&e, &out, &out_size);
  e.image_width = static_cast<JDIMENSION>(c.fit_w);
  e.image_height = static_cast<JDIMENSION>(c.fit_h);
  e.input_components = 3;
  e.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e);
  jpeg_set_quality(&e, 95, TRUE);
  jpeg_start_compress(&e, TRUE);
  while (e.next_scanline < e.image_height) {
    unsigned char* row = pixels.data() + stride * e.next_scanline;
    jpeg_write_scanlines(&e, &row, 1);
  }
  jpeg_finish_compress(&e);
  jpeg_destroy_compress(&e);
  jpeg_destroy_decompress(&d);
  free(out);
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  unsigned long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The slides of a burst as the builders run them: one thread per core, each
// going through the cases, giving back freed memory after each slide when asked.
double burst(const std::vector<Case>& cases, int threads, int per_thread, bool give_back) {
  const double c0 = processCpuMs();
  std::vector<std::thread> builders;
  for (int t = 0; t < threads; ++t) {
    builders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        tavloStep(cases[static_cast<size_t>(t + i) % cases.size()]);
        if (give_back) tavlo::utils::ReturnFreedMemory();
      }
    });
  }
  for (auto& b : builders) b.join();
  return processCpuMs() - c0;
}

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string convertProgram() {
  // The real ImageMagick binary when it is installed at its usual place.
  return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

// The same steps with ImageMagick: shrink-on-load to the fit (jpeg:size),
// orient and fit, encode, base64, blur and darken the fitted copy, encode it.
std::string magickCommand(const std::string& convert, const fs::path& dir, const fs::path& in, const Case& c,
                          double sigma) {
  std::string d = dir.string();
  std::string box = std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h);
  return convert + " -define jpeg:size=" + std::to_string(c.fit_w) + "x" + std::to_string(c.fit_h) + " '" +
         in.string() + "' -auto-orient -resize '" + box + ">' -quality 95 -write '" + d + "/fit.jpg' -blur 0x" +
         std::to_string(sigma) + " -brightness-contrast -20 -quality 95 '" + d + "/blur.jpg' && base64 -w0 '" + d +
         "/fit.jpg' > '" + d + "/fit.b64' && base64 -w0 '" + d + "/blur.jpg' > '" + d + "/blur.b64'";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // As start-up sets it: a few arenas for the image work of many threads.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
  tavlo::utils::InitImages();
  fs::path dir = fs::temp_directory_path() / ("tavlo-bench-slide-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string convert = convertProgram();
  bool have_magick = run(convert + " -version > /dev/null 2>&1") == 0;

  std::vector<Case> cases = {
      {"preview on 1920x1080", 1440, 1080, 1920, 1080, 0, 0, {}},
      {"portrait on 1920x1080", 1080, 1440, 1920, 1080, 0, 0, {}},
      {"preview on 1280x800", 1440, 1080, 1280, 800, 0, 0, {}},
      {"original on 1920x1080", 4000, 3000, 1920, 1080, 0, 0, {}},
  };
  for (auto& c : cases) {
    std::tie(c.fit_w, c.fit_h) = fitted(c.w, c.h, c.screen_w, c.screen_h);
    c.bytes = makeJpeg(c.w, c.h);
  }

  std::printf("slide image step with optimize_images on, median of %d runs (ImageMagick: %d), vips concurrency 1\n",
              runs, std::max(1, runs / 3));
  std::printf("bare: libjpeg-turbo decode of the whole file + encode (quality 95) of the output's size;\n"
              "magick: convert with the same shrink-on-load and its own threads, magick1: on one thread\n");
  std::printf("%-22s %-10s %-5s %9s %9s %9s %10s %11s %13s %10s\n", "case", "output", "time", "tavlo ms", "bare ms",
              "magick ms", "magick1 ms", "tavlo/bare", "magick/tavlo", "magick1/t");
  // A server runs for weeks: warm the allocator and caches with a few slides
  // of every case first, so that the first case measured is not the one that
  // pays for the heap growing.
  for (int i = 0; i < 3; ++i) {
    for (const auto& c : cases) {
      tavloStep(c);
      bareDecodeEncode(c);
    }
  }

  bool ok = true;
  std::vector<std::string> step_lines;
  for (const auto& c : cases) {
    fs::path in = dir / "in.jpg";
    std::ofstream(in, std::ios::binary) << c.bytes;

    // Alternating runs, so that a busy machine slows both sides alike.
    std::vector<double> tavlo_ms, bare_ms, tavlo_cpu, bare_cpu;
    Parts parts;
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      double c0 = processCpuMs();
      tavloStep(c);
      tavlo_cpu.push_back(processCpuMs() - c0);
      tavlo_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      start = Clock::now();
      c0 = processCpuMs();
      bareDecodeEncode(c);
      bare_cpu.push_back(processCpuMs() - c0);
      bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      tavloStep(c, &parts);  // the parts, apart from the timed runs
    }
    Timing tavlo{median(tavlo_ms), median(tavlo_cpu)}, bare{median(bare_ms), median(bare_cpu)};
    char line[200];
    double n = std::max(parts.runs, 1);
    std::snprintf(line, sizeof line, "  %-22s %.1f / %.1f / %.1f / %.1f / %.1f   (colour %.1f)", c.name, parts.decode / n,
                  parts.fit / n, parts.encode / n, parts.blur / n, parts.encode_blur / n, parts.colour / n);
    step_lines.push_back(line);
    Timing magick, magick1;
    if (have_magick) {
      // The blur of the fitted copy: its diagonal times 10 / 1300.
      double sigma = std::sqrt(double(c.fit_w) * c.fit_w + double(c.fit_h) * c.fit_h) * 10 / 1300;
      std::string cmd = magickCommand(convert, dir, in, c, sigma);
      int magick_runs = std::max(1, runs / 3);
      magick = timeChildRuns(magick_runs, [&] {
        if (run(cmd) != 0) std::fprintf(stderr, "convert failed\n");
      });
      magick1 = timeChildRuns(magick_runs, [&] {
        if (run("MAGICK_THREAD_LIMIT=1 " + cmd) != 0) std::fprintf(stderr, "convert failed\n");
      });
    }
    char output[32];
    std::snprintf(output, sizeof output, "%dx%d", c.fit_w, c.fit_h);
    auto row = [&](const char* what, double t, double b, double m, double m1) {
      std::printf("%-22s %-10s %-5s %9.1f %9.1f %9.1f %10.1f %11.2f %13.1f %10.1f\n", c.name, output, what, t, b, m, m1,
                  t / b, have_magick ? m / t : 0.0, have_magick ? m1 / t : 0.0);
    };
    row("wall", tavlo.wall, bare.wall, magick.wall, magick1.wall);
    row("cpu", tavlo.cpu, bare.cpu, magick.cpu, magick1.cpu);
    // Judged on processor time, which a busy machine disturbs least.
    if (tavlo.cpu / bare.cpu > 2.0) ok = false;
    const double faster = c.w >= 4000 ? 5.0 : 10.0;
    if (have_magick && magick.cpu / tavlo.cpu < faster) ok = false;
  }
  if (!have_magick) std::printf("ImageMagick's convert was not found: no comparison with it\n");

  // Memory: what the allocator keeps after a burst of slides, and what giving
  // it back costs.
  const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const int per_thread = 24;
  const double before = residentMB();
  const double kept_cpu = burst(cases, threads, per_thread, false);
  const double kept = residentMB();
  double t0 = processCpuMs();
  malloc_trim(0);
  const double trim_ms = processCpuMs() - t0;
  const double trimmed = residentMB();
  const double given_cpu = burst(cases, threads, per_thread, true);
  const double given = residentMB();
  const auto counts = tavlo::utils::TrimCountsSoFar();
  std::printf("memory: %d slides on %d threads (resident %.0f MB before): %.0f MB resident after, of which one trim\n"
              "  took %.1f ms to return %.0f MB; the same burst giving back freed memory after each slide: %.0f MB\n"
              "  resident after, %zu looks (%.1f ms) and %zu trims (%.1f ms) against %.0f ms of slides (%.0f ms without)\n",
              threads * per_thread, threads, before, kept, trim_ms, kept - trimmed, given, counts.looks, counts.look_ms,
              counts.trims, counts.trim_ms, given_cpu, kept_cpu);
  std::printf("tavlo step parts, mean ms: decode (with shrink-on-load) / fit / encode+base64 / blur / "
              "encode blurred+base64, and the dominant colour apart\n");
  for (const auto& line : step_lines) std::printf("%s\n", line.c_str());
  std::printf("targets: tavlo/bare <= 2.00 in every case, magick/tavlo >= 10 on previews and >= 5 on originals: %s\n",
              ok ? "met" : "NOT met");
  fs::remove_all(dir);
  return 0;
}
