#pragma once
// The editing loop behind `edit` and `create --edit`: objects are written to a temporary file
// (YAML with an explanatory header, or JSON), the user's editor opens it, and what was saved is
// patched onto the live objects (or created, before create). A failed change reopens the
// editor with the reasons in the header; unapplied work is kept on disk and named.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/editor/editor.h"
#include "kube/resource/builder.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace kube::editor {

enum class EditMode { kNormal, kEditBeforeCreate };

// The subresources edit can operate on.
inline const std::vector<std::string> kSupportedSubresources = {"status"};

struct EditOptions {
  EditMode Mode = EditMode::kNormal;
  resource::FilenameOptions FilenameOptions;
  // -o and the printing flags; the operation word changes per object ("edited", "skipped").
  cmdutil::PrintFlags PrintFlags = cmdutil::PrintFlags::ForOperation("edited");
  bool OutputPatch = false;
  bool WindowsLineEndings = false;
  std::string Subresource;
  std::string ValidateFlag = "strict";
  bool ApplyAnnotation = false;  // --save-config of create
  std::string FieldManager = "kubectl-edit";
  bool Record = false;  // --record: accepted, records nothing
  IOStreams Streams;
  // The environment the editor is chosen from, and the program name in temporary file names.
  GetEnvFunc GetEnv = ProcessEnv();
  std::string ProgramName = "tavorctl";

  explicit EditOptions(IOStreams streams, EditMode mode = EditMode::kNormal)
      : Mode(mode), Streams(streams) {}

  Status Complete(cmdutil::Factory& f, const cli::Args& args);
  Status Validate() const;
  Status Run();

 private:
  struct Results;
  struct Header;
  Status editInfos(std::vector<std::shared_ptr<resource::Info>> infos);
  Status visitToPatch(std::vector<std::shared_ptr<resource::Info>>& originals,
                      std::vector<std::shared_ptr<resource::Info>>& updated, Results& results);
  Status visitToCreate(std::vector<std::shared_ptr<resource::Info>>& updated);
  Status printAs(const std::string& operation, const api::Object& obj);
  Result<std::string> printForEditing(const api::Object& obj) const;

  cmdutil::Factory* factory_ = nullptr;
  std::string validation_directive_;
  std::shared_ptr<cmdutil::QueryParamVerifier> verifier_;
  std::string namespace_;
  std::string edit_format_ = "yaml";
  bool add_header_ = true;
  std::string ext_ = ".yaml";
  resource::BuilderResult original_;
  std::map<std::string, nlohmann::json> managed_fields_;  // by uid
};

}  // namespace kube::editor
