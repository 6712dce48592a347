#pragma once
// The `create` command: creates the objects of manifest files, directories, URLs, standard
// input or a kustomization directory, optionally after editing them; its generator
// sub-commands (namespace, configmap, service, deployment) build one object from flags.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/printers/printer.h"
#include "kube/resource/builder.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::create {

struct CreateOptions {
  std::shared_ptr<kube::cmdutil::PrintFlags> PrintFlags;
  kube::cmdutil::DryRunStrategy DryRunStrategy = kube::cmdutil::DryRunStrategy::kNone;
  std::optional<kube::cmdutil::QueryParamVerifier> DryRunVerifier;
  std::optional<kube::cmdutil::QueryParamVerifier> FieldValidationVerifier;
  std::string ValidationDirective = "Strict";
  // No flag sets it: creations carry no field manager, as kubectl's create -f sends none.
  std::string fieldManager;
  kube::resource::FilenameOptions FilenameOptions;
  std::string Selector;
  bool EditBeforeCreate = false;
  bool WindowsLineEndings = false;
  bool SaveConfig = false;
  std::string DryRun = "none";          // the --dry-run value, read in Complete
  std::string ValidateFlag = "strict";  // the --validate value, read in Complete
  std::function<kube::Status(const kube::api::Object&)> PrintObj;
  kube::IOStreams IOStreams;

  explicit CreateOptions(kube::IOStreams streams);

  kube::Status Complete(kube::cmdutil::Factory& f, cli::Command& cmd, const cli::Args& args);
  // The checks of the raw-path mode, which no flag enables: nothing to check.
  kube::Status Validate() { return {}; }
  kube::Status RunCreate(kube::cmdutil::Factory& f, cli::Command& cmd);

 private:
  std::shared_ptr<kube::printers::Printer> printer_;
};

// Edit-before-create: each object of the files is opened in the editor and created as saved.
kube::Status RunEditOnCreate(kube::cmdutil::Factory& f,
                             const kube::cmdutil::PrintFlags& print_flags,
                             const kube::resource::FilenameOptions& options,
                             const std::string& validate, bool save_config,
                             const kube::IOStreams& streams);

std::unique_ptr<cli::Command> NewCmdCreate(std::shared_ptr<kube::cmdutil::Factory> factory,
                                           kube::IOStreams streams);

}  // namespace tavor::cmd::create
