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

// What a configuration file may expand to. Real files hold a few hundred
// values (a list of 20,000 album ids is about 20,000); aliases copy their
// anchor at every use, so a file of a few lines could otherwise fill memory.
inline constexpr size_t kMaxConfigNodes = 250'000;
// Bytes of keys and values once aliases are expanded: ten times the largest file.
inline constexpr size_t kMaxConfigTextBytes = 40u << 20;
// The settings nest four levels deep; the checks and the schema walk the tree
// recursively, so a deeper file is refused before it can exhaust the stack.
inline constexpr size_t kMaxConfigDepth = 64;

// Parses YAML text into a tree. Duplicate keys, a quoted scalar that is never
// closed, a document that is not a mapping, an alias inside its own anchor, and
// a tree past the bounds above are errors that say what and where.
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
