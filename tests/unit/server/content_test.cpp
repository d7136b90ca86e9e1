// File answers with ranges and conditional requests, over a real socket.
#include "server/content.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/server.hpp"
#include "utils/crypto.hpp"

namespace tavlo::server {
namespace {

using namespace std::chrono_literals;

// The alphabet over and over, 100 bytes long: byte 0 is A, byte 98 is U since 98 % 26 is 20.
// Neighbouring bytes differ, so a range that is off by one gives the wrong text.
std::string fileBytes() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}
const std::string kBytes = fileBytes();
// Sat, 02 Mar 2024 10:00:00 GMT
const auto kModified = std::chrono::system_clock::from_time_t(1709373600);

// Serves one temporary file through ServeContent. The client picks the tag by the etag parameter
// of its request, and the date is the constant above, not the one the file has on disk.
class Content : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new name for each test, so that runs at the same time do not share a file.
    path = std::filesystem::temp_directory_path() / ("tavlo-content-" + utils::GenerateUUID());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the server starts.
    std::ofstream(path, std::ios::binary) << kBytes;
    Options o;
    o.host = "127.0.0.1";
    // Port 0 lets the system choose a free one; get() asks the server which it was.
    o.port = 0;
    srv = std::make_unique<Server>(o);
    srv->Get("/file", [this](Request& req, Response& res) {
      // Opened anew for each request, so no read position carries over from one answer to the
      // next.
      auto file = std::make_shared<utils::FileHandle>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ContentInfo info{kBytes.size(), kModified, req.query.Get("etag"), "video/mp4"};
      // Set before ServeContent, so that the tests can see it survive in full, partial and 416
      // answers.
      res.SetHeader("Cache-Control", "private");
      ServeContent(req, res, file, info);
    });
    ASSERT_TRUE(srv->Start());
  }
  void TearDown() override {
    // Stopped before the file goes, so that no request can still open it.
    srv->Shutdown(5s);
    std::filesystem::remove(path);
  }
  httplib::Result get(const httplib::Headers& headers, const std::string& etag = "abc") {
    httplib::Client c("127.0.0.1", srv->Port());
    c.set_read_timeout(10, 0);
    return c.Get("/file?etag=" + etag, headers);
  }
  std::filesystem::path path;
  std::unique_ptr<Server> srv;
};

// The parts of a multipart/byteranges body: each part's Content-Range and bytes.
std::vector<std::pair<std::string, std::string>> parts(const std::string& body, const std::string& boundary) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string delimiter = "--" + boundary;
  size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    size_t line = at + delimiter.size();
    // Two dashes right after the boundary mark the closing delimiter, so there is no further part.
    if (body.compare(line, 2, "--") == 0) break;
    size_t headersEnd = body.find("\r\n\r\n", line);
    std::string head = body.substr(line, headersEnd - line);
    // The line break before a delimiter belongs to the delimiter. Searching for both together
    // keeps it out of the part's bytes.
    size_t next = body.find("\r\n" + delimiter, headersEnd);
    // 15 is the length of "Content-Range: ".
    std::string range = head.substr(head.find("Content-Range: ") + 15);
    range = range.substr(0, range.find("\r\n"));
    out.emplace_back(range, body.substr(headersEnd + 4, next - headersEnd - 4));
    // Steps over that line break, so that at points to the delimiter itself again; npos ends the
    // loop.
    at = next == std::string::npos ? next : next + 2;
  }
  return out;
}

