/*
 * Starts the tavlo binary with fork and execve, watches it through waitpid, and collects its
 * output from files in a private temporary directory. The constructor prepares the directory, port
 * and configuration; Start then builds the environment and launches the child. Running is the one
 * place that reaps the child and fills status_, and Signal, Wait, Stop, Start's polling and the
 * destructor go through it. The destructor reads the standard error log for a sanitizer report
 * before it deletes the directory.
 */
#include "integration/tavlo_process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// create_directory returns false without an error when the directory already exists, so a name
// left over from an earlier process with the same id just moves the loop on to the next number. A
// real error throws, which keeps the loop from spinning.
std::filesystem::path freshDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto dir = base / ("tavlo-it-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
    if (ec) throw std::runtime_error("creating " + dir.string() + ": " + ec.message());
  }
}

// The sanitizers read their settings (halting, suppressions, symbolizer)
// from these; the sanitizer build's runs set them for every process.
constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                               "ASAN_SYMBOLIZER_PATH"};

// Lines that open a report: "==12==ERROR: AddressSanitizer: ...", "==12==ERROR:
// LeakSanitizer: ..." and UndefinedBehaviorSanitizer's "file:line:col: runtime
// error: ...".
constexpr const char* kReportMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "};

// A report is kept whole up to this size in a failure message.
constexpr size_t kReportShown = 16 * 1024;

void printReport(int port, const std::string& report) {
  std::fprintf(stderr, "the server on port %d printed a sanitizer report:\n%s\n", port, report.c_str());
}

std::atomic<TavloProcess::ReportHandler> reportHandler{printReport};

// Folds both endings into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 137.
int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

std::string TavloProcess::MinimalConfig(const std::string& extra, const std::string& immich_url) {
  // Nothing listens on the discard port; start-up tolerates a silent photo server.
  std::string url = immich_url.empty() ? "http://127.0.0.1:9" : immich_url;
  return "immich_url: \"" + url + "\"\nimmich_api_key: \"integration-test-key\"\n" + extra;
}

TavloProcess::TavloProcess() : TavloProcess(Options{}) {}

// dir_ has to be set first, because TempDir() and WriteConfig() build their paths from it.
TavloProcess::TavloProcess(Options options) : options_(std::move(options)) {
  dir_ = freshDir();
  std::filesystem::create_directories(TempDir());
  port_ = options_.port != 0 ? options_.port : UnusedLoopbackPort();
  if (!options_.config.empty()) WriteConfig(options_.config);
}

TavloProcess::~TavloProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(5s);
  }
  // pid_ keeps its value after the child ends, so this holds for any process that was ever forked.
  // The log must be read before remove_all deletes it.
  if (pid_ >= 0) {
    if (auto report = SanitizerReport(Stderr()); !report.empty()) reportHandler.load()(port_, report);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TavloProcess::WriteConfig(const std::string& yaml) {
  auto tmp = dir_ / ".config.yaml.new";
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the rename.
  std::ofstream(tmp, std::ios::binary) << yaml;
  std::filesystem::rename(tmp, dir_ / "config.yaml");
}

bool TavloProcess::Start(bool wait_ready) {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", dir_.string()},
      {"TMPDIR", TempDir().string()},
      {"TAVLO_PORT", std::to_string(port_)},
  };
  for (const char* name : kSanitizerVariables) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Applied last, so a test's value replaces any default above, TAVLO_PORT included.
  for (const auto& [k, v] : options_.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Pointers are taken only once env_text is complete: a later push_back could reallocate it and
  // leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string binary = std::string(TAVLO_BINARY_DIR) + "/tavlo";
  std::vector<std::string> args = {binary};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string dir = dir_.string();
  std::string out = (dir_ / "stdout.log").string();
  std::string err = (dir_ / "stderr.log").string();

  rlim_t limit = options_.descriptor_limit;
  // Only async-signal-safe calls between fork and exec: everything is prepared above.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int in_fd = ::open("/dev/null", O_RDONLY);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exits with 127, the same status as a failed execve below.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The test runner may block signals in its threads; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limit != 0) {
      rlimit lim{limit, limit};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  // Running() reports false while a status is stored, so an earlier run's status must be cleared.
  status_.reset();
  if (!wait_ready) return true;

  auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each try, so a child that exits early ends the wait at once instead of using
    // up ready_timeout.
    if (!Running()) return false;
    auto c = Client();
    c.set_connection_timeout(0, 200000);
    if (auto r = c.Get("/health"); r && r->status == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// waitpid hands out an exit status only once, so it is stored in status_ and later calls return
// early.
bool TavloProcess::Running() {
  if (pid_ < 0 || status_) return false;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(raw);
    return false;
  }
  return r == 0;
}

// An ended child keeps its process id until it is reaped, and Running() does the reaping, so the
// signal cannot reach an unrelated process that took over the id.
void TavloProcess::Signal(int sig) {
  if (Running()) ::kill(pid_, sig);
}

// Polls before looking at the deadline, so a zero timeout still notices a child that has ended. A
// process never started returns nothing at once, which Stop turns into -1.
std::optional<int> TavloProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

int TavloProcess::Stop(std::chrono::milliseconds timeout) {
  Signal(SIGTERM);
  return Wait(timeout).value_or(-1);
}

httplib::Client TavloProcess::Client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(2, 0);
  c.set_read_timeout(30, 0);
  return c;
}

std::string TavloProcess::Stdout() const { return readFile(dir_ / "stdout.log"); }
std::string TavloProcess::Stderr() const { return readFile(dir_ / "stderr.log"); }

void TavloProcess::SetSanitizerReportHandler(ReportHandler handler) { reportHandler = handler; }

// npos is the largest size_t, so std::min keeps the earliest marker found. The cut then moves back
// to the start of its line: in "ok\n==12==ERROR: AddressSanitizer" the marker is at 9, the newline
// at 2, and the report starts at 3.
std::string TavloProcess::SanitizerReport(const std::string& stderr_text) {
  size_t first = std::string::npos;
  for (const char* marker : kReportMarkers) first = std::min(first, stderr_text.find(marker));
  if (first == std::string::npos) return "";
  const size_t line = stderr_text.rfind('\n', first);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  return stderr_text.substr(start, kReportShown);
}

}  // namespace tavlo::testing
