#include "kube/rest/secret_mask.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "kube/codec/json.h"

namespace kube::rest {
namespace {

constexpr std::string_view kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";

// Core-group paths that address secrets: /api/v1/secrets, /api/v1/namespaces/NS/secrets[/NAME].
bool AddressesSecrets(std::string_view path) {
  if (!path.starts_with("/api/")) return false;
  std::vector<std::string_view> segments;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // api, v1, then either the resource or namespaces/NS/resource.
  if (segments.size() >= 3 && segments[2] == "secrets") return true;
  return segments.size() >= 5 && segments[2] == "namespaces" && segments[4] == "secrets";
}

// Masks each value of a map member (data, stringData); returns whether anything changed.
bool MaskValues(nlohmann::json& object, const char* member) {
  auto it = object.find(member);
  if (it == object.end()) return false;
  if (!it->is_object()) {
    if (it->is_null()) return false;
    *it = std::string(kMaskedValue);
    return true;
  }
  bool changed = false;
  for (auto& value : *it) {
    if (value.is_null()) continue;
    value = std::string(kMaskedValue);
    changed = true;
  }
  return changed;
}

bool MaskSecretMembers(nlohmann::json& object) {
  bool data = MaskValues(object, "data");
  bool string_data = MaskValues(object, "stringData");
  return data || string_data;
}

// The items of a SecretList carry no kind of their own.
bool MaskListItems(nlohmann::json& list) {
  auto items = list.find("items");
  if (items == list.end() || !items->is_array()) return false;
  bool changed = false;
  for (auto& item : *items) {
    if (item.is_object()) changed = MaskSecretMembers(item) || changed;
  }
  return changed;
}

// A JSON patch to a Secret: operations on data or stringData carry values.
bool MaskPatchOperations(nlohmann::json& patch) {
  bool changed = false;
  for (auto& op : patch) {
    if (!op.is_object()) continue;
    auto path = op.find("path");
    auto value = op.find("value");
    if (path == op.end() || !path->is_string() || value == op.end()) continue;
    const auto& text = path->get_ref<const std::string&>();
    if (!text.starts_with("/data") && !text.starts_with("/stringData")) continue;
    if (value->is_object()) {
      for (auto& v : *value) v = std::string(kMaskedValue);
    } else {
      *value = std::string(kMaskedValue);
    }
    changed = true;
  }
  return changed;
}

bool MaskTree(nlohmann::json& root);

// Compact JSON as the log shows it; the mask is not HTML-escaped, and broken UTF-8 is
// replaced rather than refused.
std::string Compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The last-applied annotation holds the object as it was applied, as JSON text.
bool MaskAnnotation(nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  auto inner = codec::ParseJSON(text);
  if (!inner || !MaskTree(*inner)) return false;
  value = Compact(*inner) + (text.ends_with('\n') ? "\n" : "");
  return true;
}

// Walks the document with an explicit stack (documents may nest deeply) and masks every
// object whose kind is Secret.
bool MaskTree(nlohmann::json& root) {
  bool changed = false;
  std::vector<nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_array()) {
      for (auto& item : *node) pending.push_back(&item);
      continue;
    }
    if (!node->is_object()) continue;
    if (auto kind = node->find("kind"); kind != node->end() && *kind == "Secret") {
      changed = MaskSecretMembers(*node) || changed;
    } else if (kind != node->end() && *kind == "SecretList") {
      changed = MaskListItems(*node) || changed;
    }
    for (auto& [key, value] : node->items()) {
      if (key == kLastApplied) {
        changed = MaskAnnotation(value) || changed;
      } else if (value.is_structured()) {
        pending.push_back(&value);
      }
    }
  }
  return changed;
}

}  // namespace

std::string MaskSecretValues(std::string_view body, std::string_view path) {
  const bool secrets = AddressesSecrets(path);
  if (!secrets && body.find("Secret") == std::string_view::npos) return std::string(body);
  auto documents = codec::ParseJSONStream(body);
  if (!documents || documents->empty()) {
    return secrets && !body.empty() ? std::string(kMaskedValue) : std::string(body);
  }
  bool changed = false;
  for (auto& document : *documents) {
    if (secrets && document.is_object()) {
      changed = MaskSecretMembers(document) || changed;
      changed = MaskListItems(document) || changed;
    }
    if (secrets && document.is_array()) changed = MaskPatchOperations(document) || changed;
    changed = MaskTree(document) || changed;
  }
  if (!changed) return std::string(body);
  std::string out;
  for (const auto& document : *documents) {
    if (!out.empty()) out += "\n";
    out += Compact(document);
  }
  return out;
}

}  // namespace kube::rest
