// The photo server's version at start-up, seen from outside: the real binary
// against the Immich double.
#include <gtest/gtest.h>

#include <memory>

#include "double/immich_double.hpp"
#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

// Starts the Immich double with a chosen version, points the real binary at it and checks how
// start-up reacts: a supported version shows in the configuration dump, an older one ends the
// process, and no answer at all is only logged. The double has to run before the server starts,
// because the version is asked for during start-up.
std::unique_ptr<doubles::ImmichDouble> immichAt(const char* version) {
  doubles::Options o;
  o.version = *doubles::ServerVersion::Parse(version);
  auto immich = std::make_unique<doubles::ImmichDouble>(o);
  EXPECT_TRUE(immich->Start());
  return immich;
}

std::string configFor(const doubles::ImmichDouble& immich) {
  return "immich_url: " + immich.BaseURL() + "\nimmich_api_key: " + immich.Key("default") +
         "\ntavlo:\n  password: pw\n";
}

TEST(ImmichVersion, StartUpReportsTheServersVersion) {
  auto immich = immichAt("3.2.1");
  TavloProcess tavlo({.config = configFor(*immich)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  // Start-up asks once, without repeats.
  EXPECT_EQ(immich->Count("getServerVersion"), 1);
  auto dump = tavlo.Client().Get("/config?password=pw");
  ASSERT_TRUE(dump);
  EXPECT_NE(dump->body.find("immich_version: 3.2.1\n"), std::string::npos) << dump->body;
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(ImmichVersion, AServerOlderThan320EndsStartUp) {
  auto immich = immichAt("3.1.9");
  TavloProcess tavlo({.config = configFor(*immich)});
  ASSERT_FALSE(tavlo.Start()) << tavlo.Stderr();
  // The process has ended by itself, so Wait collects its exit code without a Stop.
  EXPECT_EQ(tavlo.Wait(), 1);
  EXPECT_NE(tavlo.Stderr().find("Immich version not supported"), std::string::npos) << tavlo.Stderr();
}

TEST(ImmichVersion, AnUnreachableServerIsToleratedWithoutAVersion) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  EXPECT_NE(tavlo.Stderr().find("Failed to get Immich version. Skipping version check."), std::string::npos)
      << tavlo.Stderr();
  auto dump = tavlo.Client().Get("/config?password=pw");
  ASSERT_TRUE(dump);
  // The newline right after the space makes the match fail if a version is printed.
  EXPECT_NE(dump->body.find("immich_version: \n"), std::string::npos) << dump->body;
  EXPECT_EQ(tavlo.Stop(), 0);
}

}  // namespace
}  // namespace tavlo::testing
