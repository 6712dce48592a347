#pragma once
// The `delete` command: one DELETE per object chosen by manifests, types and names, selectors
// or --all, with background cascading; one line per object, without waiting for the objects
// to disappear.
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "kube/cmdutil/delete_flags.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/resource/builder.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::del {

struct DeleteOptions {
  kube::resource::FilenameOptions FilenameOptions;
  std::string LabelSelector;
  std::string FieldSelector;
  bool DeleteAll = false;
  bool DeleteAllNamespaces = false;
  std::string CascadingStrategy = "Background";
  bool IgnoreNotFound = false;
  bool DeleteNow = false;
  bool ForceDeletion = false;
  bool WarnClusterScope = false;
  int64_t GracePeriod = -1;
  kube::cmdutil::DryRunStrategy DryRunStrategy = kube::cmdutil::DryRunStrategy::kNone;
  std::optional<kube::cmdutil::QueryParamVerifier> DryRunVerifier;
  std::string Output;
  std::string DryRun = "none";  // the --dry-run value, read in Complete
  kube::resource::BuilderResult Result;
  kube::IOStreams IOStreams;
  bool ColorWarnings = false;

  explicit DeleteOptions(kube::IOStreams streams) : IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, const cli::Args& args, cli::Command& cmd);
  kube::Status Validate();
  kube::Status RunDelete();
  kube::Status DeleteResult(kube::resource::BuilderResult& result);

 private:
  void warn(const std::string& message);
  void printObj(const kube::resource::Info& info);
};

// Copies the flag values into the options.
DeleteOptions ToOptions(const kube::cmdutil::DeleteFlags& flags, std::string dry_run,
                        kube::IOStreams streams);

std::unique_ptr<cli::Command> NewCmdDelete(std::shared_ptr<kube::cmdutil::Factory> factory,
                                           kube::IOStreams streams);

}  // namespace tavor::cmd::del
