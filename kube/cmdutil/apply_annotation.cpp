/*
 * Stores a JSON copy of an object's configuration in the object's own annotations and reads it
 * back. GetModifiedConfiguration builds the text, CreateApplyAnnotation stores it, and
 * UpdateApplyAnnotation does so only where a record already exists.
 */
#include "kube/cmdutil/apply_annotation.h"

#include "kube/codec/json.h"

namespace kube::cmdutil {
namespace {

// Go's json.Encoder ends every document with a line feed; the annotation keeps it.
std::string Encode(const api::Object& obj) { return codec::MarshalJSON(obj) + "\n"; }

nlohmann::json& Annotations(api::Object& obj) {
  // A missing, null or other non-object level is replaced by an empty object, so callers can index
  // the result at once.
  nlohmann::json& metadata = obj["metadata"];
  if (!metadata.is_object()) metadata = nlohmann::json::object();
  nlohmann::json& annotations = metadata["annotations"];
  if (!annotations.is_object()) annotations = nlohmann::json::object();
  return annotations;
}

}  // namespace

std::string GetOriginalConfiguration(const api::Object& obj) {
  const auto* value = api::NestedField(obj, {"metadata", "annotations"});
  if (value == nullptr || !value->is_object()) return "";
  auto it = value->find(kLastAppliedConfigAnnotation);
  if (it == value->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string GetModifiedConfiguration(const api::Object& obj, bool annotate) {
  api::Object copy = obj;
  // The old record is removed first, or each new one would contain the one before it.
  Annotations(copy).erase(kLastAppliedConfigAnnotation);
  std::string modified = Encode(copy);
  if (!annotate) return modified;
  Annotations(copy)[kLastAppliedConfigAnnotation] = modified;
  return Encode(copy);
}

void CreateApplyAnnotation(api::Object& obj) {
  std::string config = GetModifiedConfiguration(obj, false);
  Annotations(obj)[kLastAppliedConfigAnnotation] = std::move(config);
}

void UpdateApplyAnnotation(api::Object& obj) {
  // An annotation that is empty or not a string counts as absent, so it is left as it is.
  if (GetOriginalConfiguration(obj).empty()) return;
  CreateApplyAnnotation(obj);
}

void CreateOrUpdateAnnotation(bool create_annotation, api::Object& obj) {
  if (create_annotation) {
    CreateApplyAnnotation(obj);
  } else {
    UpdateApplyAnnotation(obj);
  }
}

}  // namespace kube::cmdutil
