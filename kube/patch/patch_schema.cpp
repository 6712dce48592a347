#include "kube/patch/patch_schema.h"

#include <algorithm>

namespace kube::patch {
namespace {

// One schema node of the OpenAPI document; the document is kept alive by every node.
class OpenAPINode : public PatchSchema {
 public:
  OpenAPINode(std::shared_ptr<const discovery::OpenAPIDocument> doc, const nlohmann::json* node)
      : doc_(std::move(doc)), node_(node) {}

  FieldLookup Field(std::string_view key) const override {
    const nlohmann::json* field = FindField(key);
    if (field == nullptr) return {};
    auto meta = discovery::OpenAPIDocument::PatchMetaOf(*field);
    FieldLookup out{{meta.strategies, meta.merge_key}, nullptr};
    const nlohmann::json* below = doc_->Resolve(field);
    // A list's schema is that of its items: the patch code looks fields up per element.
    if (below != nullptr && below->is_object() && below->value("type", "") == "array") {
      auto items = below->find("items");
      below = items == below->end() ? nullptr : doc_->Resolve(&*items);
    }
    if (below != nullptr && below->is_object())
      out.schema = std::make_shared<OpenAPINode>(doc_, below);
    return out;
  }

 private:
  const nlohmann::json* FindField(std::string_view key) const {
    if (!node_->is_object()) return nullptr;
    if (auto props = node_->find("properties"); props != node_->end() && props->is_object()) {
      auto it = props->find(std::string(key));
      if (it != props->end()) return &*it;
    }
    // Maps (labels, data, resource lists) describe every value with additionalProperties.
    if (auto extra = node_->find("additionalProperties");
        extra != node_->end() && extra->is_object()) {
      return &*extra;
    }
    return nullptr;
  }

  std::shared_ptr<const discovery::OpenAPIDocument> doc_;
  const nlohmann::json* node_;
};

}  // namespace

bool FieldMeta::Has(std::string_view strategy) const {
  return std::find(strategies.begin(), strategies.end(), strategy) != strategies.end();
}

FieldLookup LookupField(const PatchSchemaPtr& schema, std::string_view key) {
  return schema == nullptr ? FieldLookup{} : schema->Field(key);
}

PatchSchemaPtr OpenAPIPatchSchema(std::shared_ptr<const discovery::OpenAPIDocument> doc,
                                  const api::GroupVersionKind& gvk) {
  if (doc == nullptr) return nullptr;
  const nlohmann::json* root = doc->Resolve(doc->SchemaFor(gvk));
  if (root == nullptr) return nullptr;
  return std::make_shared<OpenAPINode>(std::move(doc), root);
}

}  // namespace kube::patch
