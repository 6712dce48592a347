#include "kube/printers/json_yaml.h"

#include <algorithm>

#include "kube/codec/json.h"
#include "kube/codec/yaml.h"
#include "kube/printers/format.h"

namespace kube::printers {

using nlohmann::json;

namespace {

// An object that names neither its apiVersion nor its kind cannot be read back; kubectl
// refuses to print it rather than write a document nobody can apply.
Status CheckTypeInfo(const json& obj) {
  auto has = [&](const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  if (!obj.is_object() || (!has("apiVersion") && !has("kind"))) {
    return Fail(
        "missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the "
        "type");
  }
  return {};
}

void StripManagedFields(json& obj) {
  if (!obj.is_object()) return;
  auto m = obj.find("metadata");
  if (m != obj.end() && m->is_object()) m->erase("managedFields");
}

}  // namespace

Status JSONPrinter::PrintObj(const json& obj, std::ostream& out) {
  KUBE_TRY_STATUS(CheckTypeInfo(obj));
  out << codec::PrintJSON(obj);
  return {};
}

Status YAMLPrinter::PrintObj(const json& obj, std::ostream& out) {
  if (++printed_ > 1) out << "---\n";
  KUBE_TRY_STATUS(CheckTypeInfo(obj));
  out << codec::ToYAML(obj);
  return {};
}

namespace {

bool HasManagedFields(const json& obj) {
  auto one = [](const json& o) {
    if (!o.is_object()) return false;
    auto m = o.find("metadata");
    return m != o.end() && m->is_object() && m->contains("managedFields");
  };
  if (IsListObject(obj)) {
    const json& items = obj["items"];
    return items.is_array() && std::any_of(items.begin(), items.end(), one);
  }
  return one(obj);
}

}  // namespace

void OmitManagedFieldsInPlace(json& obj) {
  if (IsListObject(obj)) {
    if (obj["items"].is_array()) {
      for (auto& item : obj["items"]) StripManagedFields(item);
    }
    return;
  }
  StripManagedFields(obj);
}

json OmitManagedFields(json obj) {
  OmitManagedFieldsInPlace(obj);
  return obj;
}

Status OmitManagedFieldsPrinter::PrintObj(const json& obj, std::ostream& out) {
  // Only a copy of something is changed: objects without managed fields pass as they are.
  if (!HasManagedFields(obj)) return delegate_->PrintObj(obj, out);
  return delegate_->PrintTaken(OmitManagedFields(obj), out);
}

Status OmitManagedFieldsPrinter::PrintTaken(json&& obj, std::ostream& out) {
  OmitManagedFieldsInPlace(obj);
  return delegate_->PrintTaken(std::move(obj), out);
}

}  // namespace kube::printers
