#include "kube/printers/name.h"

#include "kube/printers/format.h"
#include "kube/printers/table.h"

namespace kube::printers {

using nlohmann::json;

namespace {

bool MissingTypeInfo(const json& obj) {
  return ObjectKind(obj).empty() &&
         (!obj.is_object() || obj.value("apiVersion", json()).is_null() ||
          obj.value("apiVersion", json()) == "");
}

}  // namespace

Result<std::string> NameLine(const json& obj, const std::string& operation) {
  std::string name = ObjectName(obj);
  if (name.empty()) name = "<unknown>";
  std::string kind = ObjectKind(obj);
  if (kind.empty()) return Fail(fmt::format("missing kind for resource with name {}", name));
  std::string line = FormatGroupKind(ObjectGroup(obj), kind) + "/" + name;
  if (!operation.empty()) line += " " + operation;
  return line;
}

Status NamePrinter::PrintObj(const json& obj, std::ostream& out) {
  const std::string operation = short_output_ ? "" : operation_;
  if (IsListObject(obj)) {
    // Servers leave kind and apiVersion out of list items; they follow from the list's.
    std::string item_kind = ObjectKind(obj);
    if (item_kind.ends_with("List")) item_kind.resize(item_kind.size() - 4);
    const json items = obj["items"].is_array() ? obj["items"] : json::array();
    for (json item : items) {
      if (item.is_object() && MissingTypeInfo(item) && !item_kind.empty()) {
        item["kind"] = item_kind;
        item["apiVersion"] = obj.value("apiVersion", json(""));
      }
      KUBE_TRY_STATUS(PrintObj(item, out));
    }
    return {};
  }
  if (MissingTypeInfo(obj)) {
    return Fail(
        "missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the "
        "type");
  }
  std::string line = KUBE_TRY(NameLine(obj, operation));
  out << line << '\n';
  return {};
}

}  // namespace kube::printers
