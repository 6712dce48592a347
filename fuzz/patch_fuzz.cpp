// Fuzzes the patch computations. The input holds up to three JSON documents separated by NUL
// bytes (original, modified, current); missing ones are {}. Every computed patch is applied back,
// and the input documents are also applied as patches, so both the diff and the server-side
// merge (directives included) see arbitrary shapes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "kube/discovery/openapi.h"
#include "kube/patch/json_merge_patch.h"
#include "kube/patch/strategic_merge_patch.h"

namespace {

// Pod fields with each kind of patch metadata: merge lists keyed by string and by number, a
// merge,retainKeys list, a scalar set, a retainKeys object and a replace object.
constexpr const char* kOpenAPI = R"({"definitions": {
  "Pod": {"x-kubernetes-group-version-kind": [{"group": "", "version": "v1", "kind": "Pod"}],
          "properties": {"metadata": {"$ref": "#/definitions/Meta"},
                         "spec": {"$ref": "#/definitions/PodSpec"}}},
  "Meta": {"properties": {"labels": {"type": "object", "additionalProperties": {"type": "string"}},
                          "finalizers": {"type": "array", "items": {"type": "string"},
                                         "x-kubernetes-patch-strategy": "merge"}}},
  "PodSpec": {"properties": {
    "containers": {"type": "array", "items": {"$ref": "#/definitions/Container"},
                   "x-kubernetes-patch-merge-key": "name", "x-kubernetes-patch-strategy": "merge"},
    "volumes": {"type": "array", "items": {"type": "object"},
                "x-kubernetes-patch-merge-key": "name",
                "x-kubernetes-patch-strategy": "merge,retainKeys"},
    "strategy": {"type": "object", "x-kubernetes-patch-strategy": "retainKeys"},
    "selector": {"type": "object", "x-kubernetes-patch-strategy": "replace"}}},
  "Container": {"properties": {
    "env": {"type": "array", "items": {"type": "object"},
            "x-kubernetes-patch-merge-key": "name", "x-kubernetes-patch-strategy": "merge"},
    "ports": {"type": "array", "items": {"type": "object"},
              "x-kubernetes-patch-merge-key": "containerPort",
              "x-kubernetes-patch-strategy": "merge"}}}}})";

// Objects from the API server are shallow; very deep inputs would only measure stack size.
bool TooDeep(const nlohmann::json& v, int depth = 0) {
  if (depth > 48) return true;
  if (!v.is_structured()) return false;
  for (const auto& e : v) {
    if (TooDeep(e, depth + 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto schema = kube::patch::OpenAPIPatchSchema(
      kube::discovery::OpenAPIDocument::Parse(kOpenAPI).value(), {"", "v1", "Pod"});
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<nlohmann::json> docs;
  while (docs.size() < 3) {
    size_t nul = input.find('\0');
    auto doc = nlohmann::json::parse(input.substr(0, nul), nullptr, false);
    if (doc.is_discarded() || TooDeep(doc)) doc = nlohmann::json::object();
    docs.push_back(std::move(doc));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  docs.resize(3, nlohmann::json::object());
  const auto& [original, modified, current] = std::tie(docs[0], docs[1], docs[2]);

  for (bool overwrite : {true, false}) {
    auto patch = kube::patch::CreateThreeWayStrategicMergePatch(original, modified, current, schema,
                                                                overwrite);
    if (patch) (void)kube::patch::ApplyStrategicMergePatch(current, *patch, schema);
  }
  if (auto two_way = kube::patch::CreateTwoWayStrategicMergePatch(original, modified, schema)) {
    (void)kube::patch::ApplyStrategicMergePatch(original, *two_way, schema);
  }
  (void)kube::patch::ApplyStrategicMergePatch(current, modified, schema);

  if (auto merge = kube::patch::CreateThreeWayMergePatch(original, modified, current)) {
    (void)kube::patch::ApplyMergePatch(current, *merge);
  }
  if (auto two_way = kube::patch::CreateMergePatch(original, modified)) {
    (void)kube::patch::ApplyMergePatch(original, *two_way);
  }
  return 0;
}
