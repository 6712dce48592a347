/*
 * Creates the objects found in manifests, one request per object, and prints each result.
 * NewCmdCreate makes one CreateOptions that the flags write into and the run function reads. A run
 * copies the file names in, then calls Complete, Validate and RunCreate in that order, because
 * RunCreate relies on the verifiers and the printer that Complete sets up. With --edit, RunCreate
 * hands over to RunEditOnCreate instead of building and visiting the objects itself.
 */
#include "internal/cmd/create/create.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "internal/cmd/create/generators.h"
#include "internal/cmd/create/save_config.h"
#include "kube/api/object.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/cmdutil/source_error.h"
#include "kube/cmdutil/subcommand_run.h"
#include "kube/cmdutil/validate_flag.h"
#include "kube/editor/edit_options.h"
#include "kube/util/errors.h"

namespace tavor::cmd::create {
namespace {

constexpr const char* kCreateLong = R"(
		Create a resource from a file or from stdin.

		JSON and YAML formats are accepted.)";

// Holds three %s placeholders, the count passed to help::Wrapper in NewCmdCreate.
constexpr const char* kCreateExample = R"(
		# Create a deployment(represents an application in tavor) using the data in .json
		%s create -f ./deployment.json

		# Create a deployment based on the JSON passed into stdin
		cat deployment.json | %s create -f -

		# Edit the data in registry.yaml in JSON then create the resource using the edited data
		%s create -f registry.yaml --edit -o json)";

}  // namespace

kube::Status RunEditOnCreate(kube::cmdutil::Factory& f,
                             const kube::cmdutil::PrintFlags& print_flags,
                             const kube::resource::FilenameOptions& options,
                             const std::string& validate, bool save_config,
                             const kube::IOStreams& streams) {
  kube::editor::EditOptions o(streams, kube::editor::EditMode::kEditBeforeCreate);
  o.FilenameOptions = options;
  o.ValidateFlag = validate;
  o.PrintFlags = print_flags;
  o.ApplyAnnotation = save_config;
  // Requests made after editing carry this field manager, while the plain path in RunCreate sends
  // the empty fieldManager member.
  o.FieldManager = "kubectl-create";
  o.ProgramName = help::RootCommand();
  // The argument list is empty because the objects come from FilenameOptions, set above; Complete
  // has to succeed before Run.
  KUBE_TRY_STATUS(o.Complete(f, {}));
  return o.Run();
}

// The word "created" is what the default output puts after the name, as in "pod/web created".
CreateOptions::CreateOptions(kube::IOStreams streams)
    : PrintFlags(std::make_shared<kube::cmdutil::PrintFlags>(
          kube::cmdutil::PrintFlags::ForOperation("created"))),
      IOStreams(streams) {}

// Turns the raw flag strings into the values RunCreate uses. It must run after flag parsing, and a
// failure leaves the options partly filled, so RunCreate must not follow one.
kube::Status CreateOptions::Complete(kube::cmdutil::Factory& f, cli::Command& cmd,
                                     const cli::Args& args) {
  if (!args.empty()) {
    // Arguments are joined by spaces: a and b give "Unexpected args: [a b]".
    return kube::Fail(kube::cmdutil::UsageErrorf(cmd.CommandPath(), "Unexpected args: [{}]",
                                                 fmt::join(args, " ")));
  }
  DryRunStrategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(DryRun));
  // Set before ToPrinter below so that the printer is built with it; a client dry run then prints
  // "pod/web created (dry run)".
  PrintFlags->Values().dry_run_suffix = kube::cmdutil::DryRunSuffix(DryRunStrategy);

  auto dynamic = KUBE_TRY(f.DynamicClient());
  auto crds = kube::cmdutil::NewCRDFinder(dynamic);
  // Wrapped in a function so that the schema is asked for only when a verifier needs it. It holds
  // f by reference and is kept in the verifiers, so the factory must outlive their use; the run
  // function's shared pointer sees to that.
  auto openapi = [&f] { return f.OpenAPISchema(); };
  // Both verifiers are empty optionals until here, and RunCreate dereferences them without a test.
  DryRunVerifier.emplace(openapi, crds, "dryRun");
  FieldValidationVerifier.emplace(openapi, crds, "fieldValidation");

  ValidationDirective = KUBE_TRY(kube::cmdutil::GetValidationDirective(ValidateFlag));

  printer_ = KUBE_TRY(PrintFlags->ToPrinter());
  // Captures this, so the options must stay at their address: a copy of them would still print
  // through the original's printer and streams.
  PrintObj = [this](const kube::api::Object& obj) {
    return printer_->PrintObj(obj, IOStreams.out);
  };
  return {};
}

