#pragma once
// What the generator sub-commands of create share: their common flags (output, --save-config,
// --validate, --dry-run, --field-manager), the NAME argument, and the run that creates (or
// only prints, with --dry-run=client) the object they built.
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "internal/cmd/create/ordered_json.h"
#include "kube/api/schema.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::create {

struct GeneratorFlags {
  kube::cmdutil::PrintFlags print = kube::cmdutil::PrintFlags::ForOperation("created");
  bool save_config = false;
  std::string validate = "strict";
  std::string dry_run = "none";
  std::string field_manager = "kubectl-create";

  // Output flags, --save-config, --validate and --dry-run.
  void AddFlags(cli::FlagSet& flags);
  // --field-manager, which kubectl registers after each generator's own flags.
  void AddFieldManagerFlag(cli::FlagSet& flags);
};

// The common options once completed.
struct GeneratorOptions {
  std::string name;
  std::string ns;
  bool enforce_namespace = false;
  kube::cmdutil::DryRunStrategy dry_run = kube::cmdutil::DryRunStrategy::kNone;
  std::string validation_directive;

  // The namespace written into the object: only one the user chose.
  std::string ObjectNamespace() const { return enforce_namespace ? ns : ""; }
};

// The object to create and where it goes.
struct Generated {
  Ordered object;
  kube::api::GroupVersionResource gvr;
  bool namespaced = true;
  // Wraps the server's refusal ("failed to create configmap: %v"); unset: unchanged.
  std::function<kube::Error(const kube::Error&)> wrap_error;
};

// The single NAME before any "--": "exactly one NAME is required, got %d" otherwise.
kube::Result<std::string> NameFromCommandArgs(cli::Command& cmd, const cli::Args& args);

// Reads the name, the REST configuration, the namespace and the flags, in kubectl's order.
kube::Result<GeneratorOptions> CompleteGenerator(kube::cmdutil::Factory& f, cli::Command& cmd,
                                                 const cli::Args& args, GeneratorFlags& flags);

// --save-config, then the creation (unless the dry run is the client's), then the print.
kube::Status RunGenerator(kube::cmdutil::Factory& f, GeneratorFlags& flags,
                          const GeneratorOptions& o, Generated generated,
                          const kube::IOStreams& streams);

// New typed metadata in the Go type's field order: name, namespace, creationTimestamp, labels.
Ordered NewObjectMeta(const std::string& name, const std::string& ns,
                      const Ordered& labels = Ordered());

}  // namespace tavor::cmd::create
