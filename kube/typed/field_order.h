#pragma once
// kubectl turns the workloads it changes into typed Go objects before printing them, so their
// -o json lists each object's fields in the order its Go struct declares them rather than
// sorted. This reorders our (sorted) objects the same way.
//
//   out << PrintOrderedJSON(InTypedOrder(deployment));
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "kube/typed/ordered_json.h"

namespace kube::typed {

// One field of a Go struct: its JSON name, and for a field holding a struct (or a list of
// them) that struct's type name; empty for anything else (scalars, maps, quantities, times).
struct Field {
  constexpr Field(std::string_view name, std::string_view type = {}) : name(name), type(type) {}
  std::string_view name;
  std::string_view type;
};

// The fields of the named API type (as in the Go sources, "PodSpec", "ObjectMeta") in their
// declared order, with inlined structs spliced in; empty for types not known here.
std::span<const Field> FieldsOf(std::string_view type);

// The type of a top-level object of this apiVersion and kind ("apps/v1", "Deployment" gives
// "Deployment"); empty for kinds not known here.
std::string_view RootType(std::string_view api_version, std::string_view kind);

// `value` as the Go type `type` prints it: the known fields in declared order, then any other
// keys sorted; maps and values of unknown types keep sorted keys throughout, as Go prints maps.
Ordered ReorderAs(const nlohmann::json& value, std::string_view type);

// A whole object by its apiVersion and kind; objects of unknown kinds keep sorted keys.
Ordered InTypedOrder(const nlohmann::json& obj);

}  // namespace kube::typed
