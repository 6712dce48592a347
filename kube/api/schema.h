#pragma once
// Group/version/kind/resource coordinates of API types, and the parsers for the forms users
// and servers write them in ("apps/v1", "deployments.v1.apps", "Deployment.apps").
#include <optional>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::api {

struct GroupVersion {
  std::string group;    // "" for the core group
  std::string version;  // "v1"

  bool Empty() const { return group.empty() && version.empty(); }
  // "apps/v1", or "v1" for the core group (the form of an apiVersion field).
  std::string String() const;
  // The URL prefix that serves this group version: "/api/v1" or "/apis/apps/v1".
  std::string APIPath() const;
  auto operator<=>(const GroupVersion&) const = default;
};

// Parses an apiVersion value: "v1", "apps/v1"; "" is the empty group version. More than one
// slash is an error ("unexpected GroupVersion string: a/b/c").
Result<GroupVersion> ParseGroupVersion(std::string_view text);

struct GroupKind {
  std::string group;
  std::string kind;
  bool Empty() const { return group.empty() && kind.empty(); }
  // "Deployment.apps", or "Pod" for the core group.
  std::string String() const;
  auto operator<=>(const GroupKind&) const = default;
};

struct GroupResource {
  std::string group;
  std::string resource;
  bool Empty() const { return group.empty() && resource.empty(); }
  // "deployments.apps", or "pods".
  std::string String() const;
  auto operator<=>(const GroupResource&) const = default;
};

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  GroupVersion GV() const { return {group, version}; }
  GroupKind GK() const { return {group, kind}; }
  bool Empty() const { return group.empty() && version.empty() && kind.empty(); }
  // "apps/v1, Kind=Deployment" (the form Go prints a GVK in).
  std::string String() const;
  auto operator<=>(const GroupVersionKind&) const = default;
};

struct GroupVersionResource {
  std::string group;
  std::string version;
  std::string resource;
  GroupVersion GV() const { return {group, version}; }
  GroupResource GR() const { return {group, resource}; }
  bool Empty() const { return group.empty() && version.empty() && resource.empty(); }
  // "apps/v1, Resource=deployments".
  std::string String() const;
  auto operator<=>(const GroupVersionResource&) const = default;
};

// The GVK of an apiVersion/kind pair as found in an object.
GroupVersionKind GVKFromAPIVersionAndKind(std::string_view api_version, std::string_view kind);

// Splits a user's resource argument "TYPE[.VERSION][.GROUP]". When the text has at least two
// dots, the second segment may be a version: the first result is the fully qualified reading
// (resource, version, group) if there is one, the second always the group-only reading
// ("deployments.apps" -> resource deployments, group apps).
struct ParsedResourceArg {
  std::optional<GroupVersionResource> fully_qualified;
  GroupResource group_resource;
};
ParsedResourceArg ParseResourceArg(std::string_view arg);

// The same split for a kind argument ("Deployment.v1.apps", "Deployment.apps").
struct ParsedKindArg {
  std::optional<GroupVersionKind> fully_qualified;
  GroupKind group_kind;
};
ParsedKindArg ParseKindArg(std::string_view arg);

}  // namespace kube::api
