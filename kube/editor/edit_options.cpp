/*
 * Runs an edit session: writes objects to a temporary file, opens the user's editor on it and
 * sends the result to the server. Complete must run first, since it sets the objects, format,
 * namespace, verifier and factory that Run relies on. Run hands the objects to editInfos, which
 * reopens the editor with the reasons in a header while the text is refused, and otherwise goes on
 * to visitToPatch or visitToCreate. Results carries the outcome of one pass into the next, and
 * managed_fields_ holds what was hidden from the user until the objects are compared.
 */
#include "kube/editor/edit_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "kube/api/errors.h"
#include "kube/api/object.h"
#include "kube/api/status.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/validate_flag.h"
#include "kube/codec/json.h"
#include "kube/codec/yaml.h"
#include "kube/patch/json_merge_patch.h"
#include "kube/patch/strategic_merge_patch.h"
#include "kube/util/errors.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace kube::editor {
namespace {

using InfoList = std::vector<std::shared_ptr<resource::Info>>;

// Lines whose first non-blank character is "#" (but not "#!") removed.
std::string manualStrip(const std::string& file) {
  std::string out;
  size_t start = 0;
  // The text after the last line break counts as a line too, so a missing final newline stays
  // missing: "a\n#b\nc" becomes "a\nc".
  while (true) {
    auto nl = file.find('\n', start);
    std::string_view line(file.data() + start,
                          (nl == std::string::npos ? file.size() : nl) - start);
    auto first = line.find_first_not_of(" \t\r\n\v\f");
    bool comment =
        first != std::string_view::npos && line[first] == '#' && line.substr(first, 2) != "#!";
    if (!comment) {
      out += line;
      if (nl != std::string::npos) out += '\n';
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The first YAML document of the text, null when there is none (a file of comments).
Result<nlohmann::json> parseFirstDocument(const std::string& text) {
  auto docs = KUBE_TRY(codec::ParseYAMLDocuments(text));
  if (docs.empty()) return nlohmann::json(nullptr);
  return docs.front();
}

// The content without comments: its JSON form when it parses, else the text without comment
// lines. Two files compare equal when only comments or formatting differ.
std::string stripComments(const std::string& file) {
  auto parsed = parseFirstDocument(file);
  if (parsed) return codec::MarshalJSON(*parsed);
  return manualStrip(file);
}

// True when some line is neither blank nor a comment. Unlike manualStrip, this counts a "#!" line
// as a comment.
bool hasLines(const std::string& file) {
  std::istringstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto first = line.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos && line[first] != '#') return true;
  }
  return false;
}

std::string toCRLF(const std::string& text) {
  std::string out;
  // Reserves room for one line break per 16 characters, so 1600 characters get 1700; a text with
  // shorter lines just grows further.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Continues a header line's breaks as comment lines.
std::string hashOnLineBreak(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A break that is already followed by "#", or that ends the text, is copied as it is; "a\nb"
    // becomes "a\n# b".
    if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] != '#') {
      out += "\n# ";
    } else {
      out += s[i];
    }
  }
  return out;
}

// What the schema check finds wrong with the saved text before anything is sent: it must hold
// an object with apiVersion and kind. Empty when it does.
std::string validationProblem(const std::string& stripped) {
  auto parsed = parseFirstDocument(stripped);
  if (!parsed) return parsed.error().Message();
  if (!parsed->is_object()) return "invalid object to validate";
  // The checks stop at the first problem, so a text lacking both members is told about apiVersion
  // first. An explicit null counts as not set.
  auto api_version = parsed->find("apiVersion");
  if (api_version == parsed->end() || api_version->is_null()) return "apiVersion not set";
  if (!api_version->is_string()) return "apiVersion isn't string type";
  auto kind = parsed->find("kind");
  if (kind == parsed->end() || kind->is_null()) return "kind not set";
  if (!kind->is_string()) return "kind isn't string type";
  return "";
}

