/*
 * LoadText writes a text into a TempDir and runs New and Load on it, while ScopedEnv keeps
 * variables of the surrounding shell from overriding what the file says. Both classes act in their
 * constructors and destructors, so a test declares them before it loads. The environment belongs
 * to the whole process, so these tests must not run on parallel threads.
 */
#pragma once
// A temporary directory for configuration files and a clean environment for
// one test, both restored when the test ends.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "config/config.hpp"

extern char** environ;

namespace tavlo::config::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The process id and a random number keep test runs going on at the same time out of each
    // other's directory.
    path_ = std::filesystem::temp_directory_path() / ("tavlo-config-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away, which could block the removal. The error_code forms
    // keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    auto p = path_ / name;
    // Lets the name contain a subdirectory, as in "config/config.yml".
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Removes every TAVLO_ variable and CREDENTIALS_DIRECTORY for the test and puts
// them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      std::string k = kv.substr(0, eq);
      if (k.rfind("TAVLO_", 0) == 0 || k == "CREDENTIALS_DIRECTORY") saved_[k] = kv.substr(eq + 1);
    }
    // Done in a second loop because unsetenv changes the array that the first one is walking.
    for (const auto& [k, v] : saved_) ::unsetenv(k.c_str());
  }
  ~ScopedEnv() {
    // Test values go first, so a variable that also existed before ends with its saved value.
    for (const auto& k : touched_) ::unsetenv(k.c_str());
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  void Set(const std::string& k, const std::string& v) {
    touched_.push_back(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
  std::vector<std::string> touched_;
};

inline const char* kMinimal = "immich_url: http://immich.local:2283\nimmich_api_key: key-1\n";

// Loads the text as ./config.yaml of a fresh directory.
inline Result<Config> LoadText(const std::string& yaml, const TempDir& dir) {
  dir.Write("config.yaml", yaml);
  Config c = New();
  if (auto st = c.Load(dir.path()); !st) return tl::unexpected(st.error());
  return c;
}

}  // namespace tavlo::config::testing
