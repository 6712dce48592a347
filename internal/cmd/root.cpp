#include "internal/cmd/root.h"

#include <fmt/format.h>

#include "cli/man.h"
#include "cli/templater.h"
#include "cmd/help/help.h"
#include "internal/cmd/annotate/annotate.h"
#include "internal/cmd/apiresources/apiresources.h"
#include "internal/cmd/apply/apply.h"
#include "internal/cmd/create/create.h"
#include "internal/cmd/delete/delete.h"
#include "internal/cmd/describe/describe.h"
#include "internal/cmd/diff/diff.h"
#include "internal/cmd/edit/edit.h"
#include "internal/cmd/exec/exec.h"
#include "internal/cmd/get/get.h"
#include "internal/cmd/hints.h"
#include "internal/cmd/label/label.h"
#include "internal/cmd/logs/logs.h"
#include "internal/cmd/options/options.h"
#include "internal/cmd/proxy/proxy.h"
#include "internal/cmd/scale/scale.h"
#include "internal/cmd/set/set.h"
#include "internal/cmd/upload/upload.h"
#include "internal/cmd/util/factory.h"
#include "internal/cmd/version/version.h"
#include "internal/cmd/warning_writer.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/resource/url_reader.h"
#include "kube/rest/warnings.h"
#include "kube/util/log.h"
#include "kube/util/terminal.h"
#include "pkg/config/url_reader.h"
#include "pkg/options/config_flags.h"

namespace tavor::cmd {
namespace {

// The help groups, in the order help lists them.
enum Group {
  kBasicBeginner,
  kBasicIntermediate,
  kDeploy,
  kTroubleshooting,
  kAdvanced,
  kSettings,
  kSystem,
  kGroupCount
};

constexpr const char* kGroupHeadings[kGroupCount] = {
    "Basic Commands (Beginner):", "Basic Commands (Intermediate):",
    "Deploy Commands:",           "Troubleshooting and Debugging Commands:",
    "Advanced Commands:",         "Settings Commands:",
    "System Commands:",
};

constexpr const char* kDocumentationURL = "https://help.orbis.cloud/tavor/tavorctl";

// Reads "_" in flag names as "-", reporting each conversion: in force while the tree is being
// built, so that a flag registered with an underscore is noticed.
cli::NormalizeFunc WarnWordSepNormalizeFunc() {
  return cli::WarnWordSepNormalize([](std::string_view original, std::string_view converted) {
    kube::log::Warning(fmt::format(
        "using an underscore in a flag name is not supported. {} has been converted to {}.",
        original, converted));
  });
}

void AddLoggingFlags(cli::FlagSet& flags) {
  if (flags.Lookup("v") != nullptr) return;
  flags.Var(cli::NewFuncValue(
                "Level",
                [](std::string_view text) -> kube::Status {
                  auto level = KUBE_TRY(cli::ParseInt(text, 32));
                  kube::log::SetVerbosity(static_cast<int>(level));
                  return {};
                },
                [] { return std::to_string(kube::log::Verbosity()); }),
            "v", "v", "number for the log level verbosity");
  auto vmodule = std::make_shared<std::string>();
  flags.Var(cli::NewFuncValue(
                "moduleSpec",
                [vmodule](std::string_view text) -> kube::Status {
                  auto st = kube::log::SetVModule(text);
                  if (!st) return kube::Fail("syntax error: " + st.error().Message());
                  *vmodule = std::string(text);
                  return {};
                },
                [vmodule] { return *vmodule; }),
            "vmodule", "",
            "comma-separated list of pattern=N settings for file-filtered logging (only works for "
            "the default text "
            "log format)");
  // Log lines are written unbuffered, so the frequency has nothing to pace; the flag is kept
  // because users and scripts pass it.
  static kube::Duration flush_frequency;
  flags.DurationVar(&flush_frequency, "log-flush-frequency",
                    kube::Duration(5 * kube::Duration::kSecond),
                    "Maximum number of seconds between log flushes");
}

}  // namespace

std::unique_ptr<cli::Command> NewDefaultCommand(std::vector<std::string> arguments) {
  return NewDefaultCommandWithArgs(CtlOption{std::move(arguments), kube::IOStreams::Standard()});
}

std::unique_ptr<cli::Command> NewDefaultCommandWithArgs(CtlOption o) {
  return NewCommand(std::move(o));
}

std::unique_ptr<cli::Command> NewCommand(CtlOption o) {
  const kube::IOStreams& streams = o.streams;
  auto warnings = std::make_shared<WarningWriter>(
      streams.err, WarningWriter::Options{.deduplicate = true,
                                          .color = kube::term::AllowsColor(streams.err_fd)});
  auto warnings_as_errors = std::make_shared<bool>(false);

  auto root = std::make_unique<cli::Command>();
  const std::string& name = help::CommandName();
  root->use = help::RootCommand();
  root->short_text = fmt::format("{} controls the Tavor manager", name);
  root->long_text = help::LongDesc(fmt::format(R"(
      {} controls the Tavor manager.

      Find more information at:
            {})",
                                               name, kDocumentationURL));
  root->run = [](cli::Command& cmd, const cli::Args&) { (void)cmd.Help(); };
  // Run as "kubectl tavor", the bash completion script completes that form too.
  if (name != help::RootCommand()) root->plugin_host = name.substr(0, name.find(' '));
  root->SetIn(streams.in);
  root->SetOut(streams.out);
  root->SetErr(streams.err);

