// The whole image step of one slide (decode, orient, fit to 1920 x 1080, JPEG
// encode, base64, blurred copy, dominant colour) on a 1440 x 1080 and a
// 4000 x 3000 JPEG, against the bare decode and encode of the same file with
// libjpeg-turbo alone and against ImageMagick's convert doing the same steps.
// Prints the medians and their ratios from one run.
//
//   build/bench/slide_image/bench_slide_image [runs]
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
#include <vector>

#include "utils/image.hpp"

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

// A photo-like picture: smooth gradients, shapes with hard edges and grain.
std::string makeJpeg(int w, int h) {
  using vips::VImage;
  VImage xy = VImage::xyz(w, h);
  VImage x = xy.extract_band(0), y = xy.extract_band(1);
  VImage sky = x * (120.0 / w) + 60;
  VImage ground = y * (180.0 / h) + 30;
  VImage disc = (((x - w * 0.6) * (x - w * 0.6) + (y - h * 0.4) * (y - h * 0.4)) < (h * h * 0.04)) * 90;
  VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
  VImage rgb = (sky + disc + grain).bandjoin({ground + grain, (sky + ground) * 0.5 - disc * 0.5 + grain});
  rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t size = 0;
  rgb.write_to_buffer(".jpg", &buf, &size, VImage::option()->set("Q", 90));
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

// Milliseconds of each part of the step, summed over the timed runs.
struct Parts {
  double decode = 0, fit = 0, encode = 0, blur = 0, encode_blur = 0, colour = 0;
  int runs = 0;
};

void tavloStep(const std::string& bytes, Parts* parts = nullptr) {
  using namespace tavlo::utils;
  auto t = Clock::now();
  auto lap = [&](double Parts::*field) {
    auto now = Clock::now();
    if (parts != nullptr) parts->*field += std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
  };
  auto decoded = BytesToImage(bytes, true, 1920, 1080);
  lap(&Parts::decode);
  auto fitted = OptimizeImage(decoded->image, 1920, 1080);
  lap(&Parts::fit);
  auto url = ImageToBase64(*fitted, "image/jpeg");
  lap(&Parts::encode);
  auto blurred = BlurImage(*fitted, 10, true, 1920, 1080);
  lap(&Parts::blur);
  auto blur_url = ImageToBase64(*blurred, "image/jpeg");
  lap(&Parts::encode_blur);
  auto colour = ExtractDominantColor(*fitted);
  lap(&Parts::colour);
  if (parts != nullptr) parts->runs++;
  if (!url || !blur_url || !colour) std::abort();
}

// libjpeg-turbo alone: decode the whole file to RGB and encode it again at quality 95.
void bareDecodeEncode(const std::string& bytes) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr derr{};
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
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
  jpeg_compress_struct c{};
  jpeg_error_mgr cerr{};
  c.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = d.output_width;
  c.image_height = d.output_height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    unsigned char* row = pixels.data() + stride * c.next_scanline;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  free(out);
}

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string convertProgram() {
  // The real ImageMagick binary when it is installed at its usual place.
  return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

// The same steps with ImageMagick: orient and fit, encode, base64, blur and
// darken the fitted copy, encode it, and three colour clusters of a small copy.
std::string magickCommand(const std::string& convert, const fs::path& dir, const fs::path& in, double sigma) {
  std::string d = dir.string();
  return convert + " '" + in.string() + "' -auto-orient -resize '1920x1080>' -quality 95 -write '" + d +
         "/fit.jpg' '(' +clone -blur 0x" + std::to_string(sigma) + " -brightness-contrast -20 -quality 95 -write '" +
         d + "/blur.jpg' +delete ')' -resize 80x -colors 3 -format %c histogram:info:" + d +
         "/colours.txt && base64 -w0 '" + d + "/fit.jpg' > '" + d + "/fit.b64' && base64 -w0 '" + d +
         "/blur.jpg' > '" + d + "/blur.b64'";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  tavlo::utils::InitImages();
  fs::path dir = fs::temp_directory_path() / ("tavlo-bench-slide-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string convert = convertProgram();
  bool have_magick = run(convert + " -version > /dev/null 2>&1") == 0;

  std::printf("slide image step, median of %d runs (ImageMagick: %d), vips concurrency 1\n", runs,
              std::max(1, runs / 3));
  std::printf("bare: libjpeg-turbo decode + encode (quality 95) of the same file; magick: convert with its own\n"
              "threads, magick1: convert on one thread (MAGICK_THREAD_LIMIT=1)\n");
  std::printf("%-11s %-5s %9s %9s %9s %10s %11s %13s %10s\n", "picture", "time", "tavlo ms", "bare ms", "magick ms",
              "magick1 ms", "tavlo/bare", "magick/tavlo", "magick1/t");
  // A server runs for weeks: warm the allocator and caches with a few slides
  // of both sizes first, so that the first size measured is not the one that
  // pays for the heap growing.
  std::vector<std::string> inputs;
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1440, 1080}, {4000, 3000}}) inputs.push_back(makeJpeg(w, h));
  for (int i = 0; i < 3; ++i) {
    for (const auto& in : inputs) {
      tavloStep(in);
      bareDecodeEncode(in);
    }
  }

  bool ok = true;
  std::vector<std::string> step_lines;
  auto fmt = [](int w, int h, const Parts& p) {
    char line[200];
    double n = std::max(p.runs, 1);
    std::snprintf(line, sizeof line, "  %dx%d: %.1f / %.1f / %.1f / %.1f / %.1f / %.1f", w, h, p.decode / n, p.fit / n,
                  p.encode / n, p.blur / n, p.encode_blur / n, p.colour / n);
    return std::string(line);
  };
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string& bytes = inputs[k];
    int w = k == 0 ? 1440 : 4000, h = k == 0 ? 1080 : 3000;
    fs::path in = dir / ("in-" + std::to_string(w) + ".jpg");
    std::ofstream(in, std::ios::binary) << bytes;

    // Alternating runs, so that a busy machine slows both sides alike.
    std::vector<double> tavlo_ms, bare_ms, tavlo_cpu, bare_cpu;
    Parts parts;
    tavloStep(bytes);
    bareDecodeEncode(bytes);
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      double c0 = processCpuMs();
      tavloStep(bytes, &parts);
      tavlo_cpu.push_back(processCpuMs() - c0);
      tavlo_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      start = Clock::now();
      c0 = processCpuMs();
      bareDecodeEncode(bytes);
      bare_cpu.push_back(processCpuMs() - c0);
      bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    Timing tavlo{median(tavlo_ms), median(tavlo_cpu)}, bare{median(bare_ms), median(bare_cpu)};
    step_lines.push_back(fmt(w, h, parts));
    Timing magick, magick1;
    if (have_magick) {
      // The blur of the fitted copy: its diagonal times 10 / 1300.
      auto [fw, fh] = w * 1080 > h * 1920 ? std::pair{1920, h * 1920 / w} : std::pair{w * 1080 / h, 1080};
      double sigma = std::sqrt(double(fw) * fw + double(fh) * fh) * 10 / 1300;
      std::string cmd = magickCommand(convert, dir, in, sigma);
      int magick_runs = std::max(1, runs / 3);
      magick = timeChildRuns(magick_runs, [&] {
        if (run(cmd) != 0) std::fprintf(stderr, "convert failed\n");
      });
      magick1 = timeChildRuns(magick_runs, [&] {
        if (run("MAGICK_THREAD_LIMIT=1 " + cmd) != 0) std::fprintf(stderr, "convert failed\n");
      });
    }
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", w, h);
    auto row = [&](const char* what, double t, double b, double m, double m1) {
      std::printf("%-11s %-5s %9.1f %9.1f %9.1f %10.1f %11.2f %13.1f %10.1f\n", label, what, t, b, m, m1, t / b,
                  have_magick ? m / t : 0.0, have_magick ? m1 / t : 0.0);
    };
    row("wall", tavlo.wall, bare.wall, magick.wall, magick1.wall);
    row("cpu", tavlo.cpu, bare.cpu, magick.cpu, magick1.cpu);
    // Judged on processor time, which a busy machine disturbs least.
    if (tavlo.cpu / bare.cpu > 2.0) ok = false;
    if (have_magick && magick.cpu / tavlo.cpu < 10.0) ok = false;
  }
  if (!have_magick) std::printf("ImageMagick's convert was not found: no comparison with it\n");
  std::printf("tavlo step parts, mean ms: decode (with shrink-on-load) / fit / encode+base64 / blur / "
              "encode blurred+base64 / dominant colour\n");
  for (const auto& line : step_lines) std::printf("%s\n", line.c_str());
  std::printf("targets: tavlo/bare <= 2.00, magick/tavlo >= 10: %s\n", ok ? "met" : "NOT met");
  fs::remove_all(dir);
  return 0;
}
