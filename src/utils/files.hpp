#pragma once
// File-system helpers.
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::utils {

// An open file descriptor, closed when the handle goes; shared (through a
// shared_ptr) by whoever still reads from it, such as an answer being sent.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  // Closes now; false (errno set) when closing reported an error, which for
  // a file just written means its data may not have reached the disk.
  bool Close();

 private:
  int fd_ = -1;
};

// False only when the path does not exist; other failures (permissions) count as existing.
bool FileExists(const std::string& path);

// The bytes of the custom style sheet when it exists, else empty; a read failure is an error.
Result<std::string> LoadCustomCSS(const std::string& path = "./custom.css");

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

// Removes every entry inside the directory and keeps the directory; refuses "" and "/".
Status CleanDirectory(const std::string& path);

// True only in builds made for a container (TAVLO_IN_CONTAINER="true").
bool RunningInContainer();

}  // namespace tavlo::utils
