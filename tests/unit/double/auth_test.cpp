// Who may call the double: API keys per user, revoked and restricted keys,
// bearer tokens of the demonstration login.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http.hpp"
#include "support/loopback.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using testing::Http;

// Checks which credentials the double accepts and which user it takes the caller to be. A key in
// x-api-key, a bearer token and the immich_access_token cookie are alternative ways in, and a
// refused call answers 401 or 403 with an error document. Tokens come from a login made earlier in
// the same test, so the login has to succeed before the token checks mean anything. The tests talk
// to the fixture's double through an Http client built with a chosen key, except the last, which
// writes its request to a raw socket.
class Auth : public testing::DoubleTest {};

TEST_F(Auth, KeysAndTokensDecideWhoCalls) {
  Http anonymous(immich, "");
  // The address is written with a capital A, and the bearer row below still expects the user anna,
  // so the login must not depend on the case of the address.
  json login = anonymous.Post("/api/auth/login", {{"email", "Anna@tavlo.test"}, {"password", "password-anna"}}).Json();
  // Stops the test here when the login failed; reading a missing accessToken as a string would
  // throw instead of reporting a failed check.
  ASSERT_TRUE(login.contains("accessToken"));
  std::string token = login["accessToken"];

  // An empty user marks a refusal: the loop then checks the error document instead of the user's
  // id.
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    std::string user;  // handle of the user the answer is about
  };
  const std::vector<Case> cases = {
      {"main key", {{"x-api-key", immich.Key("default")}}, 200, "default"},
      {"anna's key", {{"x-api-key", immich.Key("anna")}}, 200, "anna"},
      {"carl's key", {{"x-api-key", immich.Key("carl")}}, 200, "carl"},
      {"revoked key", {{"x-api-key", immich.Key("revoked")}}, 401, ""},
      {"unknown key", {{"x-api-key", "no-such-key"}}, 401, ""},
      {"key without permissions", {{"x-api-key", immich.Key("forbidden")}}, 403, ""},
      {"nothing", {}, 401, ""},
      {"bearer token", {{"Authorization", "Bearer " + token}}, 200, "anna"},
      {"unknown token", {{"Authorization", "Bearer nope"}}, 401, ""},
      {"session cookie", {{"Cookie", "immich_access_token=" + token + "; other=1"}}, 200, "anna"},
  };
  // Every row goes through the same keyless client, so the row's own headers are the only
  // credential sent.
  for (const auto& c : cases) {
    auto answer = anonymous.Get("/api/users/me", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (!c.user.empty()) {
      EXPECT_EQ(answer.Json()["id"], immich.UserId(c.user)) << c.what;
    } else {
      EXPECT_EQ(answer.Json()["statusCode"], c.status) << c.what << ": Immich's error document";
    }
  }
}

TEST_F(Auth, PingVersionAndLoginNeedNoKey) {
  // A revoked key is harder to pass than no key: a route that looked at it would answer 401, as
  // the about route does below.
  Http revoked(immich, immich.Key("revoked"));
  EXPECT_EQ(revoked.Get("/api/server/ping").Json()["res"], "pong");
  EXPECT_EQ(revoked.Get("/api/server/version").status, 200);
  EXPECT_EQ(revoked.Get("/api/server/about").status, 401);
  EXPECT_EQ(revoked.Post("/api/auth/login", {{"email", "bob@tavlo.test"}, {"password", "password-bob"}}).status, 201);
}

TEST_F(Auth, ARestrictedKeyReachesOnlyItsPermissions) {
  // The new key belongs to the default user but lists its permissions one by one, so what it is
  // refused depends on the key and not on the user.
  immich.Mutate([&](Library& lib) {
    ApiKey k;
    k.handle = "reader";
    k.key = "reader-key";
    k.user_id = lib.UserNamed("default").id;
    k.all_permissions = false;
    k.permissions = {"asset.read"};
    lib.keys.push_back(k);
  });
  Http reader(immich, "reader-key");
  EXPECT_EQ(reader.Post("/api/search/random", json::object()).status, 200);
  // The key is known, so the refusal is 403 and names the missing permission; 401 is for callers
  // who are not recognised.
  auto me = reader.Get("/api/users/me");
  EXPECT_EQ(me.status, 403);
  EXPECT_EQ(me.Json()["message"], "Missing required permission: user.read");
}

TEST_F(Auth, LoginTokensValidateUntilRevoked) {
  Http anonymous(immich, "");
  // A well-formed address with a wrong password is 401, while an address that is no address fails
  // validation with 400 before any password matters.
  EXPECT_EQ(anonymous.Post("/api/auth/login", {{"email", "admin@tavlo.test"}, {"password", "wrong"}}).status, 401);
  EXPECT_EQ(anonymous.Post("/api/auth/login", {{"email", "not-an-email"}, {"password", "x"}}).status, 400);

  json login = anonymous.Post("/api/auth/login", {{"email", "admin@tavlo.test"}, {"password", "password-default"}}).Json();
  EXPECT_EQ(login["userId"], immich.UserId("default"));
  EXPECT_EQ(login["isAdmin"], true);
  // The same headers are sent before and after the revocation, so the change from 200 to 401 can
  // come only from RevokeTokens.
  httplib::Headers bearer{{"Authorization", "Bearer " + login["accessToken"].get<std::string>()}};
  auto valid = anonymous.Send("POST", "/api/auth/validateToken", "", bearer);
  EXPECT_EQ(valid.status, 200);
  EXPECT_EQ(valid.Json()["authStatus"], true);

  immich.RevokeTokens();
  EXPECT_EQ(anonymous.Send("POST", "/api/auth/validateToken", "", bearer).status, 401);
  EXPECT_EQ(anonymous.Get("/api/users/me", bearer).status, 401);
}

// curl -X POST sends neither Content-Length nor a body; Immich reads that as
// an empty body, so the double must answer it as any other request.
TEST_F(Auth, APostWithoutContentLengthIsAnsweredAsAnEmptyBody) {
  Http anonymous(immich, "");
  json login = anonymous.Post("/api/auth/login", {{"email", "admin@tavlo.test"}, {"password", "password-default"}}).Json();
  std::string token = login["accessToken"];
  // The request is written by hand on a socket, because an HTTP client library may add a
  // Content-Length of its own.
  int sock = tavlo::testing::ConnectLoopback(immich.Port());
  ASSERT_GE(sock, 0);
  // Connection: close makes the server end the connection after its answer, which is what ends the
  // read loop below.
  std::string request = "POST /api/auth/validateToken HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                        "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  // Reads until recv returns 0 at the end of the connection or a negative value on an error; the
  // answer may arrive in several pieces.
  for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(sock);
  // rfind with position 0 can match only at the very start, so this tests the prefix of the status
  // line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"authStatus\":true"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tavlo::doubles
