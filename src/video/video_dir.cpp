/*
 * Builds the private video directory in two steps: the fixed parent is made or accepted after
 * checks on what is really there, then mkdtemp makes a uniquely named directory inside it.
 */
#include "video/video_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavlo::video {

std::filesystem::path DefaultParent() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return base / "immich-tavlo";
}

Result<std::filesystem::path> MakePrivateDir(const std::filesystem::path& parent) {
  const std::string where = parent.string();
  std::error_code ec;
  // The error is not read here: if an ancestor is still missing, the mkdir below fails and reports
  // it.
  if (parent.has_parent_path()) std::filesystem::create_directories(parent.parent_path(), ec);
  if (::mkdir(where.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(fmt::format("mkdir {}: {}", where, std::strerror(errno)));
  }
  struct stat st {};
  // lstat rather than stat, which would follow a link and hide it from the next check.
  if (::lstat(where.c_str(), &st) != 0) return Fail(fmt::format("lstat {}: {}", where, std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return Fail(fmt::format("{} is a symbolic link", where));
  if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("{} is not a directory", where));
  if (st.st_uid != ::geteuid()) return Fail(fmt::format("{} belongs to another user", where));
  // Mode 0770 is refused, 01777 passes: under the sticky bit other ordinary users cannot rename
  // entries they do not own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return Fail(fmt::format("{} is writable by others", where));
  }
  std::string name = (parent / "videos-XXXXXX").string();
  // mkdtemp writes the chosen name into this buffer.
  if (::mkdtemp(name.data()) == nullptr) return Fail(fmt::format("mkdtemp {}: {}", name, std::strerror(errno)));
  return std::filesystem::path(name);
}

}  // namespace tavlo::video
