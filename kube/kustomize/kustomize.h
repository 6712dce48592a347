#pragma once
// Builds a kustomization directory into the objects it describes, as the kustomize release
// inside kubectl 1.32 builds them: resources (files and nested kustomizations), generators with
// content-hash suffixes, namespace, name prefixes and suffixes with references following,
// labels, annotations, images, replicas and patches, sorted in kustomize's fixed kind order.
//
//   auto out = kustomize::Build("overlays/prod");
//   for (const auto& w : out->warnings) std::cerr << w << "\n";
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::kustomize {

struct BuildOutput {
  std::vector<nlohmann::json> objects;
  std::vector<std::string> warnings;  // deprecation notes kustomize prints on standard error
};

// Builds the kustomization in `dir`. Files outside a kustomization's directory and remote bases
// are refused.
Result<BuildOutput> Build(const std::string& dir);

// The objects as one YAML document stream, the form the resource builder reads.
std::string ToYAMLStream(const std::vector<nlohmann::json>& objects);

}  // namespace kube::kustomize