// The server's form of "this text failed validation", so that it is reported like any other
// invalid object.
Error newValidationError(const std::string& problem) {
  api::StatusError st;
  st.status = "Failure";
  st.code = 422;
  st.reason = "Invalid";
  st.message = " \"\" is invalid";
  st.details = api::StatusDetails{};
  // The problem text travels only in this cause. AddError copies the causes into the header of the
  // reopened file, which is where the user reads it.
  st.details->causes.push_back(
      {"FieldValueInvalid",
       fmt::format("Invalid value: \"The edited file failed validation\": {}", problem), "<nil>"});
  return Error::Make<api::StatusError>(std::move(st));
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec != std::errc::no_such_file_or_directory;
}

// Errors are dropped because a leftover temporary file must not change the outcome of the edit.
void removeFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Gives "deployments.apps" for a resource in a named group and plain "pods" for the core group,
// whose name is empty.
std::string resourceString(const resource::Info& info) {
  std::string s = info.mapping.resource.resource;
  if (!info.mapping.resource.group.empty()) s += "." + info.mapping.resource.group;
  return s;
}

}  // namespace

// The comment block at the top of the edited file: fixed instructions, then the reasons why the
// previous pass was refused. Its lines start with "#", so stripping comments takes the block out
// again before texts are compared.
struct EditOptions::Header {
  struct Reason {
    std::string head;
    std::vector<std::string> other;
  };
  std::vector<Reason> reasons;

  std::string Text() const {
    std::string out =
        "# Please edit the object below. Lines beginning with a '#' will be ignored,\n"
        "# and an empty file will abort the edit. If an error occurs while saving this file "
        "will be\n"
        "# reopened with the relevant failures.\n"
        "#\n";
    for (const auto& r : reasons) {
      // A head with details ends in a colon and is followed by "# * " lines; one without details
      // stands alone.
      out += "# " + hashOnLineBreak(r.head) + (r.other.empty() ? "\n" : ":\n");
      for (const auto& o : r.other) out += fmt::format("# * {}\n", hashOnLineBreak(o));
      out += "#\n";
    }
    return out;
  }
};

// What one pass has led to. editInfos replaces it with a fresh value before it records new
// problems or sends objects, so reasons and counts from an earlier pass do not pile up.
struct EditOptions::Results {
  Header header;
  // Either counter above zero ends the edit with the file left on disk.
  int retryable = 0;
  int notfound = 0;
  // Objects refused as invalid. If no counter above is set, a non-empty list reopens the editor.
  InfoList edit;
  // The temporary file of the pass that filled this value. The next pass removes it once the
  // editor has returned newer text.
  std::string file;

  // Sorts a failed change: invalid ones are edited again, missing ones counted, the rest
  // left for the user to retry. Returns the line to print.
  std::string AddError(const Error& err, const std::shared_ptr<resource::Info>& info) {
    std::string res = resourceString(*info);
    if (api::IsInvalid(err)) {
      edit.push_back(info);
      Header::Reason reason{fmt::format("{} {} was not valid", res, Quote(info->name)), {}};
      // Only a StatusError with details names the fields at fault; for other errors the header
      // shows just the head line.
      if (const auto* status = err.As<api::StatusError>(); status && status->details) {
        for (const auto& cause : status->details->causes) {
          reason.other.push_back(fmt::format("{}: {}", cause.field, cause.message));
        }
      }
      header.reasons.push_back(std::move(reason));
      return fmt::format("error: {} {} is invalid", res, Quote(info->name));
    }
    if (api::IsNotFound(err)) {
      ++notfound;
      return fmt::format("error: {} {} could not be found on the server", res, Quote(info->name));
    }
    ++retryable;
    return fmt::format("error: {} {} could not be patched: {}", res, Quote(info->name),
                       err.Message());
  }
};

