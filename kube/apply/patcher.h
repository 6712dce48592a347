#pragma once
// The apply patcher: brings one existing object in line with a new manifest by a client-side
// three-way patch (last applied configuration, new configuration, live object). Built-in kinds
// get a strategic merge patch (patch metadata from the server's OpenAPI document, else compiled
// in), everything else a JSON merge patch. Conflicts (409) are read again and retried with a
// back-off on the given clock; with Force, an object that cannot be patched (409 or 422) is
// deleted, waited for and created anew from the manifest.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "kube/api/object.h"
#include "kube/discovery/openapi.h"
#include "kube/meta/restmapper.h"
#include "kube/rest/dynamic.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::apply {

class Patcher {
 public:
  // What a patch did: the bytes computed (quoted by callers in their error messages, so kept
  // on failure too), the object the server returned (or the current one when nothing was
  // sent) and the failure, if any.
  struct Outcome {
    std::string patch;
    api::Object object;
    std::optional<Error> error;
  };

  Patcher(meta::RESTMapping mapping, rest::ResourceClient helper)
      : Mapping(std::move(mapping)), Helper(std::move(helper)) {}

  meta::RESTMapping Mapping;
  // The resource client every request goes through (already bound to dry-run and field
  // manager through Options).
  rest::ResourceClient Helper;
  rest::WriteOptions Options;
  bool Overwrite = true;
  std::shared_ptr<kube::Clock> BackOff = kube::RealClock();
  bool Force = false;
  std::string CascadingStrategy = "Background";
  std::chrono::nanoseconds Timeout{0};  // zero: wait for the deletion without limit
  int64_t GracePeriod = -1;             // negative: none sent
  // Set: every patch carries metadata.resourceVersion, so a change since the read answers 409.
  std::optional<std::string> ResourceVersion;
  int Retries = 0;  // zero means 5
  std::shared_ptr<const discovery::OpenAPIDocument> OpenapiSchema;
  // The OpenAPI metadata is used only when the kind's PATCH operation accepts strategic merge
  // patches (diff asks this of the document before trusting it).
  bool RequireOpenAPIPatchSupport = false;

  Outcome Patch(const api::Object& current, const std::string& modified, const std::string& source,
                const std::string& ns, const std::string& name, std::ostream& err_out);

 private:
  Outcome patchSimple(const api::Object& current, const std::string& modified,
                      const std::string& ns, const std::string& name, std::ostream& err_out);
  Result<std::string> computePatch(const std::string& original, const std::string& modified,
                                   const std::string& current, std::string& patch_type,
                                   std::ostream& err_out);
  Status deleteObject(const std::string& ns, const std::string& name);
  Outcome deleteAndCreate(const api::Object& original, const std::string& modified,
                          const std::string& ns, const std::string& name);
};

}  // namespace kube::apply
