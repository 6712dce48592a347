#pragma once
// The `scale` command: sets a new replica count on deployments, replica sets, stateful sets,
// replication controllers and custom resources through their scale subresource, optionally only
// when the current count matches, optionally waiting until the new count is reached.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/cmdutil/scaler.h"
#include "kube/resource/builder.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::scale {

struct ScaleOptions {
  kube::cmdutil::FilenameFlags FilenameOptions{"identifying the resource to set a new size"};
  kube::cmdutil::PrintFlags PrintFlags = kube::cmdutil::PrintFlags::ForOperation("scaled");
  std::unique_ptr<kube::printers::Printer> PrintObj;

  bool All = false;
  int Replicas = 0;
  int CurrentReplicas = -1;  // -1: no precondition
  kube::Duration Timeout;    // zero: do not wait
  std::string DryRun = "none";

  std::shared_ptr<kube::resource::Builder> builder;
  kube::cmdutil::NamespaceInfo namespace_;
  std::vector<std::string> args;
  std::optional<kube::cmdutil::Scaler> scaler;
  kube::cmdutil::DryRunStrategy dryRunStrategy = kube::cmdutil::DryRunStrategy::kNone;
  kube::IOStreams IOStreams;

  explicit ScaleOptions(kube::IOStreams streams) : IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, const cli::Args& args);
  kube::Status Validate() const;
  kube::Status RunScale();
};

std::unique_ptr<cli::Command> NewCmdScale(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams);

}  // namespace tavor::cmd::scale
