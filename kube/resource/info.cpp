#include "kube/resource/info.h"

#include <cctype>

namespace kube::resource {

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

Status Info::Get() {
  auto obj = KUBE_TRY(Client().Get(name, {}, subresource));
  Refresh(std::move(obj));
  return {};
}

void Info::Refresh(api::Object obj) {
  object = std::move(obj);
  resource_version = api::GetResourceVersion(object);
}

}  // namespace kube::resource
