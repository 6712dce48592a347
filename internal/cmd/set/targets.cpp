/*
 * Turns the shared flags into the objects to change and the options for patching them. AddFlags
 * binds the flags to fields, Complete derives the strategy, printer and namespace from the parsed
 * values, and Infos and Sending only read the fields. The order is therefore AddFlags, parsing,
 * Complete, then the other two.
 */
#include "internal/cmd/set/targets.h"

#include "kube/typed/json_printer.h"

namespace tavor::cmd::set {

std::string WithPodTemplateKinds(const std::string& long_text) {
  return long_text +
         "\n\n        pod (po), replicationcontroller (rc), deployment (deploy), daemonset (ds), "
         "statefulset (sts), cronjob (cj), replicaset (rs)";
}

kube::Error LocalResourceError() {
  return kube::Error::New(
      "error: you must specify resources by --filename when --local is set.\n"
      "Example resource "
      "specifi"
      "cations include:\n"
      "   '-f rsrc.yaml'\n"
      "   '--filename=rsrc.json'");
}

void Targets::AddFlags(cli::FlagSet& flags, const std::string& all_help,
                       const std::string& local_help) {
  print.AddFlags(flags);
  files.AddFlags(flags);
  flags.BoolVar(&all, "all", false, all_help);
  flags.BoolVar(&local, "local", false, local_help);
  kube::cmdutil::AddDryRunFlag(flags, &dry_run);
  // The flag's default is the field's current value, so a field_manager set before this call
  // becomes the default.
  flags.StringVar(&field_manager, "field-manager", field_manager,
                  "Name of the manager used to track field ownership.");
  flags.StringVarP(&selector, "selector", "l", "",
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
}

kube::Status Targets::Complete(kube::cmdutil::Factory& f) {
  strategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(dry_run));
  // The suffix must be in the print flags before the next line builds the printer from them.
  print.Values().dry_run_suffix = kube::cmdutil::DryRunSuffix(strategy);
  printer = KUBE_TRY(kube::typed::TypedPrinterFor(print.Values()));
  auto namespace_info = f.ToRawKubeConfigLoader()->Namespace();
  // Local files need no connection settings.
  if (!namespace_info && !local) return kube::Fail(namespace_info.error());
  // When the lookup fails under --local, ns keeps its default-constructed value and Infos passes
  // that to the builder.
  if (namespace_info) ns = *namespace_info;
  return {};
}

kube::Result<std::vector<std::shared_ptr<kube::resource::Info>>> Targets::Infos(
    kube::cmdutil::Factory& f, const std::vector<std::string>& resources) const {
  auto builder = f.NewBuilder();
  builder->Local(local)
      .ContinueOnError()
      .NamespaceParam(ns.name)
      .DefaultNamespace()
      .FilenameParam(ns.explicitly_set, files.ToOptions())
      .Flatten();
  // Under --local the selector, --all and `resources` never reach the builder, so refusing named
  // objects is left to the caller, with LocalResourceError.
  if (!local) {
    builder->LabelSelectorParam(selector).ResourceTypeOrNameArgs(all, resources).Latest();
  }
  return builder->Do().Infos();
}

kube::set::SendOptions Targets::Sending(std::string failure) const {
  return {.local = local,
          .strategy = strategy,
          .field_manager = field_manager,
          .failure = std::move(failure),
          .after_patch = {}};
}

}  // namespace tavor::cmd::set
