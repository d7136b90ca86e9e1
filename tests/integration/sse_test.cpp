// GET /sse on the real binary: many streams beside slides, a configuration
// reload that ends the maintenance streams, keep-alives, and what the route
// never does (compress, fall to the named-redirect route).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/page_driver.hpp"
#include "integration/tavlo_process.hpp"
#include "support/raw_connection.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

// The clock box sends the page's query values too; this one shows the date.
std::string openStream(const std::string& stream) {
  std::string query = stream == "clock" ? "show_date=true&stream=clock" : "stream=" + stream;
  return "GET /sse?" + query + " HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n";
}

// Reads the kernel's thread count for the process from /proc, and returns -1 when the file cannot
// be read or has no such line.
long threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:" is 8 characters long and stol skips the white space after it, so "Threads:\t12"
    // gives 12.
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(Sse, FourHundredStreamsLeaveSlidesAndHealthAnsweringAndAddNoThread) {
  doubles::ImmichDouble immich;
  ASSERT_TRUE(immich.Start());
  TavloProcess tavlo({.config = "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" +
                                immich.Key("default") + "\"\ntavlo:\n  maintenance_file: maintenance.txt\n"});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "", 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();
  // Slides are fetched before the count, so threads that start with the first slides are already
  // in it and are not blamed on the streams.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(page.Next().status, 200);
  long before = threadsOf(tavlo.Pid());

  auto opened = std::chrono::steady_clock::now();
  // Holds the connections until the test ends, so all 400 streams are open together while slides
  // and health are asked for.
  std::vector<RawConnection> streams;
  for (int i = 0; i < 400; ++i) {
    streams.emplace_back(tavlo.Port());
    // Even indexes are clock streams and odd ones maintenance streams, 200 of each; the loops
    // below rely on this.
    streams.back().Send(openStream(i % 2 == 0 ? "clock" : "maintenance"));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    std::string first = i % 2 == 0 ? "event: clock\ndata: " : "event: maintenance\ndata: <span";
    ASSERT_NE(streams[i].ReadUntil(first).find(first), std::string::npos) << i << ": " << streams[i].Received();
  }
  // A thread of another task (a prefetch, the slide builders' memory trim) may
  // come or go meanwhile; a thread per stream would add 400.
  constexpr long kOtherTasks = 16;
  EXPECT_LE(threadsOf(tavlo.Pid()), before + kOtherTasks) << "the streams are served by the threads there were";
  for (int i = 0; i < 3; ++i) {
    auto slide = page.Next();
    EXPECT_EQ(slide.status, 200);
    EXPECT_EQ(slide.assets.size(), 1u);
    auto health = tavlo.Client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "OK");
  }

  // A quiet stream says it is alive every 20 seconds.
  std::this_thread::sleep_until(opened + 21s);
  // Starting at 1 in steps of 40 keeps the index odd: 1, 41 and so on to 361, ten maintenance
  // streams. Those have nothing to report meanwhile, whereas a clock stream may have sent events
  // of its own.
  for (size_t i = 1; i < streams.size(); i += 40) {
    EXPECT_NE(streams[i].ReadUntil(": keepalive\n\n", 2s).find(": keepalive\n\n"), std::string::npos) << i;
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Sse, AReloadEndsTheMaintenanceStreamsWhichThenFollowTheNewSetting) {
  // An empty name leaves the setting out altogether, which is not the same as setting it to an
  // empty value.
  auto config = [](const std::string& file) {
    std::string yaml = "tavlo:\n  watch_config: true\n";
    if (!file.empty()) yaml += "  maintenance_file: " + file + "\n";
    return TavloProcess::MinimalConfig(yaml);
  };
  TavloProcess tavlo({.config = config("first.txt")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  // Written before the configuration names it, so the text is there when the reload takes effect.
  std::ofstream(tavlo.WorkDir() / "second.txt") << "Back at noon";

  RawConnection open(tavlo.Port());
  open.Send(openStream("maintenance"));
  ASSERT_NE(open.ReadUntil("offline-custom-message\">").find("offline-custom-message\">"), std::string::npos)
      << open.Received();

  tavlo.WriteConfig(config("second.txt"));
  // The configuration is looked at every 5 seconds.
  EXPECT_TRUE(open.ClosedWithin(20s)) << "the stream of the replaced state ended";
  // A chunked body ends with a chunk of size zero, these 5 characters. Their presence shows that
  // the response was completed and not just cut off.
  EXPECT_EQ(open.Received().substr(open.Received().size() - 5), "0\r\n\r\n") << open.Received();
  RawConnection again(tavlo.Port());
  again.Send(openStream("maintenance"));
  const std::string active = "<span class=\"offline-custom-message active\">Back at noon</span>";
  EXPECT_NE(again.ReadUntil(active).find(active), std::string::npos) << again.Received();

  // Without a maintenance file, a maintenance stream ends right after its headers.
  tavlo.WriteConfig(config(""));
  // This is the stream opened after the first reload, so a second reload has to end it in the same
  // way.
  EXPECT_TRUE(again.ClosedWithin(20s));
  RawConnection none(tavlo.Port());
  none.Send(openStream("maintenance"));
  // The zero chunk directly after a line end is an empty body: the headers are complete and no
  // event came between. The checks below confirm the 200 and the absence of events.
  EXPECT_NE(none.ReadUntil("\r\n0\r\n\r\n").find("\r\n0\r\n\r\n"), std::string::npos) << none.Received();
  EXPECT_EQ(none.Received().rfind("HTTP/1.1 200", 0), 0u) << none.Received();
  EXPECT_EQ(none.Received().find("event:"), std::string::npos) << none.Received();
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Sse, StreamsAreNeverCompressedAndTheRouteIsNotANamedRedirect) {
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  maintenance_file: maintenance.txt\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  for (const char* stream : {"clock", "maintenance"}) {
    RawConnection c(tavlo.Port());
    std::string request = openStream(stream);
    // The request ends with two line ends. Inserting before the last 2 characters puts the new
    // header after the existing ones and ahead of the blank line that closes them.
    request.insert(request.size() - 2, "Accept-Encoding: gzip, zstd, br\r\n");
    c.Send(request);
    const std::string& got = c.ReadUntil("data: ");
    // Only the headers are searched for an encoding, so nothing in the event text can affect the
    // check.
    std::string head = got.substr(0, got.find("\r\n\r\n"));
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
    EXPECT_NE(got.find(std::string("event: ") + stream + "\n"), std::string::npos) << got;
  }
  auto weather = tavlo.Client().Get("/sse?stream=weather");
  ASSERT_TRUE(weather);
  // An unknown stream name must be refused by the route itself with an empty 400; passed on as a
  // named redirect, it would be answered differently.
  EXPECT_EQ(weather->status, 400);
  EXPECT_TRUE(weather->body.empty());
  EXPECT_EQ(tavlo.Stop(), 0);
}

}  // namespace
}  // namespace tavlo::testing
