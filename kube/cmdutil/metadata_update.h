#pragma once
// What label and annotate share. Both take "TYPE NAME... key=value key-" command lines, change
// one string map of each selected object's metadata in memory, send the JSON merge patch from
// the object before to the object after (a whole-object PUT when no patch can be made), and
// print one line per object or list the map. They differ in how changes are parsed, what
// counts as overwriting, which object is printed and with which word; MetadataField picks.
//
//   MetadataOptions o(MetadataField::kLabels, streams);
//   o.AddFlags(cmd->Flags(), texts);
//   ... o.Complete(f, args), o.Validate(), o.Run(f)
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/resource/builder.h"
#include "kube/resource/info.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace kube::cmdutil {

struct MetadataChanges {
  std::map<std::string, std::string> set;
  std::vector<std::string> remove;  // in command-line order
};

// Splits positional arguments into resource arguments and changes ("k=v", "k-"); every
// resource argument must come first. `pair_type` names the changes in the error ("label").
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> GetResourcesAndPairs(
    const std::vector<std::string>& args, const std::string& pair_type);

// Label changes: "k=v" with exactly one "=" and a valid label value (keys are left to the
// server), or "k-"; a key both set and removed is refused.
Result<MetadataChanges> ParseLabels(const std::vector<std::string>& changes);
// Annotation changes: the value is everything after the first "=" and is not checked.
Result<MetadataChanges> ParseAnnotations(const std::vector<std::string>& changes);

// What a label change did, judged from the object's encodings: "not labeled" when equal, else
// "labeled" when overwriting or the object did not shrink, else "unlabeled".
std::string UpdateDataChangeMsg(const std::string& before, const std::string& after,
                                bool overwrite);

// Applies label changes to `obj`. Without overwrite, a key that already has another value is a
// conflict; the same value is not. The map is created when absent, even if nothing is set,
// and the resource version is set when given.
Status UpdateLabels(nlohmann::json& obj, const MetadataChanges& changes, bool overwrite,
                    const std::string& resource_version);
// Applies annotation changes. Without overwrite, any key already present is a conflict, except
// kubernetes.io/change-cause.
Status UpdateAnnotations(nlohmann::json& obj, const MetadataChanges& changes, bool overwrite,
                         const std::string& resource_version);

enum class MetadataField { kLabels, kAnnotations };

// The help texts that differ between the two commands.
struct MetadataFlagTexts {
  std::string overwrite, list, local, all, resource_version, filename;
};

// The options and run of label (MetadataField::kLabels) and annotate (kAnnotations).
class MetadataOptions {
 public:
  MetadataOptions(MetadataField field, IOStreams streams);

  // Registers the flags in the commands' order; the flag set must not outlive this object.
  void AddFlags(cli::FlagSet& flags, const MetadataFlagTexts& texts);
  Status Complete(Factory& f, const std::vector<std::string>& args);
  Status Validate() const;
  // Selects the objects and changes (or lists) each; failures of single objects are reported
  // together at the end.
  Status Run(Factory& f);

 private:
  bool labels() const { return field_ == MetadataField::kLabels; }
  Status visit(resource::Info& info, bool single);
  Status update(nlohmann::json& obj) const;
  void list(const nlohmann::json& obj, const resource::Info& info, bool single);
  Status printLabeled(const nlohmann::json& obj, const std::string& word);

  MetadataField field_;
  IOStreams streams_;
  PrintFlags print_flags_;
  // annotate's one printer, made in Complete.
  std::unique_ptr<printers::Printer> printer_;
  resource::FilenameOptions files_;
  bool overwrite_ = false, list_ = false, local_ = false, all_ = false, all_namespaces_ = false;
  std::string resource_version_, selector_, field_selector_, dry_run_ = "none";
  DryRunStrategy strategy_ = DryRunStrategy::kNone;
  std::optional<QueryParamVerifier> verifier_;
  std::vector<std::string> resources_;
  MetadataChanges changes_;
  NamespaceInfo namespace_;
};

}  // namespace kube::cmdutil