TEST_F(Content, RangesAreAnsweredAsHttpDefinesThem) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    std::string body;  // for single answers
    std::string content_range;
  };
  // An end past the file is cut to 99 and a suffix of 3 means 97-99, but a start at 100 has
  // nothing to give and is a 416 with the bare size. An If-Range that does not match is no error:
  // the range is ignored and the whole file comes. A weak tag does not count as a match there.
  const std::vector<Case> cases = {
      {"whole file", {}, 200, kBytes, ""},
      {"first two bytes", {{"Range", "bytes=0-1"}}, 206, kBytes.substr(0, 2), "bytes 0-1/100"},
      {"open end", {{"Range", "bytes=98-"}}, 206, kBytes.substr(98), "bytes 98-99/100"},
      {"end past the file", {{"Range", "bytes=90-500"}}, 206, kBytes.substr(90), "bytes 90-99/100"},
      {"suffix", {{"Range", "bytes=-3"}}, 206, kBytes.substr(97), "bytes 97-99/100"},
      {"suffix longer than the file", {{"Range", "bytes=-500"}}, 206, kBytes, "bytes 0-99/100"},
      {"start past the end", {{"Range", "bytes=100-"}}, 416, "", "bytes */100"},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, "", "bytes */100"},
      {"If-Range with the current tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 206, kBytes.substr(0, 2),
       "bytes 0-1/100"},
      {"If-Range with the tag unquoted", {{"Range", "bytes=0-1"}, {"If-Range", "abc"}}, 206, kBytes.substr(0, 2),
       "bytes 0-1/100"},
      {"If-Range with a changed tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200, kBytes, ""},
      {"If-Range with a weak tag", {{"Range", "bytes=0-1"}, {"If-Range", "W/\"abc\""}}, 200, kBytes, ""},
      {"If-Range with the modification date", {{"Range", "bytes=0-1"}, {"If-Range", "Sat, 02 Mar 2024 10:00:00 GMT"}},
       206, kBytes.substr(0, 2), "bytes 0-1/100"},
      {"If-Range with an older date", {{"Range", "bytes=0-1"}, {"If-Range", "Sat, 02 Mar 2024 09:00:00 GMT"}}, 200,
       kBytes, ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // For a 416 only the status and the headers matter here; its body and type are left open.
    if (c.status != 416) {
      EXPECT_EQ(r->body, c.body) << c.what;
    }
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.what;
    EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes") << c.what;
    if (c.status != 416) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4") << c.what;
    }
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private") << c.what;
  }
}

