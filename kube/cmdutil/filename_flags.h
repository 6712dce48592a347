#pragma once
// The file-name flags (-f, -k, -R) of commands that take objects from manifests, written once
// and added by each such command with its own purpose in the -f help text.
#include <string>

#include "cli/flag.h"
#include "kube/resource/builder.h"

namespace kube::cmdutil {

class FilenameFlags {
 public:
  // `usage` completes "Filename, directory, or URL to files " ("identifying the resource to
  // get from a server.").
  explicit FilenameFlags(std::string usage) : usage_(std::move(usage)) {}

  // Registers -f, -k and -R. The flag set must not outlive this object.
  void AddFlags(cli::FlagSet& flags);

  const resource::FilenameOptions& ToOptions() const { return options_; }
  // True when neither -f nor -k was given.
  bool Empty() const { return options_.filenames.empty() && options_.kustomize.empty(); }

 private:
  std::string usage_;
  resource::FilenameOptions options_;
};

}  // namespace kube::cmdutil
