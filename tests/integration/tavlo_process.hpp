#pragma once
// Runs the real build/tavlo as a child process for integration tests.
//
// Each process gets a working directory of its own under the system's temp
// directory (holding config.yaml, and tmp/ as its TMPDIR, so its video
// directory is private too), a free loopback port (passed as TAVLO_PORT), and
// an environment made from scratch: PATH, HOME, TMPDIR, TAVLO_PORT, the
// sanitizer options of the test's own environment (ASAN_OPTIONS and its kin)
// and what the test adds. Standard output and standard error go to files in the
// working directory; read them with Stdout() and Stderr() at any time. A
// sanitizer report in the standard error fails the integration test that owns
// the process (checked when the process is destroyed; the sanitizer build
// halts the process at its first report).
//
//   TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n")});
//   ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();     // returns once /health answers 200
//   auto res = tavlo.Client().Get("/config?password=pw");
//   EXPECT_EQ(tavlo.Stop(), 0);                       // SIGTERM, then the exit status
//
// Point the configuration at another loopback server (the Immich double) with
// MinimalConfig's immich_url argument. Start(false) returns at once, for
// processes that are expected to end by themselves (bad configuration, a taken
// port, --healthcheck); then Wait() for the exit status. The destructor kills a
// process that still runs and removes the working directory.
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.hpp"

namespace tavlo::testing {

class TavloProcess {
 public:
  struct Options {
    // Written as config.yaml into the working directory; no file when empty.
    std::string config = MinimalConfig();
    // Added to (or replacing) the process environment.
    std::map<std::string, std::string> env = {};
    std::vector<std::string> args = {};
    // 0: a free loopback port.
    int port = 0;
    // How long Start waits for /health.
    std::chrono::milliseconds ready_timeout{20000};
    // The process's limit on open descriptors (soft and hard); 0: inherited.
    unsigned descriptor_limit = 0;
  };

  // A configuration that loads: a photo-server address (by default one where
  // nothing answers) and a key, followed by the extra YAML.
  static std::string MinimalConfig(const std::string& extra = "", const std::string& immich_url = "");

  TavloProcess();
  explicit TavloProcess(Options options);
  ~TavloProcess();
  TavloProcess(const TavloProcess&) = delete;
  TavloProcess& operator=(const TavloProcess&) = delete;

  // Starts the binary; with wait_ready, true once GET /health answers 200, false
  // when the process ended or the time ran out first.
  bool Start(bool wait_ready = true);
  bool Running();
  // Sends a signal to the process.
  void Signal(int sig);
  // The exit status (128 + n when killed by signal n), or nothing when it still
  // runs at the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGTERM and the exit status (-1 when it did not end within the timeout).
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Replaces config.yaml (for reload tests): written to a temporary file and
  // renamed, so the watcher never reads half a file.
  void WriteConfig(const std::string& yaml);

  int Port() const { return port_; }
  // The process id while it runs.
  pid_t Pid() const { return pid_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& WorkDir() const { return dir_; }
  // TMPDIR of the process.
  std::filesystem::path TempDir() const { return dir_ / "tmp"; }
  httplib::Client Client() const;
  std::string Stdout() const;
  std::string Stderr() const;

  // The first sanitizer report in a process's standard error and what follows
  // it; empty when there is none.
  static std::string SanitizerReport(const std::string& stderr_text);
  // What is done with a report found when a process is destroyed: by default it
  // is printed; the integration tests install a handler that fails the running
  // test (sanitizer_reports.cpp).
  using ReportHandler = void (*)(int port, const std::string& report);
  static void SetSanitizerReportHandler(ReportHandler handler);

 private:
  Options options_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tavlo::testing
