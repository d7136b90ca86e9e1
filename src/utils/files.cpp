/*
 * Wraps POSIX file calls and std::filesystem so that the reading and cleaning helpers hand
 * failures back as Error values carrying the operation, the path and the system's reason. Nothing
 * is shared between calls except the descriptor that a FileHandle owns.
 */
#include "utils/files.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef TAVLO_IN_CONTAINER
#define TAVLO_IN_CONTAINER ""
#endif

namespace tavlo::utils {

namespace fs = std::filesystem;

FileHandle::~FileHandle() { (void)Close(); }

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  // Cleared before ::close runs, so that a second Close, or the destructor after it, cannot close
  // a number the system has since given to another file.
  fd_ = -1;
  return ::close(fd) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before it returned data; nothing is lost, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because ::close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> LoadCustomCSS(const std::string& path) {
  if (!FileExists(path)) return std::string();
  return ReadFile(path);
}

Status CleanDirectory(const std::string& path) {
  // "/", "//" and "/." all name the root.
  fs::path normal = fs::path(path).lexically_normal();
  // The normalised form also catches paths such as "/tmp/..", which becomes "/".
  if (path.empty() || normal == "/" || normal.string().find_first_not_of('/') == std::string::npos) {
    return Fail(fmt::format("refusing to clean unsafe directory \"{}\"", path));
  }
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return Fail(fmt::format("open {}: {}", path, ec.message()));
  for (const auto& entry : it) {
    fs::remove_all(entry.path(), ec);
    if (ec) return Fail(fmt::format("remove {}: {}", entry.path().string(), ec.message()));
  }
  return Ok();
}

// The comparison is exact, so "TRUE" or "1" gives false.
bool RunningInContainer() { return std::string_view(TAVLO_IN_CONTAINER) == "true"; }

}  // namespace tavlo::utils
