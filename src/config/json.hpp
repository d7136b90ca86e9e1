#pragma once
// JSON text as Tavlo writes it everywhere (webhook payloads, client data, debug
// text): "<", ">" and "&" escaped as \u003c, \u003e and \u0026, so that the text
// may stand inside an HTML script element, and invalid UTF-8 replaced rather than
// failing the whole document.
#include <string>

#include <nlohmann/json.hpp>

namespace tavlo::config {

std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);
std::string DumpJSON(const nlohmann::json& j, int indent = -1);

}  // namespace tavlo::config
