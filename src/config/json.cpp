#include "config/json.hpp"

namespace tavlo::config {
namespace {

// The three characters can only stand inside strings of a JSON text, so the
// finished text is rewritten rather than every string on its way.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string DumpJSON(const nlohmann::ordered_json& j, int indent) {
  return escapeMarkup(j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string DumpJSON(const nlohmann::json& j, int indent) {
  return escapeMarkup(j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tavlo::config
