#pragma once
// The `apply` command: makes the objects of manifest files exist as written. A missing object is
// created with the last-applied annotation; an existing one is changed by the apply patcher's
// client-side three-way patch. One line per object ("created", "configured", "unchanged"), or
// one JSON/YAML/template output of every object at the end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/discovery/openapi.h"
#include "kube/printers/printer.h"
#include "kube/resource/builder.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::apply {

// The deletion flags of apply: they only govern --force's delete-and-recreate.
struct ApplyDeleteFlags {
  kube::resource::FilenameOptions file_names;
  std::string cascading_strategy = "background";
  int64_t grace_period = -1;
  bool force = false;
  kube::Duration timeout;
  bool wait = false;

  void AddFlags(cli::FlagSet& flags);
};

struct ApplyDeleteOptions {
  kube::resource::FilenameOptions FilenameOptions;
  std::string CascadingStrategy = "Background";  // deletion propagation policy
  bool ForceDeletion = false;
  int64_t GracePeriod = -1;
  kube::Duration Timeout;
  bool WaitForDeletion = false;
};

struct ApplyFlags {
  std::shared_ptr<kube::cmdutil::Factory> Factory;
  kube::cmdutil::PrintFlags PrintFlags = kube::cmdutil::PrintFlags::ForOperation("created");
  ApplyDeleteFlags DeleteFlags;
  std::string DryRun = "none";
  std::string Selector;
  bool All = false;
  bool Overwrite = true;
  bool OpenAPIPatch = true;
  kube::IOStreams IOStreams;

  ApplyFlags(std::shared_ptr<kube::cmdutil::Factory> factory, kube::IOStreams streams)
      : Factory(std::move(factory)), IOStreams(streams) {}
  void AddFlags(cli::Command& cmd);
};

ApplyFlags NewApplyFlags(std::shared_ptr<kube::cmdutil::Factory> factory, kube::IOStreams streams);

struct ApplyOptions {
  kube::printers::PrintFlags PrintFlags;
  std::function<kube::Result<std::unique_ptr<kube::printers::Printer>>(const std::string&)>
      ToPrinter;
  ApplyDeleteOptions DeleteOptions;
  std::string Selector;
  kube::cmdutil::DryRunStrategy DryRunStrategy = kube::cmdutil::DryRunStrategy::kNone;
  std::optional<kube::cmdutil::QueryParamVerifier> DryRunVerifier;
  bool All = false;
  bool Overwrite = true;
  bool OpenAPIPatch = true;
  std::shared_ptr<kube::resource::Builder> Builder;
  std::shared_ptr<const kube::discovery::OpenAPIDocument> OpenAPISchema;
  std::string Namespace;
  bool EnforceNamespace = false;
  std::shared_ptr<kube::Clock> Clock;
  kube::IOStreams IOStreams;

  explicit ApplyOptions(kube::IOStreams streams) : IOStreams(streams) {}

  kube::Status Validate() const;
  kube::Status Run();
  kube::Result<std::vector<std::shared_ptr<kube::resource::Info>>> GetObjects();

 private:
  kube::Status applyOneObject(kube::resource::Info& info);
  kube::Status printObjects();
  kube::Status printObject(const kube::resource::Info& info, const std::string& operation);
  bool printsPerObject() const;

  std::vector<std::shared_ptr<kube::resource::Info>> objects_;
  std::optional<kube::Error> objects_error_;
  bool objects_cached_ = false;
};

kube::Result<ApplyOptions> ToOptions(ApplyFlags& flags, cli::Command& cmd, const cli::Args& args);

// "Warning: Detected changes to resource <name> which is currently being deleted."
void WarnIfDeleting(const kube::api::Object& obj, std::ostream& err_out);

std::unique_ptr<cli::Command> NewCmdApply(const std::string& base_name,
                                          std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams);

}  // namespace tavor::cmd::apply
