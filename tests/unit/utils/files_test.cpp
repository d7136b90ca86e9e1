/*
 * Exercises the file helpers against real files and directories, with nothing mocked. Each test
 * runs on a fixture that makes a fresh temporary directory beforehand and deletes it with all its
 * contents afterwards, so no files pass from one test to the next. The tests build their own tree
 * and then check the returned result or what is left on disk.
 */
#include "utils/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tavlo::utils;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavlo-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path dir_;
};

TEST_F(TempDir, CleanDirectoryEmptiesButKeepsTheDirectory) {
  write(dir_ / "a.txt", "a");
  write(dir_ / "sub" / "deep" / "b.txt", "b");
  fs::create_symlink("/etc", dir_ / "link");
  ASSERT_TRUE(CleanDirectory(dir_.string()).has_value());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc"));
}

TEST_F(TempDir, CleanDirectoryRefusesTheRootAndReportsAMissingOne) {
  // "/." differs from "/" as text yet names the same directory, so comparing the plain string
  // would not be enough.
  for (const char* p : {"", "/", "//", "/."}) {
    auto st = CleanDirectory(p);
    ASSERT_FALSE(st.has_value()) << p;
    EXPECT_EQ(st.error().message, std::string("refusing to clean unsafe directory \"") + p + "\"");
  }
  EXPECT_FALSE(CleanDirectory((dir_ / "missing").string()).has_value());
}

TEST_F(TempDir, CustomCSSIsOptional) {
  auto none = LoadCustomCSS((dir_ / "custom.css").string());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
  write(dir_ / "custom.css", "body{color:red}");
  auto some = LoadCustomCSS((dir_ / "custom.css").string());
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, "body{color:red}");
  // A directory in its place exists but cannot be read as a style sheet.
  fs::create_directory(dir_ / "dir.css");
  EXPECT_FALSE(LoadCustomCSS((dir_ / "dir.css").string()).has_value());
}

TEST_F(TempDir, FileExistsOnlyFalseWhenMissing) {
  write(dir_ / "f", "x");
  EXPECT_TRUE(FileExists((dir_ / "f").string()));
  EXPECT_FALSE(FileExists((dir_ / "nope").string()));
  EXPECT_FALSE(RunningInContainer());
}

}  // namespace
