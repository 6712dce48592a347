/*
 * Brings a live object in line with a manifest by computing a patch, sending it and, when asked,
 * replacing the object. Patch drives the work: patchSimple reads the recorded configuration off
 * the live object, has computePatch build the patch text and its content type, and sends it. On a
 * conflict Patch reads the object again and repeats the computation against the fresh copy. With
 * Force set, a remaining conflict or invalid answer leads to deleteAndCreate, which gets the last
 * copy read so that it can restore it.
 */
#include "kube/apply/patcher.h"

#include <fmt/format.h>

#include "kube/api/status.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/source_error.h"
#include "kube/codec/json.h"
#include "kube/patch/builtin_schema.h"
#include "kube/patch/json_merge_patch.h"
#include "kube/patch/strategic_merge_patch.h"

namespace kube::apply {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

// Empty text counts as an empty object. With an empty original the three-way patch sees no
// formerly set keys, so it has no removals to derive.
Result<nlohmann::json> ParseOrEmpty(const std::string& text) {
  if (text.empty()) return nlohmann::json::object();
  return codec::ParseJSON(text);
}

Error CreatingPatchError(const std::string& original, const std::string& modified,
                         const std::string& current, const Error& cause) {
  return cause.Wrap(fmt::format(
      "creating patch with:\noriginal:\n{}\nmodified:\n{}\ncurrent:\n{}\nfor:", original, modified,
      current));
}

// The three documents of a JSON merge patch, with the checks that the patch does not turn the
// object into another one.
Result<nlohmann::json> BuildMergePatch(const nlohmann::json& original,
                                       const nlohmann::json& modified,
                                       const nlohmann::json& current) {
  auto patch = patch::CreateThreeWayMergePatch(
      original, modified, current,
      {patch::RequireKeyUnchanged("apiVersion"), patch::RequireKeyUnchanged("kind"),
       patch::RequireMetadataKeyUnchanged("name")});
  if (!patch && patch.error().Is<patch::PreconditionFailedError>()) {
    return Fail(Error::New("At least one of apiVersion, kind and name was changed"));
  }
  return patch;
}

}  // namespace

Result<std::string> Patcher::computePatch(const std::string& original_text,
                                          const std::string& modified_text,
                                          const std::string& current_text, std::string& patch_type,
                                          std::ostream& err_out) {
  // The lambda gives KUBE_TRY a function of its own to leave, so a parse failure lands in
  // documents and can still be wrapped with the three texts.
  auto documents = [&]() -> Result<std::array<nlohmann::json, 3>> {
    return std::array<nlohmann::json, 3>{KUBE_TRY(ParseOrEmpty(original_text)),
                                         KUBE_TRY(ParseOrEmpty(modified_text)),
                                         KUBE_TRY(ParseOrEmpty(current_text))};
  }();
  if (!documents) {
    return Fail(CreatingPatchError(original_text, modified_text, current_text, documents.error()));
  }
  const auto& [original, modified, current] = *documents;
  const api::GroupVersionKind& gvk = Mapping.gvk;

  // Other kinds get a merge patch, in which a list replaces the live list as a whole, since no
  // merge keys are known for its items.
  if (!patch::IsBuiltinKind(gvk)) {
    patch_type = rest::kMergePatchType;
    auto patch = BuildMergePatch(original, modified, current);
    if (!patch) {
      return Fail(CreatingPatchError(original_text, modified_text, current_text, patch.error()));
    }
    return codec::MarshalJSON(*patch);
  }

  patch_type = rest::kStrategicMergePatchType;
  std::optional<nlohmann::json> patch;
  // The document is used without asking for PATCH support unless RequireOpenAPIPatchSupport is
  // set. When it has no schema for the kind, the built-in one below takes over.
  if (OpenapiSchema &&
      (!RequireOpenAPIPatchSupport || OpenapiSchema->SupportsStrategicMerge(gvk))) {
    if (auto schema = patch::OpenAPIPatchSchema(OpenapiSchema, gvk)) {
      auto computed =
          patch::CreateThreeWayStrategicMergePatch(original, modified, current, schema, Overwrite);
      if (computed) {
        patch = std::move(*computed);
      } else {
        // Not fatal: patch stays empty, so the block below computes it again from the built-in
        // schema, and a failure there is the one returned.
        err_out << fmt::format("warning: error calculating patch from openapi spec: {}\n",
                               computed.error().Message());
      }
    }
  }
  if (!patch) {
    auto computed = patch::CreateThreeWayStrategicMergePatch(
        original, modified, current, patch::BuiltinPatchSchema(gvk), Overwrite);
    if (!computed) {
      return Fail(CreatingPatchError(original_text, modified_text, current_text, computed.error()));
    }
    patch = std::move(*computed);
  }
  return codec::MarshalJSON(*patch);
}

