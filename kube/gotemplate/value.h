#pragma once
// Runtime values of the template engine and Go's fmt formatting of them. Internal.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kube::gotemplate {

// A value as Go's reflection would hold it after decoding JSON into interface{}: a JSON value,
// or no value at all (a missing map key). `boxed` marks values read out of a map or list, whose
// static Go type is interface{}; it only matters for error texts and for nil checks.
struct Value {
  enum class IntType { Int64, Int, Uint8 };

  std::shared_ptr<const nlohmann::json> hold;  // keeps derived values alive
  const nlohmann::json* p = nullptr;           // null: no value
  bool boxed = false;
  IntType int_type = IntType::Int64;

  bool Valid() const { return p != nullptr; }
  bool IsNil() const { return p != nullptr && p->is_null(); }

  static Value Of(nlohmann::json v, IntType t = IntType::Int64) {
    auto h = std::make_shared<const nlohmann::json>(std::move(v));
    Value out;
    out.p = h.get();
    out.hold = std::move(h);
    out.int_type = t;
    return out;
  }
  // An element of this value's JSON (a map entry or list item).
  Value Child(const nlohmann::json& elem) const {
    Value out;
    out.hold = hold;
    out.p = &elem;
    out.boxed = true;
    return out;
  }
  // Go's "lovely" step: an interface{} is replaced by the value inside it; nil becomes no value.
  Value Unboxed() const {
    Value out = *this;
    out.boxed = false;
    if (out.p != nullptr && out.p->is_null()) out.p = nullptr;
    return out;
  }
};

// Go's type name of the value inside (not "interface {}").
std::string GoTypeName(const Value& v);

// fmt.Sprint / fmt.Sprintln / fmt.Sprintf over values (a no-value argument is a nil interface).
std::string Sprint(const std::vector<Value>& args);
std::string Sprintln(const std::vector<Value>& args);
std::string Sprintf(std::string_view format, const std::vector<Value>& args);

}  // namespace kube::gotemplate
