/*
 * Converts API coordinates between their text forms and structs. Printing and parsing both treat
 * an empty group as the core group, which is written without a group part in an apiVersion. The
 * argument parsers only split text and know nothing of which groups or versions exist, so they
 * return each possible reading and leave the choice to the caller.
 */
#include "kube/api/schema.h"

#include <fmt/format.h>

namespace kube::api {

std::string GroupVersion::String() const {
  if (group.empty()) return version;
  return group + "/" + version;
}

std::string GroupVersion::APIPath() const {
  if (group.empty()) return "/api/" + version;
  return "/apis/" + group + "/" + version;
}

Result<GroupVersion> ParseGroupVersion(std::string_view text) {
  // A lone "/" is what joining an empty group and an empty version gives, so it reads as empty
  // too.
  if (text.empty() || text == "/") return GroupVersion{};
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return GroupVersion{"", std::string(text)};
  if (text.find('/', slash + 1) != std::string_view::npos) {
    return Fail(fmt::format("unexpected GroupVersion string: {}", text));
  }
  return GroupVersion{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

std::string GroupKind::String() const { return group.empty() ? kind : kind + "." + group; }
std::string GroupResource::String() const {
  return group.empty() ? resource : resource + "." + group;
}

std::string GroupVersionKind::String() const {
  return fmt::format("{}, Kind={}", GV().String(), kind);
}

std::string GroupVersionResource::String() const {
  // Go's form keeps the slash of the core group: "/v1, Resource=pods".
  return fmt::format("{}/{}, Resource={}", group, version, resource);
}

GroupVersionKind GVKFromAPIVersionAndKind(std::string_view api_version, std::string_view kind) {
  auto gv = ParseGroupVersion(api_version);
  // Text that does not parse is kept whole as the version: "a/b/c" gets an empty group, so
  // GV().String() still prints "a/b/c".
  if (!gv) return {"", std::string(api_version), std::string(kind)};
  return {gv->group, gv->version, std::string(kind)};
}

ParsedResourceArg ParseResourceArg(std::string_view arg) {
  ParsedResourceArg out;
  auto dot = arg.find('.');
  if (dot == std::string_view::npos) {
    out.group_resource = {"", std::string(arg)};
    return out;
  }
  std::string first(arg.substr(0, dot));
  std::string rest(arg.substr(dot + 1));
  // For "deployments.v1.apps" this reading has group "v1.apps", and the one below has version "v1"
  // and group "apps". The second segment is not checked to look like a version:
  // "ingresses.networking.k8s.io" also yields version "networking" with group "k8s.io".
  out.group_resource = {rest, first};
  auto dot2 = rest.find('.');
  if (dot2 != std::string::npos) {
    out.fully_qualified = GroupVersionResource{rest.substr(dot2 + 1), rest.substr(0, dot2), first};
  }
  return out;
}

ParsedKindArg ParseKindArg(std::string_view arg) {
  ParsedKindArg out;
  auto dot = arg.find('.');
  if (dot == std::string_view::npos) {
    out.group_kind = {"", std::string(arg)};
    return out;
  }
  std::string first(arg.substr(0, dot));
  std::string rest(arg.substr(dot + 1));
  out.group_kind = {rest, first};
  auto dot2 = rest.find('.');
  if (dot2 != std::string::npos) {
    out.fully_qualified = GroupVersionKind{rest.substr(dot2 + 1), rest.substr(0, dot2), first};
  }
  return out;
}

}  // namespace kube::api