Status EditOptions::Complete(cmdutil::Factory& f, const cli::Args& args) {
  const std::string& format = PrintFlags.Values().output_format;
  // Without an output flag edit_format_ keeps the value it had.
  if (!format.empty()) edit_format_ = format;
  // JSON has no comments, so the header is left out.
  add_header_ = edit_format_ != "json";
  ext_ = edit_format_ == "json" ? ".json" : ".yaml";

  // Only visitToPatch computes a patch, and it runs in normal mode alone.
  if (OutputPatch && Mode != EditMode::kNormal) {
    return Fail(Error::New("the edit mode doesn't support output the patch"));
  }
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  auto builder = f.NewBuilder();
  builder->Unstructured();
  // The other modes do not read the arguments; their objects come from the filename options.
  if (Mode == EditMode::kNormal) builder->ResourceTypeOrNameArgs(true, args).Latest();
  builder->NamespaceParam(ns.name)
      .DefaultNamespace()
      .FilenameParam(ns.explicitly_set, FilenameOptions)
      .Subresource(Subresource)
      .ContinueOnError()
      .Flatten();
  original_ = builder->Do();
  KUBE_TRY_STATUS(original_.Err());

  validation_directive_ = KUBE_TRY(cmdutil::GetValidationDirective(ValidateFlag));
  auto dynamic = KUBE_TRY(f.DynamicClient());
  // The lambda holds f by reference and factory_ keeps its address, so the factory must outlive
  // every use of this object after Complete.
  verifier_ = std::make_shared<cmdutil::QueryParamVerifier>(
      [&f] { return f.OpenAPISchema(); }, cmdutil::NewCRDFinder(dynamic), "fieldValidation");
  namespace_ = ns.name;
  factory_ = &f;
  return {};
}

Status EditOptions::Validate() const {
  // An empty subresource means the object itself and passes.
  if (!Subresource.empty() &&
      std::find(kSupportedSubresources.begin(), kSupportedSubresources.end(), Subresource) ==
          kSupportedSubresources.end()) {
    return Fail(Error::Format("invalid subresource value: {}. Must be one of [{}]",
                              Quote(Subresource), fmt::join(kSupportedSubresources, " ")));
  }
  return {};
}

Status EditOptions::Run() {
  // In normal mode all objects share one file and one editor session.
  if (Mode == EditMode::kNormal) {
    auto infos = KUBE_TRY(original_.Infos());
    if (infos.empty()) return Fail(Error::New("edit cancelled, no objects found"));
    return editInfos(std::move(infos));
  }
  // Before create, each object is edited on its own, as create would take them one by one.
  return original_.Visit([this](resource::Info& info) -> Status {
    // editInfos changes the objects it is given, so it gets a copy of the visited Info.
    return editInfos({std::make_shared<resource::Info>(info)});
  });
}

// The format comes unchecked from the output flag, so a name other than json or yaml is refused
// here, before the editor opens.
Result<std::string> EditOptions::printForEditing(const api::Object& obj) const {
  if (edit_format_ == "json") return codec::PrintJSON(obj);
  if (edit_format_ == "yaml") return codec::ToYAML(obj);
  return Fail(Error::Format(
      "unable to match a printer suitable for the output format {}, allowed formats are: "
      "json,yaml",
      Quote(edit_format_)));
}

Status EditOptions::printAs(const std::string& operation, const api::Object& obj) {
  // Set before ToPrinter so that the printer is made with this operation, which differs from
  // object to object.
  PrintFlags.Values().operation = operation;
  auto printer = KUBE_TRY(PrintFlags.ToPrinter());
  return printer->PrintObj(obj, Streams.out);
}

