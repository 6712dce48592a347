/*
 * Writes objects as one-line names such as "deployment.apps/web created". PrintObj walks a list
 * and calls itself for the items, lending them the list's type where they carry none. For a single
 * object it checks the type information and lets NameLine build the text. NameListWriter sends
 * items that arrive one at a time through the same PrintObj.
 */
#include "kube/printers/name.h"

#include "kube/printers/format.h"
#include "kube/printers/table.h"
#include "kube/util/json_member.h"

namespace kube::printers {

using nlohmann::json;

namespace {

// True only when kind and apiVersion are both absent or empty. An object with just an apiVersion
// passes here and is refused later by NameLine, with a message that includes its name.
bool MissingTypeInfo(const json& obj) {
  return ObjectKind(obj).empty() &&
         (!obj.is_object() || kube::Member(obj, "apiVersion").is_null() ||
          kube::Member(obj, "apiVersion") == "");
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
    // Cuts the four letters of "List": "DeploymentList" gives "Deployment". A plain "List" gives
    // an empty kind, and its items must then bring their own type.
    if (item_kind.ends_with("List")) item_kind.resize(item_kind.size() - 4);
    const json& items = obj["items"];
    if (!items.is_array()) return {};
    for (const json& item : items) {
      if (item.is_object() && MissingTypeInfo(item) && !item_kind.empty()) {
        // Only the type and the name make the line: a small stand-in, not a copy of the item.
        json typed = {{"kind", item_kind}, {"apiVersion", kube::Member(obj, "apiVersion", "")}};
        if (auto m = item.find("metadata"); m != item.end() && m->is_object()) {
          if (auto n = m->find("name"); n != m->end()) typed["metadata"]["name"] = *n;
        }
        // An error ends the loop at this item, while the lines of earlier items are already in
        // out.
        KUBE_TRY_STATUS(PrintObj(typed, out));
        continue;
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

namespace {

// A display list's items print one line each, as they come.
class NameListWriter : public ListWriter {
 public:
  // Both are kept as references, so the printer and the stream must outlive the writer.
  NameListWriter(NamePrinter& printer, std::ostream& out) : printer_(printer), out_(out) {}
  Status Item(nlohmann::json&& item) override { return printer_.PrintObj(item, out_); }
  void Close() override {}

 private:
  NamePrinter& printer_;
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ListWriter> NamePrinter::WriteList(std::ostream& out) {
  return std::make_unique<NameListWriter>(*this, out);
}

}  // namespace kube::printers
