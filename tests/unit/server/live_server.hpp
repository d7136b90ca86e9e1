#pragma once
// A server on a free loopback port with the usual steps around its routes,
// for tests that talk to it over real sockets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>

#include "server/middleware.hpp"
#include "server/server.hpp"

namespace tavlo::server {

class Live : public ::testing::Test {
 protected:
  void start(Options o = {}) {
    o.host = "127.0.0.1";
    o.port = 0;
    srv = std::make_unique<Server>(o);
    srv->Use(Recover());
    srv->Use(RequestID());
    srv->Use(Gzip(6, {"/image"}));
    routes(*srv);
    auto st = srv->Start();
    ASSERT_TRUE(st.has_value()) << st.error().message;
  }
  virtual void routes(Server&) {}
  httplib::Client client() {
    httplib::Client c("127.0.0.1", srv->Port());
    c.set_read_timeout(20, 0);
    return c;
  }
  void TearDown() override {
    if (srv) srv->Shutdown(std::chrono::seconds(10));
  }
  std::unique_ptr<Server> srv;
};

}  // namespace tavlo::server
