#pragma once
// What the set sub-commands share on the command line: the objects to change (-f, -k, -R,
// TYPE NAME, -l, --all, --local), the dry run, the field manager and the printer of the
// changed objects.
#include <memory>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/printers/printer.h"
#include "kube/resource/builder.h"
#include "kube/set/patches.h"
#include "kube/util/error.h"

namespace tavor::cmd::set {

// A long help text followed by the kinds that have pod templates, as kubectl prints them: an
// indented block whose leading blanks and tab end at column 8.
std::string WithPodTemplateKinds(const std::string& long_text);

// Refused when objects are named on the command line together with --local.
kube::Error LocalResourceError();

struct Targets {
  Targets(std::string operation, std::string filename_usage)
      : files(std::move(filename_usage)),
        print(kube::cmdutil::PrintFlags::ForOperation(std::move(operation))) {}

  // -f/-k/-R, --all, --local (with its help text), --dry-run, --field-manager and -l.
  void AddFlags(cli::FlagSet& flags, const std::string& all_help, const std::string& local_help);
  // The dry-run strategy, the printer (with the dry-run suffix) and the namespace.
  kube::Status Complete(kube::cmdutil::Factory& f);
  // The objects: from the files only with --local, else the files and `resources` fetched from
  // the server.
  kube::Result<std::vector<std::shared_ptr<kube::resource::Info>>> Infos(
      kube::cmdutil::Factory& f, const std::vector<std::string>& resources) const;
  // How the patches are sent; `failure` leads a refused patch's error.
  kube::set::SendOptions Sending(std::string failure) const;

  kube::cmdutil::FilenameFlags files;
  kube::cmdutil::PrintFlags print;
  std::unique_ptr<kube::printers::Printer> printer;
  std::string selector, dry_run = "none", field_manager = "kubectl-set";
  bool all = false, local = false;
  kube::cmdutil::DryRunStrategy strategy = kube::cmdutil::DryRunStrategy::kNone;
  kube::cmdutil::NamespaceInfo ns;
};

}  // namespace tavor::cmd::set
