#pragma once
// The settings as the loader holds them before they are decoded into Config: the
// file's tree with every scalar kept as it was written, and the environment laid
// over it. The schema check and the decoding both read this tree.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/fields.hpp"
#include "utils/error.hpp"

namespace tavlo::config {

struct Node {
  // Plain scalars are unquoted in the file and take their type from how they
  // read; Text scalars (quoted, block or from the environment) are always text.
  enum class Type { Null, Plain, Text, List, Map };
  Type type = Type::Null;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  bool IsScalar() const { return type == Type::Plain || type == Type::Text; }
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);
  // The member, made (as an empty map when needed) when missing.
  Node& Member(std::string_view key);
  static Node MakeText(std::string s) {
    Node n;
    n.type = Type::Text;
    n.text = std::move(s);
    return n;
  }
};

// Parses YAML text into a tree. Duplicate keys, a quoted scalar that is never
// closed and a document that is not a mapping are errors.
Result<Node> ParseYAML(std::string_view text);

// The JSON value of a plain scalar as YAML reads it: null, a boolean, an integer
// (a leading zero is still decimal), a number, or text.
nlohmann::json ResolvePlain(std::string_view text);

// The tree as JSON for the schema check, with every value of a known field
// converted to the field's type where it can be.
nlohmann::json ConvertConfigTypes(const Node& root, const Table& table);

// Decodes the tree into the record by the table's file keys. Errors name the key.
Status Decode(const Node& root, const Table& table, void* record);

}  // namespace tavlo::config
