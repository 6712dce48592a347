#pragma once
// The last-applied annotation: the configuration a client-side apply (or create/edit with
// --save-config) last wrote, kept on the object so the next apply can tell what the user removed
// from the manifest. Its value is the object's JSON without the annotation itself, encoded the
// way kubectl encodes it (compact, keys sorted, one trailing line feed), so that objects written
// by either program compare equal.
#include <string>

#include "kube/api/object.h"
#include "kube/util/error.h"

namespace kube::cmdutil {

inline constexpr const char* kLastAppliedConfigAnnotation =
    "kubectl.kubernetes.io/last-applied-configuration";

// The annotation's value, "" when the object has none.
std::string GetOriginalConfiguration(const api::Object& obj);

// The JSON of `obj` without the annotation; with `annotate`, the JSON of `obj` carrying the
// annotation set to that first encoding (what an apply sends, so every apply refreshes it).
// The annotations map is always written, empty when the manifest had none, as kubectl writes
// it.
std::string GetModifiedConfiguration(const api::Object& obj, bool annotate);

// Sets the annotation on `obj` to its own configuration (before a create).
void CreateApplyAnnotation(api::Object& obj);

// Refreshes the annotation only when `obj` already carries one.
void UpdateApplyAnnotation(api::Object& obj);

// --save-config: create the annotation when asked to, else refresh it if present.
void CreateOrUpdateAnnotation(bool create_annotation, api::Object& obj);

}  // namespace kube::cmdutil
