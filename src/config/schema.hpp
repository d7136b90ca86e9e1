#pragma once
// The JSON Schema (draft 7) of the configuration file, derived from the field
// table, and the check of the loaded settings against it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/fields.hpp"

namespace tavlo::config {

// The schema document as text.
const std::string& SchemaText();
// The schema document.
const nlohmann::ordered_json& Schema();

// The schema of one key.
nlohmann::ordered_json FieldSchema(const Field& f);
// True when the key's schema takes a single text.
bool SchemaAcceptsText(const Field& f);

// Every way the settings (as JSON, after the type conversion) break the schema,
// each as "<JSON pointer>: <what is wrong>"; empty when they are valid.
std::vector<std::string> SchemaErrors(const nlohmann::json& settings);

}  // namespace tavlo::config
