// The harness that runs the real binary: what reaches the process and what a
// test learns from its standard error.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

// Checks the process wrapper itself on three points: its search picks a sanitizer report out of
// standard error text, a variable set in the test's environment reaches the server, and a report
// left in stderr.log fails the test that owned the server. The first check works on fixed strings
// and starts no process; the other two start the real binary.
const std::string kAddressReport =
    "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x55d0 bp 0x7ffd sp 0x7ff0\n"
    "READ of size 4 at 0x602000000010 thread T3\n"
    "    #0 0x55d0 in tavlo::routes::Handle src/routes/asset.cpp:88\n"
    "SUMMARY: AddressSanitizer: heap-use-after-free src/routes/asset.cpp:88 in tavlo::routes::Handle\n";
const std::string kLeakReport =
    "==4242==ERROR: LeakSanitizer: detected memory leaks\n"
    "Direct leak of 64 byte(s) in 1 object(s) allocated from:\n"
    "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).\n";
const std::string kUndefinedReport =
    "src/config/checks.cpp:120:31: runtime error: signed integer overflow: 2147483647 * 1000 cannot be represented "
    "in type 'int'\n"
    "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/config/checks.cpp:120:31\n";
// Near misses: one line says "runtime error" and the other "AddressSanitizer", so a search for
// those words alone would fail the clean case.
const std::string kLog =
    "time=2026-01-01T12:00:00Z level=ERROR msg=\"selecting asset: runtime error from the photo server\"\n"
    "time=2026-01-01T12:00:01Z level=WARN msg=\"AddressSanitizer is not a setting\"\n";

TEST(Harness, FindsEachSanitizersReportInAServersStandardError) {
  struct Case {
    std::string name, text, report;
  } cases[] = {
      {"clean log", kLog, ""},
      {"address", kLog + "=================================================================\n" + kAddressReport,
       kAddressReport},
      {"leak", kLog + kLeakReport, kLeakReport},
      {"undefined", kLog + kUndefinedReport, kUndefinedReport},
      {"undefined, then the log goes on", kUndefinedReport + kLog, kUndefinedReport + kLog},
      {"report on the first line, no newline", "==1==ERROR: AddressSanitizer: SEGV",
       "==1==ERROR: AddressSanitizer: SEGV"},
  };
  // A report runs from its first line to the end of the text: the row of equals signs before the
  // address report is dropped, while log lines after the undefined report stay in it.
  for (const auto& c : cases) EXPECT_EQ(TavloProcess::SanitizerReport(c.text), c.report) << c.name;
}

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer, so the name must outlive this object; a literal does.
  const char* name_;
  // Empty when the variable was not set, which differs from set to nothing: the destructor then
  // removes it.
  std::optional<std::string> old_;
};

TEST(Harness, TheTestsSanitizerSettingsReachTheServer) {
  // Under the sanitizer build the settings are already there; keep them.
  const char* given = std::getenv("UBSAN_OPTIONS");
  const std::string value = given ? given : "print_stacktrace=1";
  ScopedEnv env("UBSAN_OPTIONS", value);
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  std::ifstream in("/proc/" + std::to_string(tavlo.Pid()) + "/environ", std::ios::binary);
  std::stringstream seen;
  seen << in.rdbuf();
  // Entries in environ end with a NUL. The one put in front lets the first entry match too, and
  // those around the pattern demand the whole entry, not part of a longer name or value.
  EXPECT_NE(('\0' + seen.str()).find('\0' + std::string("UBSAN_OPTIONS=") + value + '\0'), std::string::npos);
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

// Nothing in the block runs after the append except the end of the scope, so the expected failure
// has to come from the wrapper's destruction.
TEST(Harness, AServerThatPrintedAReportFailsItsTest) {
  // The report is written into the ended server's standard error, as the
  // sanitizer runtime would have before halting it.
  EXPECT_NONFATAL_FAILURE(
      {
        TavloProcess tavlo;
        if (tavlo.Start()) tavlo.Stop();
        std::ofstream(tavlo.WorkDir() / "stderr.log", std::ios::app) << kUndefinedReport;
      },
      "printed a sanitizer report:\nsrc/config/checks.cpp:120:31: runtime error: signed integer overflow");
}

}  // namespace
}  // namespace tavlo::testing
