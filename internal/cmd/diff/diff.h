#pragma once
// The `diff` command: shows what `apply` would change. For every object of the manifests it
// writes the live object and the result of a server-side dry-run apply as YAML into two private
// temporary folders (LIVE-*, MERGED-*), masks Secret values, and runs the diff program on the
// two folders. Exit status 0: no differences; 1: differences; 2 and above: an error.
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/discovery/openapi.h"
#include "kube/resource/builder.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::diff {

// The diff program: "diff -u -N" unless KUBECTL_EXTERNAL_DIFF names another.
struct DiffProgram {
  kube::IOStreams IOStreams;
  // The command line for the two folders.
  static std::vector<std::string> Command(const std::string& from, const std::string& to);
  // A difference (status 1) comes back as an exit-status error; any other failure as
  // "failed to run ...".
  kube::Status Run(const std::string& from, const std::string& to) const;
};

// Masks the values of a Secret's data, and its last-applied annotation, so that only "changed",
// "unchanged", "added" and "removed" show. Either object may be null (absent).
void MaskSecretData(nlohmann::json& from, nlohmann::json& to);

// The file an object is written to: [group.]version.kind.namespace.name.
std::string DiffFileName(const kube::resource::Info& info);

// Objects an apply with pruning would delete: applied before (they carry the last-applied
// annotation), of the listed kinds, in the namespaces the manifests touch, and not among the
// manifests' objects.
class Pruner {
 public:
  Pruner(std::shared_ptr<kube::meta::RESTMapper> mapper,
         std::shared_ptr<kube::rest::DynamicClient> client, std::string selector,
         std::vector<kube::api::GroupVersionKind> kinds)
      : mapper_(std::move(mapper)),
        client_(std::move(client)),
        selector_(std::move(selector)),
        kinds_(std::move(kinds)) {}

  void MarkVisited(const kube::resource::Info& info);
  // What was collected, and the first failure (with what was collected up to it).
  std::pair<std::vector<nlohmann::json>, std::optional<kube::Error>> Prune() const;

 private:
  std::shared_ptr<kube::meta::RESTMapper> mapper_;
  std::shared_ptr<kube::rest::DynamicClient> client_;
  std::string selector_;
  std::vector<kube::api::GroupVersionKind> kinds_;
  std::set<std::string> visited_uids_;
  std::set<std::string> visited_namespaces_;
};

struct DiffOptions {
  kube::resource::FilenameOptions FilenameOptions;
  std::string FieldManager = "kubectl-client-side-apply";
  bool ShowManagedFields = false;
  std::string Selector;
  bool Prune = false;
  std::vector<std::string> PruneAllowlist;
  std::shared_ptr<const kube::discovery::OpenAPIDocument> OpenAPISchema;
  std::shared_ptr<kube::rest::DynamicClient> DynamicClient;
  std::optional<kube::cmdutil::QueryParamVerifier> DryRunVerifier;
  std::string CmdNamespace;
  bool EnforceNamespace = false;
  std::shared_ptr<kube::resource::Builder> Builder;
  DiffProgram Diff;
  std::optional<Pruner> pruner;
  kube::IOStreams IOStreams;

  explicit DiffOptions(kube::IOStreams streams) : Diff{streams}, IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, cli::Command& cmd, const cli::Args& args);
  kube::Status Run();

 private:
  kube::Status diffOne(kube::resource::Info& info, const std::string& live_dir,
                       const std::string& merged_dir);
  kube::Result<nlohmann::json> merged(const kube::resource::Info& info, const nlohmann::json& local,
                                      bool force);
};

std::unique_ptr<cli::Command> NewCmdDiff(std::shared_ptr<kube::cmdutil::Factory> factory,
                                         kube::IOStreams streams);

}  // namespace tavor::cmd::diff