Patcher::Outcome Patcher::patchSimple(const api::Object& current, const std::string& modified,
                                      const std::string& ns, const std::string& name,
                                      std::ostream& err_out) {
  // Encoded as kubectl encodes it, with a closing new line: the text shows in error messages.
  const std::string current_text = codec::MarshalJSON(current) + "\n";
  const std::string original = cmdutil::GetOriginalConfiguration(current);

  std::string patch_type;
  auto patch = computePatch(original, modified, current_text, patch_type, err_out);
  if (!patch) return {"", api::Object(), patch.error()};
  // Tested before resourceVersion goes in, because that would make an empty patch non-empty and
  // cause a request for an unchanged object.
  if (*patch == "{}") return {*patch, current, std::nullopt};

  if (ResourceVersion) {
    auto parsed = codec::ParseJSON(*patch);
    if (!parsed || !parsed->is_object()) {
      Error cause = parsed ? Error::New("patch is not an object") : parsed.error();
      return {*patch, api::Object(), cause.Wrap("Failed to insert resourceVersion in patch")};
    }
    (*parsed)["metadata"]["resourceVersion"] = *ResourceVersion;
    *patch = codec::MarshalJSON(*parsed);
  }

  auto patched = Helper.Namespace(ns).Patch(name, patch_type, *patch, Options);
  if (!patched) return {*patch, api::Object(), patched.error()};
  return {*patch, std::move(*patched), std::nullopt};
}

Patcher::Outcome Patcher::Patch(const api::Object& current, const std::string& modified,
                                const std::string& source, const std::string& ns,
                                const std::string& name, std::ostream& err_out) {
  // A copy that the retries replace, so deleteAndCreate later restores the state last read rather
  // than the one the caller passed.
  api::Object live = current;
  Outcome out = patchSimple(live, modified, ns, name, err_out);
  if (Retries == 0) Retries = 5;
  // The first attempt lies outside the loop: Retries of 5 means up to six patches, with pauses
  // before retries 2 to 5, four seconds together. Success or another kind of error ends the loop
  // early.
  for (int i = 1; i <= Retries && out.error && api::IsConflict(*out.error); ++i) {
    if (i > 1) BackOff->Sleep(kRetryInterval);
    auto fresh = Helper.Namespace(ns).Get(name);
    // A failed read ends the call at once, without the source prefix and without trying Force.
    if (!fresh) return {"", api::Object(), fresh.error()};
    live = std::move(*fresh);
    out = patchSimple(live, modified, ns, name, err_out);
  }
  if (out.error) {
    if ((api::IsConflict(*out.error) || api::IsInvalid(*out.error)) && Force) {
      return deleteAndCreate(live, modified, ns, name);
    }
    out.error = cmdutil::AddSourceToErr("patching", source, *out.error);
  }
  return out;
}

Status Patcher::deleteObject(const std::string& ns, const std::string& name) {
  rest::DeleteOptions options;
  options.dry_run = Options.dry_run;
  options.propagation_policy = CascadingStrategy;
  if (GracePeriod >= 0) options.grace_period_seconds = GracePeriod;
  KUBE_TRY(Helper.Namespace(ns).Delete(name, options));
  return {};
}

Patcher::Outcome Patcher::deleteAndCreate(const api::Object& original, const std::string& modified,
                                          const std::string& ns, const std::string& name) {
  if (auto deleted = deleteObject(ns, name); !deleted) {
    return {modified, api::Object(), deleted.error()};
  }
  // Wait until the object is gone: at once, then every second, up to Timeout.
  const auto start = BackOff->Now();
  while (true) {
    auto got = Helper.Namespace(ns).Get(name);
    if (!got && api::IsNotFound(got.error())) break;
    if (!got) return {modified, api::Object(), got.error()};
    // The next pause is counted in before it is taken. With a Timeout of 5 s and instant reads, 4
    // + 1 is not above 5, so a fifth pause follows; then 5 + 1 is, and the wait fails after 5 s.
    if (Timeout.count() > 0 && BackOff->Now() - start + kRetryInterval > Timeout) {
      return {modified, api::Object(), Error::New("timed out waiting for the condition")};
    }
    BackOff->Sleep(kRetryInterval);
  }

  auto replacement = codec::ParseJSON(modified);
  if (!replacement) return {modified, api::Object(), replacement.error()};
  // Takes the object by value, so the erase leaves the caller's copy alone. The API server refuses
  // to create an object that carries a resourceVersion, which a live object does.
  auto create = [&](api::Object obj) {
    if (auto* meta = obj.contains("metadata") ? &obj["metadata"] : nullptr;
        meta && meta->is_object())
      meta->erase("resourceVersion");
    return Helper.Namespace(ns).Create(obj, Options);
  };
  auto created = create(*replacement);
  if (created) return {modified, std::move(*created), std::nullopt};

  // Put the old object back rather than leave nothing behind.
  auto restored = create(original);
  if (!restored) {
    return {modified, api::Object(),
            Error::Format("An error occurred force-replacing the existing object with the newly "
                          "provided one:\n\n{}.\n\nAdditionally, an error occurred attempting to "
                          "restore the original object:\n\n{}",
                          created.error().Message(), restored.error().Message())};
  }
  // A successful restore is still a failure of the call: the outcome holds the create error beside
  // the restored object.
  return {modified, std::move(*restored), created.error()};
}

}  // namespace kube::apply