// Builds the object list from the files and creates the objects one by one. With ContinueOnError a
// failing object does not keep later ones from being tried, and the failures come back together
// from Visit.
kube::Status CreateOptions::RunCreate(kube::cmdutil::Factory& f, cli::Command& cmd) {
  if (EditBeforeCreate) {
    return RunEditOnCreate(f, *PrintFlags, FilenameOptions, ValidateFlag, SaveConfig, IOStreams);
  }
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  auto result =
      f.NewBuilder()
          ->Unstructured()
          .Schema(kube::cmdutil::NewSchemaValidator(ValidationDirective, *FieldValidationVerifier))
          .ContinueOnError()
          .NamespaceParam(ns.name)
          .DefaultNamespace()
          .FilenameParam(ns.explicitly_set, FilenameOptions)
          .LabelSelectorParam(Selector)
          .Flatten()
          .Do();
  KUBE_TRY_STATUS(result.Err());

  int count = 0;
  KUBE_TRY_STATUS(result.Visit([&](kube::resource::Info& info) -> kube::Status {
    // Done before the request so that the annotation is part of what is sent, and outside the
    // dry-run test so that a client dry run prints it as well.
    kube::cmdutil::CreateOrUpdateAnnotation(SaveConfig, info.object);
    // A client dry run sends no create request: it skips to the printing and shows the object as
    // built locally.
    if (DryRunStrategy != kube::cmdutil::DryRunStrategy::kClient) {
      kube::rest::CreateOptions options;
      if (DryRunStrategy == kube::cmdutil::DryRunStrategy::kServer) {
        // A server that does not know the dryRun parameter could create the object for real, so
        // support is confirmed before the request goes out.
        if (auto st = DryRunVerifier->HasSupport(info.mapping.gvk); !st) {
          return kube::Fail(kube::cmdutil::AddSourceToErr("creating", info.source, st.error()));
        }
        options.dry_run = true;
      }
      options.field_manager = fieldManager;
      options.field_validation = ValidationDirective;
      auto created = info.Client().Create(info.object, options);
      if (!created) {
        return kube::Fail(kube::cmdutil::AddSourceToErr("creating", info.source, created.error()));
      }
      // Replaces the local object by the server's answer, so the output below shows what was
      // stored, with the fields the server filled in.
      info.Refresh(std::move(*created));
    }
    ++count;
    return PrintObj(info.object);
  }));
  // Reached only when the visit had no error, so a zero count means the input held no objects,
  // such as a file of comments alone.
  if (count == 0) return kube::Fail(kube::Error::New("no objects passed to create"));
  return {};
}

std::unique_ptr<cli::Command> NewCmdCreate(std::shared_ptr<kube::cmdutil::Factory> factory,
                                           kube::IOStreams streams) {
  auto o = std::make_shared<CreateOptions>(streams);
  auto filenames = std::make_shared<kube::cmdutil::FilenameFlags>("to use to create the resource");
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "create -f FILENAME";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Create a resource from a file or from stdin";
  cmd->long_text = help::LongDesc(kCreateLong);
  cmd->example = help::Examples(help::Wrapper(kCreateExample, 3));
  cmd->run = [o, filenames, factory, streams](cli::Command& c, const cli::Args& args) {
    // Tested before Complete, so "create foo" without a file is answered as an unknown
    // sub-command, while "create -f x.yaml foo" gets the "Unexpected args" error.
    if (filenames->Empty()) {
      streams.err << "Error: must specify one of -f and -k\n\n";
      kube::cmdutil::DefaultSubCommandRun(streams.err)(c, args);
      return;
    }
    // The file names are known only after parsing, so they are copied here and not when the
    // command is built.
    o->FilenameOptions = filenames->ToOptions();
    if (kube::cmdutil::CheckErr(o->Complete(*factory, c, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->RunCreate(*factory, c));
  };

  auto& flags = cmd->Flags();
  filenames->AddFlags(flags);
  kube::cmdutil::AddValidateFlags(flags, &o->ValidateFlag);
  flags.BoolVar(&o->EditBeforeCreate, "edit", false, "Edit the API resource before creating");
  // Linux files end their lines with a line feed alone.
  flags.BoolVar(&o->WindowsLineEndings, "windows-line-endings", false,
                "Only relevant if --edit=true. Defaults to the line ending native to your "
                "platform.");
  AddSaveConfigFlag(flags, &o->SaveConfig);
  kube::cmdutil::AddDryRunFlag(flags, &o->DryRun);
  o->PrintFlags->AddFlags(flags);

  // The sub-commands receive the factory and the streams but not o, so the values set in
  // CreateOptions do not reach them.
  cmd->AddCommand(NewCmdCreateNamespace(factory, streams));
  cmd->AddCommand(NewCmdCreateConfigMap(factory, streams));
  cmd->AddCommand(NewCmdCreateService(factory, streams));
  cmd->AddCommand(NewCmdCreateDeployment(factory, streams));
  // The flags were registered with pointers into o and filenames, so both are tied to the life of
  // the command.
  cmd->Retain(o);
  cmd->Retain(filenames);
  return cmd;
}

}  // namespace tavor::cmd::create
