#pragma once
// The toolkit's "unstructured" object: any Kubernetes object held as a JSON value, with typed
// accessors for the fields every object shares (apiVersion, kind, metadata). Missing or
// mistyped fields read as empty values; setters create the path they need.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"

namespace kube::api {

using Object = nlohmann::json;

std::string GetAPIVersion(const Object& obj);
std::string GetKind(const Object& obj);
GroupVersionKind GetGVK(const Object& obj);
void SetAPIVersion(Object& obj, std::string_view api_version);
void SetKind(Object& obj, std::string_view kind);
void SetGVK(Object& obj, const GroupVersionKind& gvk);

std::string GetName(const Object& obj);
std::string GetGenerateName(const Object& obj);
std::string GetNamespace(const Object& obj);
std::string GetUID(const Object& obj);
std::string GetResourceVersion(const Object& obj);
std::string GetCreationTimestamp(const Object& obj);
std::string GetDeletionTimestamp(const Object& obj);
void SetName(Object& obj, std::string_view name);
void SetNamespace(Object& obj, std::string_view ns);
void SetResourceVersion(Object& obj, std::string_view rv);

// String-to-string maps; values that are not strings are skipped.
std::map<std::string, std::string> GetLabels(const Object& obj);
std::map<std::string, std::string> GetAnnotations(const Object& obj);
// An empty map removes the field, as Go's omitempty does.
void SetLabels(Object& obj, const std::map<std::string, std::string>& labels);
void SetAnnotations(Object& obj, const std::map<std::string, std::string>& annotations);

// A nested string field, "" when absent ({"spec", "nodeName"}).
std::string NestedString(const Object& obj, std::initializer_list<std::string_view> path);
// A nested value or null when any step is missing.
const Object* NestedField(const Object& obj, std::initializer_list<std::string_view> path);

// True for list objects: kind ends in "List" and there is an "items" array (or an items field
// is present on an object without metadata.name), as the server and "kind: List" files write them.
bool IsList(const Object& obj);

// The items of a list, each given the list's apiVersion and the kind without "List" when the
// item does not carry its own (servers omit them in typed lists).
std::vector<Object> ListItems(const Object& list);
// The same, moving the items out of a list the caller is done with.
std::vector<Object> ListItems(Object&& list);

// Builds {"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":""},"items":[...]}.
Object NewList(std::vector<Object> items);

// Hands objects a command has finished with to the end of the process instead of freeing them
// now: taking apart the trees of a long list costs about a third of printing it, and the
// command is about to exit. They stay reachable, so leak checkers do not count them.
void KeepUntilExit(Object&& obj);
void KeepUntilExit(std::vector<Object>&& objs);

}  // namespace kube::api
