/*
 * Carries a create sub-command from its parsed flags to an object that is created or just printed.
 * The command registers GeneratorFlags, calls CompleteGenerator when it runs, builds its object
 * with NewObjectMeta for the metadata, and passes both to RunGenerator. The two calls need the
 * same GeneratorFlags, because completion stores the dry-run suffix in the print flags that
 * RunGenerator builds its printer from. Objects keep their insertion order until a request or the
 * generic printer needs the sorted form.
 */
#include "internal/cmd/create/generator.h"

#include <fmt/format.h>

#include <set>

#include "internal/cmd/create/save_config.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/validate_flag.h"

namespace tavor::cmd::create {
namespace {

// The typed object's annotation: its own compact JSON in field order, annotations (which
// Go's omitempty drops when empty) placed after labels as the metadata type orders them.
void setLastApplied(Ordered& obj) {
  // Serialized before the annotation is added, so the saved configuration never contains itself.
  std::string config = MarshalOrdered(obj) + "\n";
  Ordered meta = Ordered::object();
  for (const auto& [key, value] : obj["metadata"].items()) {
    static const std::set<std::string> kBefore = {"name",
                                                  "generateName",
                                                  "namespace",
                                                  "selfLink",
                                                  "uid",
                                                  "resourceVersion",
                                                  "generation",
                                                  "creationTimestamp",
                                                  "deletionTimestamp",
                                                  "deletionGracePeriodSeconds",
                                                  "labels"};
    // The first key that belongs after labels triggers the insertion, so the annotation lands just
    // ahead of it.
    if (!kBefore.contains(key) && !meta.contains("annotations")) {
      meta["annotations"] = {{kube::cmdutil::kLastAppliedConfigAnnotation, config}};
    }
    meta[key] = value;
  }
  // Metadata made of nothing but the keys listed above, such as NewObjectMeta returns, gets the
  // annotation at its end.
  if (!meta.contains("annotations"))
    meta["annotations"] = {{kube::cmdutil::kLastAppliedConfigAnnotation, config}};
  obj["metadata"] = std::move(meta);
}

}  // namespace

void GeneratorFlags::AddFlags(cli::FlagSet& flags) {
  print.AddFlags(flags);
  AddSaveConfigFlag(flags, &save_config);
  kube::cmdutil::AddValidateFlags(flags, &validate);
  kube::cmdutil::AddDryRunFlag(flags, &dry_run);
}

void GeneratorFlags::AddFieldManagerFlag(cli::FlagSet& flags) {
  flags.StringVar(&field_manager, "field-manager", field_manager,
                  "Name of the manager used to track field ownership.");
}

kube::Result<std::string> NameFromCommandArgs(cli::Command& cmd, const cli::Args& args) {
  // -1 means there was no "--", so all the words count. For "d1 -- sleep 10" the count is 1 and
  // the container's command is left out of it.
  int count = cmd.ArgsLenAtDash();
  if (count == -1) count = static_cast<int>(args.size());
  if (count != 1) {
    return kube::Fail(kube::cmdutil::UsageErrorf(cmd.CommandPath(),
                                                 "exactly one NAME is required, got {}", count));
  }
  return args[0];
}

kube::Result<GeneratorOptions> CompleteGenerator(kube::cmdutil::Factory& f, cli::Command& cmd,
                                                 const cli::Args& args, GeneratorFlags& flags) {
  GeneratorOptions o;
  o.name = KUBE_TRY(NameFromCommandArgs(cmd, args));
  // The configuration itself is dropped; the call is here so that a bad one stops the command at
  // this point.
  KUBE_TRY(f.ToRESTConfig());
  o.dry_run = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(flags.dry_run));
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  o.ns = ns.name;
  o.enforce_namespace = ns.explicitly_set;
  flags.print.Values().dry_run_suffix = kube::cmdutil::DryRunSuffix(o.dry_run);
  // This printer is thrown away. Building it now makes an unusable output format fail before
  // anything is created.
  KUBE_TRY(flags.print.ToPrinter());
  o.validation_directive = KUBE_TRY(kube::cmdutil::GetValidationDirective(flags.validate));
  return o;
}

kube::Status RunGenerator(kube::cmdutil::Factory& f, GeneratorFlags& flags,
                          const GeneratorOptions& o, Generated generated,
                          const kube::IOStreams& streams) {
  if (flags.save_config) setLastApplied(generated.object);
  auto printer = KUBE_TRY(flags.print.ToPrinter());
  if (o.dry_run == kube::cmdutil::DryRunStrategy::kClient) {
    // Handled apart from the printer, which gets the sorted form and would lose the field order.
    if (flags.print.Values().output_format == "json") {
      streams.out << PrintOrderedJSON(generated.object);
      return {};
    }
    return printer->PrintObj(ToSorted(generated.object), streams.out);
  }
  kube::rest::CreateOptions options;
  // A server dry run still sends the request, so what gets printed is the server's answer.
  options.dry_run = o.dry_run == kube::cmdutil::DryRunStrategy::kServer;
  options.field_manager = flags.field_manager;
  options.field_validation = o.validation_directive;
  auto client = KUBE_TRY(f.DynamicClient());
  // Uses the resolved namespace even when the user chose none and the object therefore carries
  // none.
  auto created = client->Resource(generated.gvr, generated.namespaced ? o.ns : "")
                     .Create(ToSorted(generated.object), options);
  if (!created) {
    if (generated.wrap_error) return kube::Fail(generated.wrap_error(created.error()));
    return kube::Fail(created.error());
  }
  return printer->PrintObj(*created, streams.out);
}

Ordered NewObjectMeta(const std::string& name, const std::string& ns, const Ordered& labels) {
  Ordered meta = Ordered::object();
  meta["name"] = name;
  if (!ns.empty()) meta["namespace"] = ns;
  meta["creationTimestamp"] = nullptr;
  // The default argument is a null value, not an object, so no labels key is written for it.
  if (labels.is_object() && !labels.empty()) meta["labels"] = labels;
  return meta;
}

}  // namespace tavor::cmd::create
