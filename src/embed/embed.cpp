/*
 * Finds embedded files by walking a table that ends at the entry with a null path; the views
 * returned point at the table's data without copying it.
 */
#include "embed/embed.hpp"

namespace tavlo::embed {

std::optional<std::string_view> File(std::string_view path) {
  for (const detail::Entry* e = detail::kEntries; e->path != nullptr; ++e) {
    if (path == e->path) return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
  }
  return std::nullopt;
}

std::vector<std::string_view> List(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (const detail::Entry* e = detail::kEntries; e->path != nullptr; ++e) {
    std::string_view p(e->path);
    if (p.substr(0, prefix.size()) == prefix) out.push_back(p);
  }
  return out;
}

}  // namespace tavlo::embed
