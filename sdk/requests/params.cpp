/*
 * Turns a request's tagged fields into flat key and value pairs in its query, headers, form or
 * path. InitParams starts flatRepeatedList, which passes each named field to flatField; that
 * chooses the key layout from the field's type and comes back to flatRepeatedList for nested
 * structures, with a longer prefix. Every pair ends in addParam, which picks the destination from
 * the position. The first error is passed straight up and stops the walk, while pairs added before
 * it stay in the request.
 */
#include "sdk/requests/params.h"

#include <fmt/format.h>

#include "sdk/errors/client_error.h"
#include "sdk/requests/dresk_request.h"

namespace sdk::requests {

ParamValue::ParamValue() = default;
ParamValue::~ParamValue() = default;
ParamValue::ParamValue(const ParamValue&) = default;
ParamValue::ParamValue(ParamValue&&) noexcept = default;
ParamValue& ParamValue::operator=(const ParamValue&) = default;
ParamValue& ParamValue::operator=(ParamValue&&) noexcept = default;

ParamValue ParamValue::Null() { return {}; }

// This and the factories below fill just the member that belongs to the kind. The flatteners rely
// on it: a "Repeated" field whose value is not a list has no items and so adds nothing.
ParamValue ParamValue::Text(std::string text) {
  ParamValue v;
  v.kind = Kind::Text;
  v.text = std::move(text);
  return v;
}

ParamValue ParamValue::Int(std::int64_t value) {
  ParamValue v;
  v.kind = Kind::Int;
  v.integer = value;
  return v;
}

ParamValue ParamValue::List(std::vector<ParamValue> items) {
  ParamValue v;
  v.kind = Kind::List;
  v.items = std::move(items);
  return v;
}

ParamValue ParamValue::Struct(std::vector<ParamField> fields) {
  ParamValue v;
  v.kind = Kind::Struct;
  v.fields = std::move(fields);
  return v;
}

ParamValue ParamValue::Map(std::vector<std::pair<std::string, ParamValue>> entries) {
  ParamValue v;
  v.kind = Kind::Map;
  v.entries = std::move(entries);
  return v;
}

// Converts recursively. Structures are keyed by `field`, not by the `name` used for request
// parameters, and a repeated map key keeps its last value.
nlohmann::json ParamValue::ToJson() const {
  switch (kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Text:
      return text;
    case Kind::Int:
      return integer;
    case Kind::List: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : items) out.push_back(item.ToJson());
      return out;
    }
    case Kind::Struct: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& f : fields) out[f.field] = f.value.ToJson();
      return out;
    }
    case Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, value] : entries) out[key] = value.ToJson();
      return out;
    }
  }
  return nullptr;
}

