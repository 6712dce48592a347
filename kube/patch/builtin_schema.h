#pragma once
// The patch metadata compiled into the client for the built-in kinds: what kubectl reads from
// the struct tags of its typed API objects. It is the fallback when the server's OpenAPI
// document is unavailable, leaves a kind out, or is switched off (--openapi-patch=false).
#include "kube/api/schema.h"
#include "kube/patch/patch_schema.h"

namespace kube::patch {

// True for the kinds the client knows as typed objects (core, apps, batch, networking, RBAC,
// ...); custom resources and aggregated APIs are not, and take JSON merge patches instead.
bool IsBuiltinKind(const api::GroupVersionKind& gvk);

// The patch metadata of a built-in kind (never null: kinds without merge keys of their own
// still share ObjectMeta's).
PatchSchemaPtr BuiltinPatchSchema(const api::GroupVersionKind& gvk);

}  // namespace kube::patch