// Each pass writes a new temporary file, has it edited, checks the text and sends the objects. The
// first pass prints the objects; every later one has contains_error set and shows the user's own
// text again, so original stays the text of the first pass. The list must not be empty, because
// infos[0] is used to report problems; Run refuses an empty list in normal mode and otherwise
// passes exactly one object.
Status EditOptions::editInfos(InfoList infos) {
  auto edit = NewDefaultEditor({"KUBE_EDITOR", "EDITOR"}, GetEnv);
  Results results;
  std::string original;
  std::string edited;
  std::string file;
  bool contains_error = false;

  // Names the file that holds the user's work before giving up on it.
  auto preserved = [this](Error err, const std::string& path) -> Status {
    if (!path.empty() && fileExists(path)) {
      Streams.err << fmt::format("A copy of your changes has been stored to {}\n", Quote(path));
    }
    return Fail(std::move(err));
  };

  while (true) {
    api::Object original_obj;
    // A single object is shown as itself. Several are wrapped in a List, whose items are added
    // below once their managed fields are out.
    if (infos.size() == 1) {
      original_obj = infos[0]->object;
    } else {
      original_obj = {
          {"kind", "List"}, {"apiVersion", "v1"}, {"metadata", nlohmann::json::object()}};
      original_obj["items"] = nlohmann::json::array();
    }

    std::string buf;
    if (add_header_) buf += results.header.Text();
    if (!contains_error) {
      // Managed fields are noise to the user; they are put back before comparing.
      managed_fields_.clear();
      for (auto& info : infos) {
        auto& meta = info->object["metadata"];
        if (meta.is_object() && meta.contains("managedFields")) {
          managed_fields_[api::GetUID(info->object)] = meta["managedFields"];
          meta.erase("managedFields");
        } else {
          // Null records that the object had none, so that restore also removes any the user typed
          // in.
          managed_fields_[api::GetUID(info->object)] = nullptr;
        }
        if (infos.size() > 1) original_obj["items"].push_back(info->object);
      }
      // Copied again because the first copy was taken while the managed fields were still in the
      // object.
      if (infos.size() == 1) original_obj = infos[0]->object;
      auto text = printForEditing(original_obj);
      if (!text) return preserved(text.error(), results.file);
      buf += *text;
      if (WindowsLineEndings) buf = toCRLF(buf);
      original = buf;
    } else {
      // The user's previous text under the new header.
      std::string kept = manualStrip(edited);
      // The old header went out with the comment lines; without that, each refused pass would
      // stack another header on the text.
      buf += kept;
      if (WindowsLineEndings) buf = toCRLF(buf);
    }

    // The editor's result overwrites edited below, and the check for an unchanged text needs the
    // earlier version.
    std::string edited_before = edited;
    std::string made;
    auto launched = edit.LaunchTempFile(ProgramName + "-edit-", ext_, buf, &made);
    if (!launched) {
      // A file the editor never got to is of no use to anyone.
      if (!made.empty()) removeFile(made);
      return preserved(launched.error(), results.file);
    }
    edited = std::move(launched->content);
    file = launched->path;

    // Saving the same text again after an error is the user's way out of the loop. Comments are
    // ignored because the header may differ between the two files.
    if (contains_error && stripComments(edited_before) == stripComments(edited)) {
      // The new file holds the same work as the previous pass's, which is not left behind.
      if (!results.file.empty() && results.file != file) removeFile(results.file);
      return preserved(Error::New("Edit cancelled, no valid changes were saved."), file);
    }
    // Removed only now, when the new file holds the later text. Up to here a failed launch could
    // still point the user to the old one.
    if (!results.file.empty()) removeFile(results.file);
    if (log::V(4)) log::Info("User edited:\n" + edited);

    // With validation off nothing is checked here: an emptied file then cancels the edit below,
    // and a broken one is reported by the decoder.
    std::string problem;
    if (validation_directive_ != "Ignore") problem = validationProblem(stripComments(edited));
    if (problem.empty()) {
      // Field validation needs the kind, so it is asked only when the text parses and the check
      // above found nothing.
      if (auto gvk = parseFirstDocument(stripComments(edited)); gvk) {
        auto checked =
            cmdutil::CheckFieldValidation(*verifier_, validation_directive_, api::GetGVK(*gvk));
        if (!checked) problem = checked.error().Message();
      }
    }
    if (!problem.empty()) {
      results = Results{};
      results.file = file;
      contains_error = true;
      // A problem found at this stage concerns the text as a whole, so the first object lends its
      // name to the message.
      Streams.err << results.AddError(newValidationError(problem), infos[0]) << "\n";
      continue;
    }

    // As original dates from the first pass, taking back a refused change also ends here, with
    // nothing sent in this pass.
    if (stripComments(original) == stripComments(edited)) {
      removeFile(file);
      Streams.err << "Edit cancelled, no changes made.\n";
      return {};
    }
    if (!hasLines(edited)) {
      removeFile(file);
      Streams.err << "Edit cancelled, saved file was empty.\n";
      return {};
    }

    results = Results{};
    results.file = file;

    std::istringstream stream(edited);
    auto updated_result = factory_->NewBuilder()
                              ->Unstructured()
                              .Stream(stream, "edited-file")
                              .Subresource(Subresource)
                              .ContinueOnError()
                              .Flatten()
                              .Do();
    // Err() is true when there was no error, so the first branch is the good case. A failure
    // becomes a reason in the header, and the user gets the text back.
    auto updated = updated_result.Err() ? updated_result.Infos()
                                        : Result<InfoList>(Fail(updated_result.Err().error()));
    if (!updated) {
      contains_error = true;
      results.header.reasons.push_back(
          {fmt::format("The edited file had a syntax error: {}", updated.error().Message()), {}});
      continue;
    }
    contains_error = false;

    auto restore = [this](InfoList& list) {
      for (auto& info : list) {
        // The user may have saved metadata that is no object at all; the server says so.
        auto meta = info->object.is_object() ? info->object.find("metadata") : info->object.end();
        if (meta == info->object.end() || !meta->is_object()) continue;
        // Objects are matched by UID. One whose UID is unknown here is treated like one that had
        // no managed fields.
        auto found = managed_fields_.find(api::GetUID(info->object));
        if (found == managed_fields_.end() || found->second.is_null()) {
          meta->erase("managedFields");
        } else {
          (*meta)["managedFields"] = found->second;
        }
      }
    };
    // Both lists need this. If only one had its managed fields back, visitToPatch would take
    // untouched objects for changed ones.
    restore(*updated);
    restore(infos);

    // An object may not move to another namespace while being edited.
    for (auto& info : *updated) {
      if (!info->Namespaced()) continue;
      // With namespace_ "dev", an object that names no namespace is given "dev", while one that
      // says "prod" ends the edit and its file is kept. Cluster-scoped objects were skipped above.
      if (info->ns.empty()) {
        info->ns = namespace_;
        api::SetNamespace(info->object, namespace_);
      } else if (info->ns != namespace_) {
        return preserved(
            Error::Format("the namespace from the provided object {} does not match the namespace "
                          "{}. You must pass '--namespace={}' to perform this operation.",
                          Quote(info->ns), Quote(namespace_), info->ns),
            file);
      }
    }
    // Done before the visit so that the annotation becomes part of the patch or of the created
    // object.
    if (ApplyAnnotation) {
      for (auto& info : *updated) cmdutil::CreateOrUpdateAnnotation(true, info->object);
    }

    Status visited = Mode == EditMode::kNormal ? visitToPatch(infos, *updated, results)
                                               : visitToCreate(*updated);
    // Only failures that stop the whole visit arrive here; a PATCH the server refused is in
    // results instead.
    if (!visited) return preserved(visited.error(), results.file);

    // The file must stay, since the printed command reads it. This case comes first, so if objects
    // were also missing, only this hint is shown.
    if (results.retryable > 0) {
      Streams.err << fmt::format("You can run `{} replace -f {}` to try this update again.\n",
                                 ProgramName, file);
      return Fail(ErrExit());
    }
    if (results.notfound > 0) {
      Streams.err << fmt::format("The edits you made on deleted resources have been saved to {}\n",
                                 Quote(file));
      return Fail(ErrExit());
    }
    // Nothing is left to correct, so the file has served its purpose.
    if (results.edit.empty()) {
      removeFile(file);
      return {};
    }
    // The next pass shows the whole text again, including objects that were already patched in
    // this one.
    if (!results.header.reasons.empty()) contains_error = true;
  }
}

