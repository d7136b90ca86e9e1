// Offline mode through the real binary: the store fills itself, slides come
// from it, and they keep coming once the photo server is gone.
#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "double/immich_double.hpp"
#include "integration/page_driver.hpp"
#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real binary with a store of downloaded slides and looks at that store from outside, as
// files on disk. One test lets a download run finish and then stops the photo server while slides
// go on; the other kills the process in the middle of a run and checks that what is left can be
// read. Files count as records by name alone, 64 lowercase hex digits, and their content is
// checked separately by unpacking them. Both tests open the page and ask for a slide before they
// look at the store.
bool isRecordName(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::string> records(const fs::path& dir) {
  std::vector<std::string> out;
  // With the error code, a directory that does not exist yet gives an empty list instead of
  // throwing; the kill test polls from before the first record.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (isRecordName(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  return out;
}

// A record file as a reader finds it: one whole frame holding a slide.
::testing::AssertionResult wholeRecord(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string frame((std::istreambuf_iterator<char>(in)), {});
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Both markers are huge numbers, so they must be ruled out before size is used to allocate the
  // buffer.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
    return ::testing::AssertionFailure() << path << ": no sized frame";
  }
  std::string content(size, '\0');
  size_t n = ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size());
  // A file cut short can still have an intact header that states the size, so only a decompression
  // that fills exactly that many bytes shows the frame is whole.
  if (ZSTD_isError(n) || n != size) return ::testing::AssertionFailure() << path << ": " << ZSTD_getErrorName(n);
  // Strict, so bytes left over after the document are an error; without exceptions, so an error
  // comes back as a discarded value.
  auto doc = nlohmann::json::from_msgpack(content, true, false);
  if (doc.is_discarded() || !doc.contains("Assets") || doc["Assets"].empty()) {
    return ::testing::AssertionFailure() << path << ": no slide inside";
  }
  return ::testing::AssertionSuccess();
}

class Offline : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(immich.Start()); }

  static std::string Config(const doubles::ImmichDouble& server, int assets, int parallel) {
    return "immich_url: \"" + server.BaseURL() + "\"\nimmich_api_key: \"" + server.Key("default") +
           "\"\nuse_offline_mode: true\noffline_mode:\n  enabled: true\n  number_of_assets: " + std::to_string(assets) +
           "\n  parallel_downloads: " + std::to_string(parallel) + "\n  expiration_hours: 1\n";
  }

  // POST /asset/downloading until it answers the idle indicator; whether an
  // empty answer (a run going on) came first.
  static bool pollUntilIdle(const TavloProcess& tavlo, bool& sawRunning) {
    auto cli = tavlo.Client();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto res = cli.Post("/asset/downloading");
      if (!res || res->status != 200) return false;
      if (res->body.empty()) {
        // Only ever set to true, so the caller has to start with false.
        sawRunning = true;
      } else {
        // The idle indicator has an empty class and no hx-trigger. Any other text ends the polling
        // with false at once.
        return res->body.find("id=\"download\" class=\"\"") != std::string::npos &&
               res->body.find("hx-trigger") == std::string::npos;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // A member of the fixture, so it outlives the server that a test body creates.
  doubles::ImmichDouble immich;
};

TEST_F(Offline, SlidesComeFromTheStoreAndKeepComingWithThePhotoServerStopped) {
  // Slow previews keep the run going long enough to be seen.
  immich.Inject("viewAsset", doubles::Fault::Delay(150ms));
  TavloProcess tavlo({.config = Config(immich, 6, 2)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "", 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();

  auto first = page.Next();
  ASSERT_EQ(first.status, 200);
  // Nothing is stored yet: the first answer is a message that also carries the download
  // indicator's request.
  EXPECT_NE(first.body.find("frame frame-message"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("hx-post=\"/asset/downloading\""), std::string::npos);
  bool sawRunning = false;
  ASSERT_TRUE(pollUntilIdle(tavlo, sawRunning)) << tavlo.Stderr();
  EXPECT_TRUE(sawRunning) << "the indicator shows while the run goes";
  const fs::path store = tavlo.WorkDir() / "offline-assets";
  ASSERT_FALSE(records(store).empty()) << tavlo.Stderr();
  EXPECT_TRUE(fs::exists(store / "_expiration"));

  // ASSERT leaves only the lambda, so the calls after a failed one still run; the text tells them
  // apart.
  auto slide = [&](const char* when) {
    auto got = page.Next();
    ASSERT_EQ(got.status, 200) << when;
    ASSERT_EQ(got.assets.size(), 1u) << when << ": " << got.body.substr(0, 400);
    // The picture is embedded in the answer, so showing it needs no further request.
    EXPECT_EQ(got.assets[0].src.rfind("data:image/", 0), 0u) << when;
  };
  // The download run's own calls must be forgotten first, or the count below could not be zero.
  immich.ClearRecord();
  for (int i = 0; i < 3; ++i) slide("with the photo server up");
  EXPECT_EQ(immich.TotalCount(), 0) << "stored slides need no photo server";

  immich.Stop();
  for (int i = 0; i < 5; ++i) slide("with the photo server stopped");
}

TEST_F(Offline, AKilledRunLeavesOnlyWholeRecords) {
  doubles::Options big;
  big.full_size_images = true;  // larger records, so the kill is likely to meet one half-written
  doubles::ImmichDouble large(big);
  ASSERT_TRUE(large.Start());
  TavloProcess tavlo({.config = Config(large, 60, 4)});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "", 1920, 1080);
  ASSERT_TRUE(page.Open()) << page.Why();
  ASSERT_EQ(page.Next().status, 200);

  const fs::path store = tavlo.WorkDir() / "offline-assets";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (records(store).size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Three records out of 60 assets show that writing is under way with much of the run still to
  // come.
  ASSERT_GE(records(store).size(), 3u) << tavlo.Stderr();
  // SIGKILL cannot be caught, so the process gets no chance to tidy up.
  tavlo.Signal(SIGKILL);
  // The process must be gone before the directory is read, so that no file changes during the
  // check.
  ASSERT_TRUE(tavlo.Wait().has_value());

  for (const auto& e : fs::directory_iterator(store)) {
    const std::string name = e.path().filename().string();
    if (isRecordName(name)) {
      EXPECT_TRUE(wholeRecord(e.path()));
    } else {
      // Leftovers of an interrupted write are allowed, but only under the .offline- prefix, where
      // no reader takes them for records.
      EXPECT_TRUE(name == "_expiration" || name.rfind(".offline-", 0) == 0) << name;
    }
  }
}

}  // namespace
}  // namespace tavlo::testing