TEST_F(Content, SeveralRangesComeAsOneMultipartAnswer) {
  // The spacing after the commas differs on purpose, and the suffix -2 stands for 98-99.
  auto r = get({{"Range", "bytes=0-1, 10-12,-2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  const std::string type = r->get_header_value("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  // With several ranges this header belongs to each part, not to the answer as a whole.
  EXPECT_FALSE(r->has_header("Content-Range"));
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  auto got = parts(r->body, boundary);
  ASSERT_EQ(got.size(), 3u) << r->body;
  EXPECT_EQ(got[0], std::make_pair(std::string("bytes 0-1/100"), kBytes.substr(0, 2)));
  EXPECT_EQ(got[1], std::make_pair(std::string("bytes 10-12/100"), kBytes.substr(10, 3)));
  EXPECT_EQ(got[2], std::make_pair(std::string("bytes 98-99/100"), kBytes.substr(98)));
  EXPECT_NE(r->body.find("Content-Type: video/mp4\r\n"), std::string::npos);
  // The closing delimiter is the boundary plus six characters: two dashes on either side and the
  // line break.
  EXPECT_EQ(r->body.substr(r->body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");

  // One satisfiable range among unsatisfiable ones is a plain partial answer.
  auto one = get({{"Range", "bytes=500-600,0-0"}});
  // 500-600 lies outside the file and is dropped, which leaves 0-0, one byte.
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->body, kBytes.substr(0, 1));
}

TEST_F(Content, TooManyRangesOrMoreBytesThanTheFileGetTheWholeFile) {
  std::string many = "bytes=";
  // The <= makes one range more than allowed: "0-0,1-1," and so on. Each asks for a single byte,
  // so it is their number that counts against them and not their total size.
  for (size_t i = 0; i <= kMaxRanges; ++i) many += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
  auto past = get({{"Range", many}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 200);
  EXPECT_EQ(past->body, kBytes);

  // Cutting at the last comma leaves exactly kMaxRanges ranges, which are still accepted.
  std::string atBound = many.substr(0, many.rfind(','));
  auto within = get({{"Range", atBound}});
  ASSERT_TRUE(within);
  EXPECT_EQ(within->status, 206);

  // Both ranges are valid but ask for 80 bytes each, 160 in all from a file of 100.
  auto overlapping = get({{"Range", "bytes=0-79,20-99"}});
  ASSERT_TRUE(overlapping);
  EXPECT_EQ(overlapping->status, 200);
  EXPECT_EQ(overlapping->body, kBytes);
}

TEST_F(Content, ConditionalRequestsMatchTheTagInEitherFormAndTheDate) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // If-None-Match takes a weak tag as equal, If-Match does not. Dates count to the second:
  // 09:59:59 is already too old for a 304. With both If-None-Match and If-Modified-Since given,
  // the tag alone decides.
  const std::vector<Case> cases = {
      {"If-None-Match quoted", {{"If-None-Match", "\"abc\""}}, 304},
      {"If-None-Match unquoted, as older answers wrote it", {{"If-None-Match", "abc"}}, 304},
      {"If-None-Match weak", {{"If-None-Match", "W/\"abc\""}}, 304},
      {"If-None-Match in a list", {{"If-None-Match", "\"x\", \"abc\""}}, 304},
      {"If-None-Match other", {{"If-None-Match", "\"abcd\""}}, 200},
      {"If-None-Match star", {{"If-None-Match", "*"}}, 304},
      {"If-Modified-Since the date", {{"If-Modified-Since", "Sat, 02 Mar 2024 10:00:00 GMT"}}, 304},
      {"If-Modified-Since before", {{"If-Modified-Since", "Sat, 02 Mar 2024 09:59:59 GMT"}}, 200},
      {"If-Modified-Since in the old form", {{"If-Modified-Since", "Saturday, 02-Mar-24 10:00:00 GMT"}}, 304},
      {"If-Modified-Since asctime", {{"If-Modified-Since", "Sat Mar  2 10:00:00 2024"}}, 304},
      {"If-Modified-Since not a date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"If-None-Match wins over If-Modified-Since",
       {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Sat, 02 Mar 2024 10:00:00 GMT"}}, 200},
      {"If-Match", {{"If-Match", "\"abc\""}}, 200},
      {"If-Match other", {{"If-Match", "\"old\""}}, 412},
      {"If-Match weak", {{"If-Match", "W/\"abc\""}}, 412},
      {"If-Unmodified-Since before", {{"If-Unmodified-Since", "Sat, 02 Mar 2024 09:00:00 GMT"}}, 412},
      {"If-Unmodified-Since after", {{"If-Unmodified-Since", "Sun, 03 Mar 2024 09:00:00 GMT"}}, 200},
  };
  for (const auto& c : cases) {
    auto r = get(c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // Sent in quotes whatever form the request used, and with the 304 and 412 answers as well.
    EXPECT_EQ(r->get_header_value("ETag"), "\"abc\"") << c.what;
    EXPECT_EQ(r->get_header_value("Last-Modified"), "Sat, 02 Mar 2024 10:00:00 GMT") << c.what;
    if (c.status == 304) {
      EXPECT_TRUE(r->body.empty()) << c.what;
    }
  }

  // Without a tag none is sent, and none matches.
  auto bare = get({{"If-None-Match", "\"\""}}, "");
  ASSERT_TRUE(bare);
  // An empty quoted tag must not be taken for a match with a file that has no tag.
  EXPECT_EQ(bare->status, 200);
  EXPECT_FALSE(bare->has_header("ETag"));
}

TEST(HTTPDate, WrittenInTheFixedFormAndReadInAllThree) {
  EXPECT_EQ(FormatHTTPDate(kModified), "Sat, 02 Mar 2024 10:00:00 GMT");
  for (const char* text : {"Sat, 02 Mar 2024 10:00:00 GMT", "Saturday, 02-Mar-24 10:00:00 GMT",
                           "Sat Mar  2 10:00:00 2024"}) {
    EXPECT_EQ(ParseHTTPDate(text), std::optional(kModified)) << text;
  }
  // Each of these breaks one thing: nothing at all, no zone, day 32, an unknown month, hour 25,
  // and a bare count of seconds. All must give an empty result, not a date near the one meant.
  for (const char* text : {"", "Sat, 02 Mar 2024 10:00:00", "Sat, 32 Mar 2024 10:00:00 GMT",
                           "Sat, 02 Foo 2024 10:00:00 GMT", "Sat, 02 Mar 2024 25:00:00 GMT", "1709373600"}) {
    EXPECT_FALSE(ParseHTTPDate(text)) << text;
  }
}

}  // namespace
}  // namespace tavlo::server