// Pairs each edited object with its original by UID and sends the difference as a PATCH. A refused
// PATCH is recorded in results and the loop goes on; any other failure returns at once, and
// objects patched before it stay patched.
Status EditOptions::visitToPatch(InfoList& originals, InfoList& updated, Results& results) {
  for (auto& info : updated) {
    std::string uid = api::GetUID(info->object);
    std::shared_ptr<resource::Info> original;
    for (auto& candidate : originals) {
      if (api::GetUID(candidate->object) == uid) {
        original = candidate;
        break;
      }
    }
    // Happens when the user changed a UID or added an object, as there is then nothing to compute
    // a difference from.
    if (!original) {
      return Fail(
          Error::Format("no original object found for {}", codec::MarshalJSON(info->object)));
    }
    const api::Object& original_js = original->object;
    const api::Object& edited_js = info->object;
    // The JSON values are compared, so the order of keys in the edited text does not matter.
    if (original_js == edited_js) {
      KUBE_TRY_STATUS(printAs("skipped", info->object));
      continue;
    }

    std::vector<patch::Precondition> preconditions = {
        patch::RequireKeyUnchanged("apiVersion"), patch::RequireKeyUnchanged("kind"),
        patch::RequireMetadataKeyUnchanged("name"), patch::RequireKeyUnchanged("managedFields")};
    auto doc = KUBE_TRY(factory_->OpenAPISchema());
    std::string patch_type;
    nlohmann::json patch;
    // The two patch types treat lists differently. A strategic merge patch can change one
    // container, found by its name, while a JSON merge patch replaces a changed list as a whole.
    if (doc->SupportsStrategicMerge(info->mapping.gvk)) {
      patch_type = "application/strategic-merge-patch+json";
      patch = KUBE_TRY(patch::CreateTwoWayStrategicMergePatch(
          original_js, edited_js, patch::OpenAPIPatchSchema(doc, info->mapping.gvk)));
    } else {
      // Kinds without patch metadata (custom resources) take a plain JSON merge patch.
      patch_type = "application/merge-patch+json";
      patch = KUBE_TRY(patch::CreateMergePatch(original_js, edited_js));
    }
    // The conditions are checked on the finished patch, as it holds just what changed. A renamed
    // object therefore fails before its request is sent.
    for (const auto& precondition : preconditions) {
      if (!precondition(patch)) {
        return Fail(Error::New("At least one of apiVersion, kind and name was changed"));
      }
    }

    std::string body = codec::MarshalJSON(patch);
    // Printing the patch does not replace sending it; the request below still goes out.
    if (OutputPatch) Streams.out << "Patch: " << body << "\n";

    rest::PatchOptions options;
    options.field_manager = FieldManager;
    options.field_validation = validation_directive_;
    auto patched = info->Client().Patch(info->name, patch_type, body, options, Subresource);
    if (!patched) {
      Streams.err << results.AddError(patched.error(), info) << "\n";
      continue;
    }
    // Takes over the server's answer, so the object printed next is the stored one and not the
    // user's text.
    info->Refresh(std::move(*patched));
    KUBE_TRY_STATUS(printAs("edited", info->object));
  }
  return {};
}

// Creates the objects in order and stops at the first failure, leaving those already created in
// place. It takes no Results, so a refused create ends the edit with an error and does not reopen
// the editor.
Status EditOptions::visitToCreate(InfoList& updated) {
  for (auto& info : updated) {
    rest::CreateOptions options;
    options.field_manager = FieldManager;
    options.field_validation = validation_directive_;
    auto created = info->Client().Create(info->object, options);
    if (!created) return Fail(created.error());
    info->Refresh(std::move(*created));
    KUBE_TRY_STATUS(printAs("created", info->object));
  }
  return {};
}

}  // namespace kube::editor