  root->persistent_pre_run = [warnings](cli::Command&, const cli::Args&) {
    kube::rest::SetDefaultWarningHandler(warnings);
  };
  root->persistent_post_run_e = [warnings, warnings_as_errors](cli::Command&,
                                                               const cli::Args&) -> kube::Status {
    if (!*warnings_as_errors) return {};
    int count = warnings->WarningCount();
    if (count == 0) return {};
    return kube::Fail(count == 1 ? fmt::format("{} warning received", count)
                                 : fmt::format("{} warnings received", count));
  };
  root->SetGlobalNormalizationFunc(WarnWordSepNormalizeFunc());

  root->PersistentFlags().BoolVar(
      warnings_as_errors.get(), "warnings-as-errors", false,
      "Treat warnings received from the server as errors and exit with a non-zero exit code");

  auto config = ::tavor::options::NewConfig();
  config->WithDiscoveryQPS(50.0f);
  config->AddFlags(root->PersistentFlags());

  // One factory per run; resource commands take its toolkit factory, service commands (exec,
  // upload) the factory itself.
  auto factory = util::NewOrbisCloudFactory(config);
  // Manifests named by URL (-f https://...) travel as the Cloud API client's requests do.
  kube::resource::SetURLReader(::tavor::config::NewURLReader());
  root->Retain(factory);
  std::shared_ptr<kube::cmdutil::Factory> kube_factory = factory->NewCmdFactory();
  // "-n <TAB>" offers the server's namespaces, on every command.
  (void)root->RegisterFlagCompletionFunc(
      "namespace", [kube_factory](cli::Command&, const cli::Args&, std::string_view to_complete) {
        cli::Completions c{.candidates = {}, .directive = cli::kShellCompDirectiveNoFileComp};
        if (kube_factory)
          c.candidates = kube::cmdutil::CompGetResource(*kube_factory, "namespace", to_complete);
        return c;
      });

