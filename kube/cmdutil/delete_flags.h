#pragma once
// The flags of the delete command, written once: file names (-f, -k, -R), selectors, --all,
// -A, --force, --now, --ignore-not-found and -o. Every deletion uses background cascading and
// the server's grace period unless --now or --force changes it, so neither is a flag.
#include <cstdint>
#include <string>

#include "cli/flag.h"
#include "kube/resource/builder.h"

namespace kube::cmdutil {

struct DeleteFlags {
  resource::FilenameOptions file_names;
  std::string label_selector;
  std::string field_selector;
  bool all = false;
  bool all_namespaces = false;
  std::string cascading_strategy = "background";
  bool force = false;
  int64_t grace_period = -1;  // seconds; negative: none sent
  bool ignore_not_found = false;
  bool now = false;
  std::string output;

  // Registers the flags in delete's order; `usage` is the whole -f help text. The flag set
  // must not outlive this object.
  void AddFlags(cli::FlagSet& flags, const std::string& usage);
};

}  // namespace kube::cmdutil
