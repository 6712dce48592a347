/*
 * Binds the fields of a DeleteFlags object to command-line flags, so that parsing writes straight
 * into it; values are only stored here, and combining or acting on them is left to the code that
 * reads the object.
 */
#include "kube/cmdutil/delete_flags.h"

namespace kube::cmdutil {

// The cascading strategy and the grace period get no flag, so registration leaves them at their
// initial "background" and -1.
void DeleteFlags::AddFlags(cli::FlagSet& flags, const std::string& usage) {
  flags.BoolVarP(&file_names.recursive, "recursive", "R", false,
                 "Process the directory used in -f, --filename recursively. Useful when you want "
                 "to manage related manifests organized within the same directory.");
  // The help text comes from the caller, unlike that of the other flags, which is fixed here.
  flags.StringSliceVarP(&file_names.filenames, "filename", "f", {}, usage);
  // The exclusion named in the help is not enforced by registration: each of the three flags fills
  // its own field.
  flags.StringVarP(
      &file_names.kustomize, "kustomize", "k", "",
      "Process a kustomization directory. This flag can't be used together with -f or -R.");
  flags.StringVarP(&label_selector, "selector", "l", "",
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
  flags.StringVar(&field_selector, "field-selector", "",
                  "Selector (field query) to filter on, supports '=', '==', and '!='.(e.g. "
                  "--field-selector key1=value1,key2=value2). The server only supports a limited "
                  "number of field queries per type.");
  flags.BoolVar(&all, "all", false,
                "Delete all resources, in the namespace of the specified resource types.");
  flags.BoolVarP(&all_namespaces, "all-namespaces", "A", false,
                 "If present, list the requested object(s) across all namespaces. Namespace in "
                 "current context is ignored even if specified with --namespace.");
  flags.BoolVar(&force, "force", false,
                "If true, immediately remove resources from API and bypass graceful deletion. "
                "Note that immediate deletion of some resources may result in inconsistency or "
                "data loss and requires confirmation.");
  // Sets only its own field. The grace period of 1 mentioned in the help is not written to
  // grace_period here.
  flags.BoolVar(&now, "now", false,
                "If true, resources are signaled for immediate shutdown (same as "
                "--grace-period=1).");
  // The registered default is plain false. The change under --all that the help describes depends
  // on another flag's value, so it cannot be settled at registration.
  flags.BoolVar(&ignore_not_found, "ignore-not-found", false,
                "Treat \"resource not found\" as a successful delete. Defaults to \"true\" when "
                "--all is specified.");
  flags.StringVarP(&output, "output", "o", "",
                   "Output mode. Use \"-o name\" for shorter output (resource/name).");
}

}  // namespace kube::cmdutil
