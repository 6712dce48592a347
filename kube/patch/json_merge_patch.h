#pragma once
// JSON merge patch (RFC 7386): the patch type every resource accepts, and the one used for
// kinds whose patch metadata is unknown (custom resources, aggregated APIs).
#include <functional>
#include <nlohmann/json.hpp>

#include "kube/util/error.h"

namespace kube::patch {

// A test a computed patch must pass (for example "does not rename the object").
using Precondition = std::function<bool(const nlohmann::json& patch)>;

// The patch failed one of the preconditions; the message names the patch.
class PreconditionFailedError : public ErrorDetail {
 public:
  explicit PreconditionFailedError(nlohmann::json patch) : patch_(std::move(patch)) {}
  std::string Message() const override;
  const nlohmann::json& Patch() const { return patch_; }

 private:
  nlohmann::json patch_;
};

// The patch would undo a change made to the live object since the last apply.
class ConflictError : public ErrorDetail {
 public:
  ConflictError(std::string patch_yaml, std::string changes_yaml)
      : patch_yaml_(std::move(patch_yaml)), changes_yaml_(std::move(changes_yaml)) {}
  std::string Message() const override;

 private:
  std::string patch_yaml_;
  std::string changes_yaml_;
};

// The patch that turns `original` into `modified`: changed and added keys with their new value,
// removed keys as null; arrays are sent whole. Both documents must be objects.
Result<nlohmann::json> CreateMergePatch(const nlohmann::json& original,
                                        const nlohmann::json& modified);

// Applies a merge patch to `target` and returns the result.
nlohmann::json ApplyMergePatch(const nlohmann::json& target, const nlohmann::json& patch);

// The three-way patch of a client-side apply: everything `modified` sets that differs from
// `current`, plus null for every key that `original` (the configuration applied last) had and
// `modified` dropped. Null documents count as {}.
Result<nlohmann::json> CreateThreeWayMergePatch(
    const nlohmann::json& original, const nlohmann::json& modified, const nlohmann::json& current,
    const std::vector<Precondition>& preconditions = {});

// Preconditions of apply: the patch changes none of apiVersion, kind and metadata.name.
Precondition RequireKeyUnchanged(std::string key);
Precondition RequireMetadataKeyUnchanged(std::string key);

// True when two patches set a key to different values (see the conflict rules of apply).
bool HasConflicts(const nlohmann::json& left, const nlohmann::json& right);

}  // namespace kube::patch