namespace {

using errors::Status;

// The plain text of a scalar value; structures, lists and maps have none.
std::string ScalarText(const ParamValue& v) {
  if (v.kind == ParamValue::Kind::Text) return v.text;
  if (v.kind == ParamValue::Kind::Int) return std::to_string(v.integer);
  return std::string();
}

Status addParam(DreskRequest& request, const std::string& position, const std::string& key,
                const std::string& value) {
  // Empty values are left out before the position is looked at, so an unset field with an unknown
  // position is no error. An integer 0 has the text "0" and is sent.
  if (value.empty()) return {};
  if (position == "Query") {
    request.addQueryParam(key, value);
  } else if (position == "Header") {
    request.addHeaderParam(key, value);
  } else if (position == "Body") {
    request.addFormParam(key, value);
  } else if (position == "Path") {
    request.addPathParam(key, value);
  } else {
    return errors::Fail(errors::NewClientError(
        errors::kUnsupportedParamPositionErrorCode,
        fmt::format("Specified param position ({}) is not supported, please upgrade sdk and retry",
                    position)));
  }
  return {};
}

// Declared ahead because the helpers below and this function call each other.
Status flatRepeatedList(DreskRequest& request, const std::vector<ParamField>& fields,
                        const std::string& prefix, const std::string& inherited);

// Puts one element of a list or member under `key`: texts directly, structures flattened.
Status putElement(DreskRequest& request, const ParamValue& value, const std::string& key,
                  const std::string& position) {
  if (value.kind == ParamValue::Kind::Struct)
    return flatRepeatedList(request, value.fields, key + ".", position);
  // A list or map as an element has no scalar text, so addParam leaves it out.
  return addParam(request, position, key, ScalarText(value));
}

// The value held by a map entry (handleParam).
Status handleParam(DreskRequest& request, const ParamValue& value, const std::string& key,
                   const std::string& position) {
  switch (value.kind) {
    case ParamValue::Kind::List:
      for (std::size_t j = 0; j < value.items.size(); ++j) {
        // Skipped items still use up their number: "a", 7, "b" under key K give K.1=a and K.3=b.
        if (value.items[j].kind != ParamValue::Kind::Text) continue;
        if (auto s =
                addParam(request, position, fmt::format("{}.{}", key, j + 1), value.items[j].text);
            !s)
          return s;
      }
      return {};
    case ParamValue::Kind::Text:
    case ParamValue::Kind::Int:
      return addParam(request, position, key, ScalarText(value));
    case ParamValue::Kind::Struct:
      return flatRepeatedList(request, value.fields, key + ".", position);
    default:
      return {};
  }
}

Status flatField(DreskRequest& request, const ParamField& f, const std::string& prefix,
                 const std::string& position) {
  const std::string key = prefix + f.name;
  const ParamValue& value = f.value;
  if (f.type.empty()) {
    if (value.kind == ParamValue::Kind::Map) {
      // Invalid UTF-8 is replaced, where dump would by default throw. An empty map encodes as "{}"
      // and is therefore sent.
      std::string encoded =
          value.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return addParam(request, position, key, encoded == "null" ? std::string() : encoded);
    }
    return addParam(request, position, key, ScalarText(value));
  }
  if (f.type == "Repeated") {
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      // Numbers start at 1: the first structure in "Tag", with a field named "Key", becomes
      // "Tag.1.Key".
      if (auto s = putElement(request, value.items[i], fmt::format("{}.{}", key, i + 1), position);
          !s)
        return s;
    }
    return {};
  }
  if (f.type == "Struct") {
    for (const ParamField& member : value.fields) {
      // Direct members are keyed by `field`; structures nested deeper go through flatRepeatedList,
      // which uses `name`.
      std::string base = key + "." + member.field;
      const ParamValue& m = member.value;
      if (m.kind == ParamValue::Kind::List) {
        for (std::size_t j = 0; j < m.items.size(); ++j) {
          if (auto s = putElement(request, m.items[j], fmt::format("{}.{}", base, j + 1), position);
              !s)
            return s;
        }
      } else if (m.kind == ParamValue::Kind::Struct) {
        if (auto s = flatRepeatedList(request, m.fields, base + ".", position); !s) return s;
      } else if (m.kind == ParamValue::Kind::Text) {
        if (auto s = addParam(request, position, base, m.text); !s) return s;
      }
    }
    return {};
  }
  if (f.type == "Map") {
    for (const auto& [entryKey, entryValue] : value.entries) {
      // The key's length in bytes goes before it, so a key containing dots stays unambiguous:
      // "a.b" in "Tags" becomes "Tags.#3#a.b".
      std::string mapKey = fmt::format("{}.#{}#{}", key, entryKey.size(), entryKey);
      if (auto s = handleParam(request, entryValue, mapKey, position); !s) return s;
    }
    return {};
  }
  if (f.type == "Json") {
    // The whole value becomes one parameter in JSON form, so a text a is sent with its quotes, as
    // "a".
    return addParam(request, position, key,
                    value.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return {};
}

Status flatRepeatedList(DreskRequest& request, const std::vector<ParamField>& fields,
                        const std::string& prefix, const std::string& inherited) {
  for (const ParamField& f : fields) {
    if (f.name.empty()) continue;
    // A nested field takes the position of its outermost parent; its own counts only when nothing
    // is inherited, as at the top level.
    const std::string& position = inherited.empty() ? f.position : inherited;
    if (auto s = flatField(request, f, prefix, position); !s) return s;
  }
  return {};
}

}  // namespace

errors::Status InitParams(DreskRequest& request) {
  // The empty prefix and position make each top-level field use its bare name and own position. A
  // request without tagged fields succeeds unchanged.
  return flatRepeatedList(request, request.ParamFields(), "", "");
}

}  // namespace sdk::requests
