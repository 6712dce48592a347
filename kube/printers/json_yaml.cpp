#include "kube/printers/json_yaml.h"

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

json OmitManagedFields(json obj) {
  if (IsListObject(obj)) {
    if (obj["items"].is_array()) {
      for (auto& item : obj["items"]) StripManagedFields(item);
    }
    return obj;
  }
  StripManagedFields(obj);
  return obj;
}

Status OmitManagedFieldsPrinter::PrintObj(const json& obj, std::ostream& out) {
  return delegate_->PrintObj(OmitManagedFields(obj), out);
}

}  // namespace kube::printers
