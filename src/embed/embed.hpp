#pragma once
// The files compiled into the program: the browser client's tree under
// frontend/public/assets and the translation catalogues under locales.
// Paths are relative to the repository root ("frontend/public/assets/css/tavlo.css").
#include <optional>
#include <string_view>
#include <vector>

namespace tavlo::embed {

namespace detail {
struct Entry {
  const char* path;
  const char* begin;
  const char* end;
};
extern const Entry kEntries[];
}  // namespace detail

// The bytes of one embedded file, or nothing when no file has that path.
std::optional<std::string_view> File(std::string_view path);

// The paths of every embedded file whose path starts with the prefix, sorted.
std::vector<std::string_view> List(std::string_view prefix = "");

}  // namespace tavlo::embed
