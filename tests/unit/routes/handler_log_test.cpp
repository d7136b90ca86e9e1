/*
 * Runs a request whose URL carries two secrets through InitializeRequestData, logs it with
 * HandlerDebugLine, and searches the values of the captured entry for both secrets. The harmless
 * part of the query must survive, so dropping the whole query would not pass either.
 */
#include <gtest/gtest.h>

#include "routes/request_data.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

// A display opened with ?password= carries the access password in every
// request URL; the handler's debug line must not write it to the log.
TEST(HandlerDebugLine, LogsThePathWithoutTheAccessPassword) {
  config::Config cfg = config::New();
  cfg.ImmichURL = "http://immich.invalid";
  cfg.ImmichAPIKey = "key";
  config::ConfigStore store(cfg);
  server::Request req;
  req.method = "GET";
  req.path = "/";
  req.target = "/?person=p1&password=s3cret-sentinel&authsecret=other-sentinel";
  req.query.Add("person", "p1");
  req.query.Add("password", "s3cret-sentinel");
  req.query.Add("authsecret", "other-sentinel");
  server::Response res;
  res.SetHeader("X-Request-Id", "abcdefghij0123456789ABCDEFGH1234");
  auto rd = InitializeRequestData(req, res, store);
  ASSERT_TRUE(rd && *rd);

  // The level is put back before the assertions below: a failed ASSERT returns from the test at
  // once and would leave Debug set for the tests that follow.
  auto before = log::GetLevel();
  log::SetLevel(log::Level::Debug);
  log::Capture capture;
  HandlerDebugLine(**rd, req, false);
  log::SetLevel(before);

  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  std::string path = entries[0].Get("path");
  EXPECT_NE(path.find("person=p1"), std::string::npos) << path;
  for (const auto& e : entries) {
    for (const auto& kv : e.kv) {
      EXPECT_EQ(kv.value.find("s3cret-sentinel"), std::string::npos) << kv.key;
      EXPECT_EQ(kv.value.find("other-sentinel"), std::string::npos) << kv.key;
    }
  }
}

}  // namespace
}  // namespace tavlo::routes
