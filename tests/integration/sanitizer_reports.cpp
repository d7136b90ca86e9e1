// In the integration tests a sanitizer report of a server fails the test that
// started it (the benchmarks that share the harness only print it).
#include <gtest/gtest.h>

#include <string>

#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

void failTheTest(int port, const std::string& report) {
  ADD_FAILURE() << "the server on port " << port << " printed a sanitizer report:\n" << report;
}

const bool kInstalled = (TavloProcess::SetSanitizerReportHandler(failTheTest), true);

}  // namespace
}  // namespace tavlo::testing
