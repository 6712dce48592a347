/*
 * Fetches a resource's object over REST, builds its printed names, and parses a saved list page in
 * full only when it is asked for. A fetch goes through Client and ends in Refresh, which keeps the
 * object and its resource version in step.
 */
#include "kube/resource/info.h"

#include <cctype>

#include "kube/api/status.h"
#include "kube/codec/json.h"

namespace kube::resource {

Result<api::Object> WholePage::Page() const {
  // A failed parse leaves page_ empty, so a later call parses again.
  if (!page_) page_ = KUBE_TRY(codec::ParseJSON(body_));
  return *page_;
}

Result<api::Object> WholePage::Item(size_t index) const {
  if (!items_) items_ = api::ListItems(KUBE_TRY(Page()));
  if (index >= items_->size()) return Fail("the list page changed after it was read");
  return (*items_)[index];
}

std::string Info::ObjectName() const { return mapping.resource.GR().String() + "/" + name; }

std::string Info::ObjectKindName() const {
  std::string kind = mapping.gvk.kind;
  for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!mapping.gvk.group.empty()) kind += "." + mapping.gvk.group;
  return kind + "/" + name;
}

rest::ResourceClient Info::Client() const {
  return rest::ResourceClient(client, mapping.resource, Namespaced() ? ns : "");
}

Status Info::Get(const std::function<void(rest::Request&)>& transform) {
  rest::Request req = Client().NewRequest("GET");
  req.Name(name);
  if (!subresource.empty()) req.SubResource(subresource);
  if (transform) transform(req);
  auto obj = req.DoJSON();
  if (!obj) {
    // The extra lookup only improves the error: if it fails in any way other than not found, the
    // object's own error stands.
    if (api::IsNotFound(obj.error()) && !ns.empty() && ns != "default") {
      rest::ResourceClient namespaces(client, {"", "v1", "namespaces"}, "");
      auto found = namespaces.Get(ns);
      if (!found && api::IsNotFound(found.error())) return Fail(found.error());
    }
    return Fail(obj.error());
  }
  Refresh(std::move(*obj));
  return {};
}

void Info::Refresh(api::Object obj) {
  object = std::move(obj);
  // The source belongs to the old projected object, so it must not outlive it.
  whole = {};
  resource_version = api::GetResourceVersion(object);
}

}  // namespace kube::resource
