// Fuzzes the kustomization engine on its YAML inputs. The input is a kustomization file and a
// manifest stream separated by a NUL byte; when both read, the manifests go through every step a
// build takes that needs no further files (inline patches, generators from literals, namespace,
// prefix and suffix, labels, annotations, JSON 6902 patches, replicas, images, content hashes,
// reference fixing, the kind order) and are printed.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kube/kustomize/kustomization.h"
#include "kube/kustomize/kustomize.h"
#include "kube/kustomize/loader.h"
#include "kube/kustomize/resource.h"

namespace {

using namespace kube::kustomize;

// An empty directory as the root, so that file references find nothing to read.
const Loader& EmptyRoot() {
  static const Loader ldr = [] {
    char dir[] = "/tmp/kustomize-fuzz-XXXXXX";
    const char* made = mkdtemp(dir);
    return *Loader::ForDirectory(made ? made : "/");
  }();
  return ldr;
}

void Run(const Kustomization& k, std::vector<Resource> rs) {
  const Loader& ldr = EmptyRoot();
  for (const auto& args : k.config_map_generator) {
    if (auto r = GenerateConfigMap(ldr, args)) rs.push_back(std::move(*r));
  }
  for (const auto& args : k.secret_generator) {
    if (auto r = GenerateSecret(ldr, args)) rs.push_back(std::move(*r));
  }
  if (!ApplyStrategicMergeFiles(rs, ldr, k.patches_strategic_merge)) return;
  for (const auto& p : k.patches) {
    if (!ApplyPatch(rs, ldr, p)) return;
  }
  if (!k.namespace_.empty()) (void)ApplyNamespace(rs, k.namespace_);
  ApplyPrefixSuffix(rs, k.name_prefix, k.name_suffix);
  for (const auto& l : k.labels) (void)ApplyLabels(rs, l, false);
  (void)ApplyLabels(rs, LabelSet{k.common_labels, true, true}, true);
  (void)ApplyAnnotations(rs, k.common_annotations);
  for (const auto& p : k.patches_json6902) (void)ApplyJSON6902(rs, ldr, p);
  for (const auto& r : k.replicas) (void)ApplyReplicas(rs, r);
  for (const auto& i : k.images) (void)ApplyImage(rs, i);
  for (auto& r : rs) {
    if (r.needs_hash) r.SetName(r.Name() + "-" + ContentHash(r.obj));
  }
  (void)FixNameReferences(rs);
  LegacySort(rs);
  std::vector<nlohmann::json> objects;
  for (auto& r : rs) objects.push_back(std::move(r.obj));
  (void)ToYAMLStream(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view kustomization = input.substr(0, nul);
  const std::string_view manifests = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  auto k = ParseKustomization(kustomization);
  auto rs = ResourcesFromText(manifests);
  if (k && rs) Run(*k, std::move(*rs));
  return 0;
}
