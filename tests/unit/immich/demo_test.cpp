// The demonstration login and the call frame in demo mode, against the double.
#include "demo/demo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using doubles::Fault;

// Points the demo login at the double through the environment and starts each test without a
// token.
class Demo : public testing::DoubleTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below already ask the double for its user and
    // address.
    testing::DoubleTest::SetUp();
    const doubles::User user = immich.Snapshot().UserNamed("default");
    setenv("TAVLO_IMMICH_URL", immich.BaseURL().c_str(), 1);
    setenv("TAVLO_DEMO_EMAIL", user.email.c_str(), 1);
    setenv("TAVLO_DEMO_PASSWORD", user.password.c_str(), 1);
    // The token is held outside the fixture, so one left by an earlier test would make the first
    // Login skip its request.
    demo::Reset();
  }
  void TearDown() override {
    unsetenv("TAVLO_IMMICH_URL");
    demo::Reset();
    testing::DoubleTest::TearDown();
  }
  utils::Context ctx;
};

// An unforced Login answers from the held token without a request; a forced one asks the server
// again and replaces it. The login count tells the two apart.
TEST_F(Demo, TheTokenIsKeptUntilALoginIsForced) {
  auto first = demo::Login(ctx, false);
  ASSERT_TRUE(first) << first.error().message;
  auto login = immich.Requests("login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].path, "/api/auth/login");
  EXPECT_EQ(login[0].body.find("{\"email\":"), 0u);  // email, then password
  EXPECT_NE(login[0].body.find("\"password\":"), std::string::npos);

  EXPECT_EQ(*demo::Login(ctx, false), *first);
  EXPECT_EQ(immich.Count("login"), 1);
  auto forced = demo::Login(ctx, true);
  ASSERT_TRUE(forced);
  EXPECT_NE(*forced, *first);
  EXPECT_EQ(demo::Token(), *forced);
  EXPECT_EQ(immich.Count("login"), 2);
}

TEST_F(Demo, AFailedLoginKeepsTheOldToken) {
  auto first = demo::Login(ctx, false);
  ASSERT_TRUE(first);
  immich.Inject("login", Fault::Status(400, "bad"));
  auto failed = demo::Login(ctx, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unexpected status code: 400");
  EXPECT_EQ(demo::Token(), *first);

  // Reset also forgets the held token, which an unforced Login would otherwise return.
  unsetenv("TAVLO_DEMO_PASSWORD");
  demo::Reset();
  EXPECT_FALSE(demo::Login(ctx, false));
}

TEST_F(Demo, TokenChecks) {
  auto token = demo::Login(ctx, false);
  ASSERT_TRUE(token);
  EXPECT_TRUE(demo::ValidateToken(ctx, *token));
  EXPECT_EQ(immich.Requests("validateAccessToken")[0].Header("Authorization"), "Bearer " + *token);

  {
    log::Capture logs;
    // The fault is used up by one call, so it cannot mask the different answer injected below.
    immich.Inject("validateAccessToken", Fault::Status(401).Times(1));
    EXPECT_FALSE(demo::ValidateToken(ctx, *token));
    auto lines = logs.Entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "ValidateToken: token is invalid");
  }
  log::Capture logs;
  // A 200 is not enough: the body must confirm the token too. This refusal is silent, while the
  // 401 above logs one line.
  immich.Inject("validateAccessToken", Fault::Raw(200, R"({"authStatus":false})"));
  EXPECT_FALSE(demo::ValidateToken(ctx, *token));
  EXPECT_TRUE(logs.Entries().empty());
}

// The second AboutInfo goes out with the revoked token and is refused, the token is checked once,
// a new login follows and the call is repeated. That makes two logins and, with the first
// AboutInfo, three getAboutInfo requests.
TEST_F(Demo, DemoModeCallsCarryTheTokenAndLogInAgainWhenItExpired) {
  config::Config cfg = Config();
  cfg.Tavlo.DemoMode = true;
  Asset a = Handle(cfg);
  ASSERT_TRUE(a.AboutInfo());
  auto about = immich.Requests("getAboutInfo");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].Header("Authorization"), "Bearer " + demo::Token());
  EXPECT_FALSE(about[0].HasHeader("x-api-key"));

  // Kept as a copy, because the call below replaces the held token.
  std::string old = demo::Token();
  immich.RevokeTokens();
  ASSERT_TRUE(a.AboutInfo());
  EXPECT_EQ(immich.Count("validateAccessToken"), 1);
  EXPECT_EQ(immich.Count("login"), 2);
  EXPECT_EQ(immich.Count("getAboutInfo"), 3);
  EXPECT_NE(demo::Token(), old);
}

TEST(DemoServer, IsTheConfiguredOneOrThePublicOne) {
  unsetenv("TAVLO_IMMICH_URL");
  EXPECT_EQ(demo::BaseURL(), demo::PublicDemoURL);
  // A variable that is set but empty counts as not set.
  setenv("TAVLO_IMMICH_URL", "", 1);
  EXPECT_EQ(demo::BaseURL(), demo::PublicDemoURL);
  setenv("TAVLO_IMMICH_URL", "http://127.0.0.1:9", 1);
  EXPECT_EQ(demo::BaseURL(), "http://127.0.0.1:9");
  unsetenv("TAVLO_IMMICH_URL");
}

}  // namespace
}  // namespace tavlo::immich
