// The double as a program, and the launcher that puts it in front of Tavlo
// when there is no configuration.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http.hpp"

namespace tavlo::doubles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDouble = std::string(TAVLO_BINARY_DIR) + "/tavlo-immich-double";

// A child process whose standard output (and error, when asked) is read here.
class Child {
 public:
  // Starts the program with its output going into a pipe. If the pipe cannot be made, no process
  // is started and the members keep their -1.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool with_stderr = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (with_stderr) dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      // putenv keeps the pointer instead of copying the text. That works here because the strings
      // live on in the child's copy of the memory until execvp replaces it. Names not listed in
      // env are inherited from the test.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached when the program could not be run. _exit leaves out the exit handlers and buffered
      // output copied from the test process; 127 is the shell's status for a command not found.
      _exit(127);
    }
    // The parent must give up its own write end, or reading would never report the end of the
    // output after the child has gone.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // Once Wait has collected the status, the system may give the process id to another program,
    // so a signal is sent only while no status is known.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Reads until the output matches the pattern; the groups of the match, or none.
  std::optional<std::vector<std::string>> WaitFor(const std::regex& pattern, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::smatch m;
      // The search runs over all the text gathered so far, so a line that arrives in two pieces
      // still matches, as does one that was read before this call.
      if (std::regex_search(text_, m, pattern)) return std::vector<std::string>(m.begin(), m.end());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // The end of the output stops the wait at once, without sitting out the rest of the time.
      if (left <= 0ms || !ReadSome(left)) return std::nullopt;
    }
  }
  // Waits for the end; the exit status, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // Reading while waiting keeps the pipe from filling up, which would block a talkative child
      // and stop it from ever ending. It also paces the loop at up to 20 ms a turn.
      ReadSome(20ms);
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // The child may have written just before it ended, so what is left in the pipe is read
        // until it is empty or stays quiet for 10 ms.
        while (ReadSome(10ms)) {
        }
        // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
    }
    return -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Output() const { return text_; }

 private:
  // Appends one chunk of at most 4096 bytes. False covers a time-out, an error and the end of the
  // output alike, so callers keep track of time themselves.
  bool ReadSome(std::chrono::milliseconds timeout) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string text_;
};

bool Accepts(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1);
  // An answer with an error status counts as well; what matters is that something responded.
  return static_cast<bool>(c.Get("/api/server/ping"));
}

// Group 1 is the port, and groups 2 to 5 are the keys of default, anna, bob and carl.
const std::regex kReady(R"(Immich double ready url=http://127\.0\.0\.1:(\d+) default=(\S+) anna=(\S+) bob=(\S+) carl=(\S+))");

TEST(Program, ServesUntilTerminatedWithTheKeyAndVersionItIsGiven) {
  if (!fs::exists(kDouble)) GTEST_SKIP() << kDouble << " is not built";
  // Port 0 lets the system choose a free port, so parallel tests do not collide; the real one is
  // read from the ready line.
  Child child({kDouble, "--port", "0", "--api-key", "given-key", "--server-version", "3.2.0-rc.1"});
  auto ready = child.WaitFor(kReady, 30s);
  ASSERT_TRUE(ready) << child.Output();
  int port = std::stoi((*ready)[1]);
  EXPECT_EQ((*ready)[2], "given-key");

  httplib::Client c("127.0.0.1", port);
  auto version = c.Get("/api/server/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(nlohmann::json::parse(version->body),
            (nlohmann::json{{"major", 3}, {"minor", 2}, {"patch", 0}, {"prerelease", 1}}));
  // Group 2 is the key given on the command line and group 3 the one printed for anna; both must
  // log in.
  for (int key : {2, 3}) {
    auto me = c.Get("/api/users/me", {{"x-api-key", (*ready)[key]}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
  }

  child.Signal(SIGTERM);
  // 0 means that the program handled SIGTERM and ended in order; dying from it would give 128 + 15
  // = 143.
  EXPECT_EQ(child.Wait(5s), 0);
  EXPECT_FALSE(Accepts(port));
}

TEST(Program, RefusesArgumentsItDoesNotKnow) {
  if (!fs::exists(kDouble)) GTEST_SKIP() << kDouble << " is not built";
  // The cases are an unknown switch, a version that is not a number, a switch without its value
  // and an empty key. Status 2 also tells a refusal from a failed start, which would be 127.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--server-version", "three"}, {"--port"}, {"--api-key", ""}}) {
    std::vector<std::string> argv{kDouble};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, {}, true);
    EXPECT_EQ(child.Wait(10s), 2) << args[0];
  }
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDouble)) GTEST_SKIP() << kDouble << " is not built";
    // Three directories times four endings make twelve places to look. A configuration in one of
    // them would keep the launcher from falling back to the sample library. Skipping leaves dir_
    // empty, so TearDown has nothing to delete.
    for (const char* dir : {"", "config/", "../../"})
      for (const char* ext : {"yaml", "yml", "json", "toml"})
        if (fs::exists(std::string(TAVLO_SOURCE_DIR) + "/" + dir + "config." + ext))
          GTEST_SKIP() << "the checkout has a configuration file";
    // The process id and the test's name keep tests that run side by side out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("tavlo-run-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A stand-in for Tavlo: it shows what it was given and asks the photo server who it is.
    fake_ = (dir_ / "tavlo").string();
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is made executable and run. It splits host:8080 at the colon and connects through
    // bash's /dev/tcp, ending with 3 if that fails. Asking in HTTP/1.0 has the server close the
    // connection after its answer, which lets cat finish.
    std::ofstream(fake_) << R"(#!/usr/bin/env bash
