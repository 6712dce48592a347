#pragma once
// The kustomization file: its fields read into plain structures, with the checks and texts of the
// kustomize release kubectl carries (unknown fields and wrong types refused, deprecated fields
// announced and folded into their successors).
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::kustomize {

using StringMap = std::map<std::string, std::string>;

// Picks resources by type, name, namespace and label or annotation selectors. Names and
// namespaces are regular expressions matched against the whole value.
struct Selector {
  std::string group, version, kind, name, namespace_;
  std::string label_selector, annotation_selector;
};

struct GeneratorOptions {
  StringMap labels, annotations;
  bool disable_name_suffix_hash = false;
  bool immutable = false;
};

struct GeneratorArgs {
  std::string name, namespace_, behavior, type;  // type: secrets only
  std::vector<std::string> literals, files, envs;
  std::optional<GeneratorOptions> options;
};

struct Patch {
  std::string path, patch;
  std::optional<Selector> target;
  bool allow_name_change = false, allow_kind_change = false;
};

struct Image {
  std::string name, new_name, new_tag, digest, tag_suffix;
};

struct Replica {
  std::string name;
  int64_t count = 0;
};

// One entry of `labels`: pairs and where they go besides metadata.labels.
struct LabelSet {
  StringMap pairs;
  bool include_selectors = false, include_templates = false;
};

struct Kustomization {
  std::string api_version, kind;
  std::vector<std::string> resources;
  std::string namespace_, name_prefix, name_suffix;
  StringMap common_labels, common_annotations;
  bool has_common_labels = false;
  std::vector<LabelSet> labels;
  std::vector<Image> images;
  std::vector<Replica> replicas;
  std::vector<GeneratorArgs> config_map_generator, secret_generator;
  std::optional<GeneratorOptions> generator_options;
  std::vector<Patch> patches;
  std::vector<std::string> patches_strategic_merge;
  std::vector<Patch> patches_json6902;
  std::vector<std::string> crds;
  std::vector<std::string> warnings;  // deprecation notes, printed on standard error
};

// The names kustomize looks for in a directory, in order.
inline constexpr const char* kKustomizationFileNames[] = {"kustomization.yaml", "kustomization.yml",
                                                          "Kustomization"};

// Reads and checks the text of a kustomization file.
Result<Kustomization> ParseKustomization(std::string_view text);

}  // namespace kube::kustomize
