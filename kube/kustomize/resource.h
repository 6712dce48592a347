#pragma once
// The objects a kustomization build carries between its steps, with the bookkeeping the steps
// need: the names and namespaces an object had before (references to it are rewritten at the
// end), the prefixes and suffixes it collected, and how a generated object joins the others.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kube/kustomize/kustomization.h"
#include "kube/util/error.h"

namespace kube::kustomize {

struct Gvk {
  std::string group, version, kind;
  bool operator==(const Gvk&) const = default;
  // "Kind.version.group" with "[noGrp]" for the core group, the form kustomize quotes.
  std::string String() const;
  // "group_version_kind" with "~G", "~V", "~K" for empty parts: the sort key of kustomize.
  std::string LegacyString() const;
};

struct ResId {
  Gvk gvk;
  std::string name, namespace_;
  // "Kind.version.group/name.namespace", empty parts as "[noGrp]" and "[noNs]".
  std::string String() const;
};

struct Resource {
  nlohmann::json obj;
  std::vector<ResId> previous;  // earlier identities, oldest first
  std::vector<std::string> prefixes, suffixes;
  bool needs_hash = false;  // generated with a content-hash suffix still to add
  std::string behavior;     // generated objects: "create", "merge" or "replace"

  Gvk GetGvk() const;
  std::string Name() const;
  std::string Namespace() const;
  ResId CurId() const;
  // The identity before any transformation.
  ResId OrgId() const { return previous.empty() ? CurId() : previous.front(); }
  // Renames (or moves) the object, remembering the identity it had.
  void SetName(const std::string& name);
  void SetNamespace(const std::string& ns);
  std::map<std::string, std::string> Labels() const;
  std::map<std::string, std::string> Annotations() const;
};

// The string at `key` of an object, or "" when it is missing or not a string.
std::string StringField(const nlohmann::json& obj, const char* key);

// Namespaces compare equal when both are empty or "default" (the server's reading).
bool SameNamespace(const std::string& a, const std::string& b);
bool SameId(const ResId& a, const ResId& b);
// True when `r` had (or has) identity `id`.
bool HadId(const Resource& r, const ResId& id);

// Kinds that never carry a namespace, by apiVersion and kind.
bool IsClusterScoped(const std::string& api_version, const std::string& kind);

// A type selector: empty parts match anything.
bool GvkSelected(const Gvk& gvk, const std::string& group, const std::string& version,
                 const std::string& kind);

// Parses a document stream of manifests into resources; "List" documents contribute their items.
Result<std::vector<Resource>> ResourcesFromText(std::string_view text);

// ---- the steps of a build ----

class Loader;

// ConfigMaps and Secrets made from literals, files and env files.
Result<Resource> GenerateConfigMap(const Loader& ldr, const GeneratorArgs& args);
Result<Resource> GenerateSecret(const Loader& ldr, const GeneratorArgs& args);
// The content-hash suffix of a generated ConfigMap or Secret.
std::string ContentHash(const nlohmann::json& obj);

Status ApplyNamespace(std::vector<Resource>& rs, const std::string& ns);
void ApplyPrefixSuffix(std::vector<Resource>& rs, const std::string& prefix,
                       const std::string& suffix);
Status ApplyLabels(std::vector<Resource>& rs, const LabelSet& labels, bool common);
Status ApplyAnnotations(std::vector<Resource>& rs, const StringMap& annotations);
Status ApplyImage(std::vector<Resource>& rs, const Image& image);
Status ApplyReplicas(std::vector<Resource>& rs, const Replica& replica);
// References to renamed objects (config maps and secrets in pod templates, service accounts,
// roles, services, claims) follow the new names.
Status FixNameReferences(std::vector<Resource>& rs);
// kustomize's fixed kind order, then type, namespace and name.
void LegacySort(std::vector<Resource>& rs);

Status ApplyPatch(std::vector<Resource>& rs, const Loader& ldr, const Patch& patch);
Status ApplyStrategicMergeFiles(std::vector<Resource>& rs, const Loader& ldr,
                                const std::vector<std::string>& entries);
Status ApplyJSON6902(std::vector<Resource>& rs, const Loader& ldr, const Patch& patch);

}  // namespace kube::kustomize
