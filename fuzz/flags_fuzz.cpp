// Fuzzes the command-line parser: a small command tree with flags of every kind (persistent and
// local, shorthands, optional values, slices, arrays, maps, durations, a required flag) takes any
// argument list (the input split at NUL bytes) to a run, a flag error or help, never a crash.
// The completion protocol (__complete), help and suggestions run over the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flag.h"
#include "kube/util/duration.h"

namespace {

struct Values {
  bool verbose = false, all = false;
  std::string ns, output, selector;
  int replicas = 0;
  int64_t limit = 0;
  float ratio = 0;
  kube::Duration timeout{};
  std::vector<std::string> slice, array;
  std::map<std::string, std::string> labels;
};

std::unique_ptr<cli::Command> Tree(Values& v, std::ostream& out) {
  auto root = std::make_unique<cli::Command>();
  root->use = "tool";
  root->silence_errors = true;
  root->SetOut(out);
  root->SetErr(out);
  root->SetGlobalNormalizationFunc(cli::WordSepNormalize);
  auto& persistent = root->PersistentFlags();
  persistent.StringVarP(&v.ns, "namespace", "n", "", "namespace");
  persistent.BoolVarP(&v.verbose, "verbose", "v", false, "verbose");
  persistent.DurationVar(&v.timeout, "request-timeout", kube::Duration{}, "timeout");

  auto get = std::make_unique<cli::Command>();
  get->use = "get [TYPE] [NAME]";
  get->aliases = {"g"};
  get->valid_args = {"pods", "services"};
  get->run = [](cli::Command&, const cli::Args&) {};
  auto& flags = get->Flags();
  flags.StringVarP(&v.output, "output", "o", "", "format");
  flags.StringVarP(&v.selector, "selector", "l", "", "selector").NoOptDefVal("all");
  flags.BoolVarP(&v.all, "all-namespaces", "A", false, "all");
  flags.IntVar(&v.replicas, "replicas", 1, "replicas");
  flags.Int64Var(&v.limit, "chunk-size", 500, "chunk");
  flags.Float32Var(&v.ratio, "ratio", 0.5f, "ratio");
  flags.StringSliceVar(&v.slice, "columns", {}, "columns");
  flags.StringArrayVarP(&v.array, "filename", "f", {}, "files");
  flags.StringToStringVar(&v.labels, "labels", {}, "labels");
  get->RegisterFlagCompletionFunc("output", [](cli::Command&, const cli::Args&, std::string_view) {
    return cli::Completions{{"json", "yaml"}, cli::kShellCompDirectiveNoFileComp};
  });
  root->AddCommand(std::move(get));

  auto set = std::make_unique<cli::Command>();
  set->use = "set SUBCOMMAND";
  auto image = std::make_unique<cli::Command>();
  image->use = "image RESOURCE CONTAINER=IMAGE";
  image->run_e = [](cli::Command& cmd, const cli::Args& args) -> kube::Status {
    if (args.empty()) return kube::Fail("an image is required");
    (void)cmd.ArgsLenAtDash();
    return {};
  };
  image->Flags().StringVar(&v.output, "field-manager", "", "manager");
  (void)image->MarkFlagRequired("field-manager");
  set->AddCommand(std::move(image));
  root->AddCommand(std::move(set));

  auto raw = std::make_unique<cli::Command>();
  raw->use = "plugin";
  raw->disable_flag_parsing = true;
  raw->run = [](cli::Command&, const cli::Args&) {};
  root->AddCommand(std::move(raw));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(std::move(current));
  if (args.size() > 64) return 0;

  Values values;
  std::ostringstream out;
  auto root = Tree(values, out);
  root->SetArgs(args);
  auto [cmd, status] = root->ExecuteC();
  if (cmd == nullptr && status) std::abort();
  if (!status && status.error().Message().empty()) std::abort();
  // The help of whichever command was reached renders whatever was parsed into its flags.
  if (cmd != nullptr) (void)cmd->Flags().FlagUsages(80);
  return 0;
}
