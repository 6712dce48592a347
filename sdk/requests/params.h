#pragma once
// Tagged parameter fields of typed requests. C++ has no struct tags, so a typed request
// lists its fields in a small table: the field's name, its "name", "position" and "type"
// tags, and its value in a dynamic form that InitParams walks.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sdk::requests {

struct ParamField;

struct ParamValue {
  // Defined where ParamField is complete: the members below hold ParamField and ParamValue
  // itself, and making, copying or destroying them needs both types whole (clang insists).
  ParamValue();
  ~ParamValue();
  ParamValue(const ParamValue&);
  ParamValue(ParamValue&&) noexcept;
  ParamValue& operator=(const ParamValue&);
  ParamValue& operator=(ParamValue&&) noexcept;

  enum class Kind { Null, Text, Int, List, Struct, Map };
  Kind kind = Kind::Null;
  std::string text;
  std::int64_t integer = 0;
  // List elements.
  std::vector<ParamValue> items;
  // Structure members, each with its tags (a member without a "name" tag is no parameter).
  std::vector<ParamField> fields;
  // Map entries in insertion order.
  std::vector<std::pair<std::string, ParamValue>> entries;

  static ParamValue Null();
  static ParamValue Text(std::string text);
  static ParamValue Int(std::int64_t value);
  static ParamValue List(std::vector<ParamValue> items);
  static ParamValue Struct(std::vector<ParamField> fields);
  static ParamValue Map(std::vector<std::pair<std::string, ParamValue>> entries);

  // The JSON encoding (members of a structure by field name).
  nlohmann::json ToJson() const;
};

struct ParamField {
  std::string field;     // the member's own name (used by "Struct" flattening and JSON)
  std::string name;      // the "name" tag; empty means "not a parameter"
  std::string position;  // "Query", "Path", "Header" or "Body"
  std::string type;      // empty, "Repeated", "Struct", "Map" or "Json"
  ParamValue value;
};

}  // namespace sdk::requests
