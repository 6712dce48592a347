#pragma once
// The printing flags a command offers (-o, --template, --show-labels, --sort-by, ...), written
// once and added by every command that prints objects. The flags bind straight into a
// kube::printers::PrintFlags, which then chooses the printer.
//
//   auto flags = std::make_shared<cmdutil::PrintFlags>(cmdutil::PrintFlags::ForGet());
//   flags->AddFlags(cmd->Flags());
//   ...
//   auto printer = KUBE_TRY(flags->ToPrinter());
#include <memory>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "kube/printers/print_flags.h"
#include "kube/printers/printer.h"
#include "kube/util/error.h"

namespace kube::cmdutil {

class PrintFlags {
 public:
  explicit PrintFlags(printers::PrintFlags values) : values_(std::move(values)) {}

  // The flags of get: every output format, the table decorations and --sort-by.
  static PrintFlags ForGet() { return PrintFlags(printers::PrintFlags::ForGet()); }
  // The flags of commands that print what they changed ("created", "configured").
  static PrintFlags ForOperation(std::string operation) {
    return PrintFlags(printers::PrintFlags::ForOperation(std::move(operation)));
  }

  // Registers the flags the printer groups of these values call for, in the order kubectl
  // registers them: the JSON/YAML group, the templates, the table decorations, -o, then
  // --no-headers. The flag set must not outlive this object.
  void AddFlags(cli::FlagSet& flags);

  // "Output format. One of: (json, yaml, ...)." plus the pointers to the template syntaxes.
  std::string OutputHelp() const;

  printers::PrintFlags& Values() { return values_; }
  const printers::PrintFlags& Values() const { return values_; }
  std::vector<std::string> AllowedFormats() const { return values_.AllowedFormats(); }
  Result<std::unique_ptr<printers::Printer>> ToPrinter() const { return values_.ToPrinter(); }

 private:
  printers::PrintFlags values_;
};

}  // namespace kube::cmdutil
