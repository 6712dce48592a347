/*
 * Builds the edit command and leaves the editing itself to kube::editor::EditOptions. One shared
 * options object ties the parts together: parsing the flags writes into it, and the run callback
 * then fills in the rest and calls Complete, Validate and Run, stopping at the first error. The
 * flags must therefore be bound to the same object that the callback captures.
 */
#include "internal/cmd/edit/edit.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/cmdutil/validate_flag.h"

namespace tavor::cmd::edit {
namespace {

constexpr const char* kEditLong = R"(
		Edit a resource from the default editor.

		The edit command allows you to directly edit any API resource you can retrieve via the
		command-line tools. It will open the editor defined by your EDITOR
		environment variables, or fall back to 'vi' for Linux or 'notepad' for Windows.
		You can edit multiple objects, although changes are applied one at a time. The command
		accepts file names as well as command-line arguments, although the files you point to must
		be previously saved versions of resources.

		Editing is done with the API version used to fetch the resource.
		To edit using a specific API version, fully-qualify the resource, version, and group.

		The default format is YAML. To edit in JSON, specify "-o json".

		The flag --windows-line-endings can be used to force Windows line endings,
		otherwise the default for your operating system will be used.

		In the event an error occurs while updating, a temporary file will be created on disk
		that contains your unapplied changes. The most common error when updating a resource
		is another editor changing the resource on the server. When this occurs, you will have
		to apply your changes to the newer version of the resource, or update your temporary
		saved copy to include the latest resource version.)";

constexpr const char* kEditExample = R"(
		# Edit the deployment named 'demo'
		%s edit deployment demo)";

}  // namespace

std::unique_ptr<cli::Command> NewCmdEdit(std::shared_ptr<kube::cmdutil::Factory> factory,
                                         kube::IOStreams streams, kube::editor::GetEnvFunc getenv) {
  // Shared, because the callback and the flags go on using the object after this function has
  // returned.
  auto o = std::make_shared<kube::editor::EditOptions>(streams);
  o->GetEnv = std::move(getenv);
  auto filenames = std::make_shared<kube::cmdutil::FilenameFlags>("to use to edit the resource");
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit (RESOURCE/NAME | -f FILENAME)";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Edit a resource on the server";
  cmd->long_text = help::LongDesc(kEditLong);
  cmd->example = help::Examples(help::Wrapper(kEditExample, 1));
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  // The captures are copies of the shared pointers, so the callback keeps the options, the file
  // flags and the factory alive.
  cmd->run = [o, filenames, factory](cli::Command&, const cli::Args& args) {
    // A type alone, or one TYPE/NAME word, names no single object here: the name comes as its
    // own word (or from -f).
    if (args.size() == 1) {
      // No words at all pass this check, as with -f alone, and so do two or more, as in
      // "deployment demo". A single word is refused even next to -f.
      kube::cmdutil::CheckErr(
          kube::Error::New("the edit operation must specify a specific resource name"));
      // CheckErr can return after reporting, so without this the edit would go on.
      return;
    }
    // Read here and not while the command is built, because the flags hold their values only after
    // parsing.
    o->FilenameOptions = filenames->ToOptions();
    o->ProgramName = help::RootCommand();
    // A true result means an error was reported. Validate looks at the completed options, and Run,
    // which opens the editor, starts only when both have passed.
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };

  auto& flags = cmd->Flags();
  flags
      .BoolVar(&o->Record, "record", false,
               "Record current kubectl command in the resource annotation. If set to false, do "
               "not record the command. If set to true, record the command. If not set, default "
               "to updating the existing annotation value only if one already exists.")
      .Deprecated("--record will be removed in the future");
  // Each AddFlags call binds further flags to objects that live outside the command, so these
  // objects must outlast the parsing.
  o->PrintFlags.AddFlags(flags);
  filenames->AddFlags(flags);
  kube::cmdutil::AddValidateFlags(flags, &o->ValidateFlag);
  flags.BoolVar(&o->OutputPatch, "output-patch", false,
                "Output the patch if the resource is edited.");
  // Linux files end their lines with a line feed alone.
  flags.BoolVar(&o->WindowsLineEndings, "windows-line-endings", false,
                "Defaults to the line ending native to your platform.");
  // The permitted values in the help text are built from kSupportedSubresources, so a new entry
  // there shows up here without a change to this text.
  flags.StringVar(&o->Subresource, "subresource", "",
                  fmt::format("If specified, edit will operate on the subresource of the "
                              "requested object. Must be one of [{}]. This flag is alpha and may "
                              "change in the future.",
                              fmt::join(kube::editor::kSupportedSubresources, " ")));
  // The flags were given plain pointers into these objects, so both are handed to the command to
  // be kept with it.
  cmd->Retain(o);
  cmd->Retain(filenames);
  return cmd;
}

}  // namespace tavor::cmd::edit
