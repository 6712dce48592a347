/*
 * Binds -f, -k and -R directly to the fields of options_, so parsing the flags fills what
 * ToOptions and Empty read.
 */
#include "kube/cmdutil/filename_flags.h"

namespace kube::cmdutil {

void FilenameFlags::AddFlags(cli::FlagSet& flags) {
  // The fields' own current values serve as the flag defaults here and below, so the initial
  // values are written in one place, resource::FilenameOptions.
  flags.StringSliceVarP(&options_.filenames, "filename", "f", options_.filenames,
                        "Filename, directory, or URL to files " + usage_);
  flags.StringVarP(
      &options_.kustomize, "kustomize", "k", options_.kustomize,
      "Process the kustomization directory. This flag can't be used together with -f or -R.");
  flags.BoolVarP(&options_.recursive, "recursive", "R", options_.recursive,
                 "Process the directory used in -f, --filename recursively. Useful when you want "
                 "to manage related "
                 "manifests organized within the same directory.");
  // Completion offers manifests and folders for -f, folders for -k.
  (void)flags.SetAnnotation("filename", cli::kFilenameExtAnnotation, {"json", "yaml", "yml"});
  (void)flags.SetAnnotation("kustomize", cli::kSubdirsInDirAnnotation, {});
}

}  // namespace kube::cmdutil