  // Every grouped command, in construction order; adding a command is one line here, e.g.
  //   grouped.emplace_back(kBasicIntermediate, get::NewCmdGet(name, kube_factory, streams));
  std::vector<std::pair<Group, std::unique_ptr<cli::Command>>> grouped;
  grouped.emplace_back(kBasicBeginner, create::NewCmdCreate(kube_factory, streams));
  grouped.emplace_back(kBasicBeginner, set::NewCmdSet(kube_factory, streams));
  grouped.emplace_back(kBasicIntermediate, get::NewCmdGet(name, kube_factory, streams));
  grouped.emplace_back(kBasicIntermediate, edit::NewCmdEdit(kube_factory, streams));
  grouped.emplace_back(kBasicIntermediate, del::NewCmdDelete(kube_factory, streams));
  grouped.emplace_back(kDeploy, scale::NewCmdScale(kube_factory, streams));
  grouped.emplace_back(kTroubleshooting, describe::NewCmdDescribe(name, kube_factory, streams));
  grouped.emplace_back(kTroubleshooting, logs::NewCmdLogs(kube_factory, streams));
  grouped.emplace_back(kTroubleshooting, exec::NewCmdExec(factory, streams));
  grouped.emplace_back(kTroubleshooting, proxy::NewCmdProxy(kube_factory, streams));
  grouped.emplace_back(kAdvanced, diff::NewCmdDiff(kube_factory, streams));
  grouped.emplace_back(kAdvanced, apply::NewCmdApply(name, kube_factory, streams));
  grouped.emplace_back(kAdvanced, upload::NewCmdUpload(factory, streams));
  grouped.emplace_back(kSettings, label::NewCmdLabel(kube_factory, streams));
  grouped.emplace_back(kSettings, annotate::NewCmdAnnotate(name, kube_factory, streams));
  grouped.emplace_back(kSystem, version::NewCmdVersion());

  cli::CommandGroups groups;
  for (int g = 0; g < kGroupCount; ++g) {
    cli::CommandGroup group{kGroupHeadings[g], {}};
    for (auto& [which, cmd] : grouped) {
      if (which == g && cmd) group.commands.push_back(root->AddCommand(std::move(cmd)));
    }
    if (!group.commands.empty()) groups.push_back(std::move(group));
  }
  cli::ActsAsRootCommand(*root, {"options", "completion"}, std::move(groups));
  root->silence_usage = true;

  // Commands outside every group: api-resources joins here, before options.
  root->AddCommand(apiresources::NewCmdAPIResources(kube_factory, streams));
  root->AddCommand(cmd::options::NewCmdOptions(streams.out));
  // "__man DIR" writes the manual pages of the whole tree; hidden like "__complete".
  root->AddCommand(cli::NewManCommand({.section = "1",
                                       .date = "",
                                       .source = version::ProgramVersion(),
                                       .manual = "tavorctl Manual"}));

  root->SetGlobalNormalizationFunc(cli::WordSepNormalize);
  return root;
}

int Execute(cli::Command& root, const std::vector<std::string>& args) {
  kube::cmdutil::SetErrorHintFunc(ErrorHint);
  root.SetGlobalNormalizationFunc(cli::WordSepNormalize);
  root.silence_errors = true;
  AddLoggingFlags(root.PersistentFlags());
  // Logging needs no start-up work of its own (lines are written unbuffered); the hook stays
  // the single place where a command's run begins.
  auto inner = root.persistent_pre_run;
  root.persistent_pre_run = [inner](cli::Command& cmd, const cli::Args& a) {
    if (inner) inner(cmd, a);
  };
  root.SetArgs(args);
  kube::Status status;
  // Failures travel as values; a library exception that still gets this far is a fault of
  // ours, and is reported as an error instead of aborting the process without a word.
  try {
    status = root.ExecuteC().second;
  } catch (const std::bad_alloc&) {
    status = kube::Fail(kube::Error::New("out of memory"));
  } catch (const std::exception& e) {
    status = kube::Fail(kube::Error::Format("internal error: {}", e.what()));
  }
  kube::log::Flush();
  if (!status) {
    kube::cmdutil::CheckErr(status.error());
    return kube::cmdutil::kDefaultErrorExitCode;
  }
  return 0;
}

}  // namespace tavor::cmd
