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

// A display list printed whole is its own fields around its items. The text around the items is
// taken from the printed empty list, cut where its "[]" stands, so that it always matches what
// printing the whole list writes.
struct ListFrame {
  std::string head;  // up to the items' value
  std::string tail;  // after it
};

ListFrame CutAt(const std::string& empty_list, std::string_view items_value) {
  size_t at = empty_list.find(items_value);
  return {empty_list.substr(0, at), empty_list.substr(at + items_value.size())};
}

class JSONListWriter : public ListWriter {
 public:
  explicit JSONListWriter(std::ostream& out) : out_(out) {}

  Status Item(json&& item) override {
    // Items sit two levels deep in the list document.
    static constexpr std::string_view kItemIndent = "        ";
    if (items_++ == 0) {
      out_ << Frame().head << "[\n" << kItemIndent;
    } else {
      out_ << ",\n" << kItemIndent;
    }
    out_ << codec::MarshalIndentJSON(item, kItemIndent, "    ");
    return {};
  }

  void Close() override {
    if (items_ == 0) {
      out_ << codec::PrintJSON(NewDisplayList({}));
      return;
    }
    out_ << "\n    ]" << Frame().tail;
  }

 private:
  static const ListFrame& Frame() {
    static const ListFrame frame = CutAt(codec::PrintJSON(NewDisplayList({})), "[]");
    return frame;
  }

  std::ostream& out_;
  size_t items_ = 0;
};

class YAMLListWriter : public ListWriter {
 public:
  YAMLListWriter(std::ostream& out, int& documents) : out_(out), documents_(documents) {}

  Status Item(json&& item) override {
    // An item of a block sequence prints the same wherever it stands in it, so each one is laid
    // out as the only item of a one-key document and taken from there.
    static constexpr std::string_view kKey = "items:\n";
    if (items_++ == 0) {
      StartDocument();
      out_ << Frame().head << kKey;
    }
    json one = json::object();
    one["items"] = json::array();
    one["items"].push_back(std::move(item));
    std::string text = codec::ToYAML(one);
    out_ << std::string_view(text).substr(kKey.size());
    return {};
  }

  void Close() override {
    if (items_ == 0) {
      StartDocument();
      out_ << codec::ToYAML(NewDisplayList({}));
      return;
    }
    out_ << Frame().tail;
  }

 private:
  static const ListFrame& Frame() {
    static const ListFrame frame = CutAt(codec::ToYAML(NewDisplayList({})), "items: []\n");
    return frame;
  }

  void StartDocument() {
    if (++documents_ > 1) out_ << "---\n";
  }

  std::ostream& out_;
  int& documents_;
  size_t items_ = 0;
};

class OmitManagedFieldsListWriter : public ListWriter {
 public:
  explicit OmitManagedFieldsListWriter(std::unique_ptr<ListWriter> delegate)
      : delegate_(std::move(delegate)) {}

  Status Item(json&& item) override {
    StripManagedFields(item);
    return delegate_->Item(std::move(item));
  }
  void Close() override { delegate_->Close(); }

 private:
  std::unique_ptr<ListWriter> delegate_;
};

}  // namespace

std::unique_ptr<ListWriter> JSONPrinter::WriteList(std::ostream& out) {
  return std::make_unique<JSONListWriter>(out);
}

std::unique_ptr<ListWriter> YAMLPrinter::WriteList(std::ostream& out) {
  return std::make_unique<YAMLListWriter>(out, printed_);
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

std::unique_ptr<ListWriter> OmitManagedFieldsPrinter::WriteList(std::ostream& out) {
  auto inner = delegate_->WriteList(out);
  if (!inner) return nullptr;
  return std::make_unique<OmitManagedFieldsListWriter>(std::move(inner));
}

}  // namespace kube::printers