echo "given url=$TAVLO_IMMICH_URL key=$TAVLO_IMMICH_API_KEY args=$*"
hostport="${TAVLO_IMMICH_URL#http://}"
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}" || exit 3
printf 'GET /api/users/me HTTP/1.0\r\nx-api-key: %s\r\n\r\n' "$TAVLO_IMMICH_API_KEY" >&3
cat <&3
)";
    fs::permissions(fake_, fs::perms::owner_all);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::vector<std::string> Env(const std::string& url) {
    // An empty url still sets the variable, which overrides a value inherited from the developer's
    // shell. The launcher treats it as not configured.
    return {"TAVLO_BIN=" + fake_, "TAVLO_DOUBLE_BIN=" + kDouble, "TAVLO_DOUBLE_ARGS=", "TAVLO_IMMICH_URL=" + url};
  }

  fs::path dir_;
  std::string fake_;
};

TEST_F(Launcher, WithoutAConfigurationStartsTavloAgainstTheSampleLibrary) {
  Child run({std::string(TAVLO_SOURCE_DIR) + "/scripts/run", "--flag"}, Env(""), true);
  ASSERT_EQ(run.Wait(60s), 0) << run.Output();
  const std::string& out = run.Output();
  std::smatch m;
  // The match points into out, which refers to text held by run, so both have to stay alive while
  // m is used. Group 1 is the whole url and group 2 its port.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(INFO No config\.yaml: Tavlo shows the sample library of the Immich test double url=(http://127\.0\.0\.1:(\d+)))")))
      << out;
  EXPECT_NE(out.find("given url=" + m[1].str() + " key=sample-"), std::string::npos) << out;
  EXPECT_NE(out.find("args=--flag"), std::string::npos) << out;
  EXPECT_NE(out.find("e.g. http://localhost:3000/?duration=10"), std::string::npos)
      << "how to change the slide duration: " << out;
  EXPECT_NE(out.find("\"email\":\"admin@tavlo.test\""), std::string::npos) << "Tavlo's key is the main user's: " << out;
  // By now the launcher has ended, so a double that still answered would have been left running.
  EXPECT_FALSE(Accepts(std::stoi(m[2]))) << "the double ends with Tavlo";
}

TEST_F(Launcher, WithAnImmichUrlRunsTavloAlone) {
  ImmichDouble immich;
  ASSERT_TRUE(immich.Start());
  auto env = Env(immich.BaseURL());
  env.push_back("TAVLO_IMMICH_API_KEY=" + immich.Key("default"));
  Child run({std::string(TAVLO_SOURCE_DIR) + "/scripts/run"}, env, true);
  ASSERT_EQ(run.Wait(30s), 0) << run.Output();
  EXPECT_NE(run.Output().find("given url=" + immich.BaseURL() + " key=" + immich.Key("default")), std::string::npos)
      << run.Output();
  EXPECT_EQ(run.Output().find("sample library"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::doubles
