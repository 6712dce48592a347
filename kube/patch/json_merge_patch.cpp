/*
 * Computes and applies JSON merge patches as plain functions over JSON values. Diff walks two
 * objects and yields one patch in which null marks a removed key. The two-way function returns
 * that patch as it is, while the three-way one takes two such diffs, filters them with KeepNonNull
 * and KeepNull and joins the halves. ApplyMergePatch serves both as the receiving side and as that
 * joining step. Inputs are taken by const reference and results are new values.
 */
#include "kube/patch/json_merge_patch.h"

#include <fmt/format.h>

#include "kube/codec/json.h"
#include "kube/codec/yaml.h"
#include "kube/patch/json_kinds.h"

namespace kube::patch {
namespace {

using json = nlohmann::json;

// Both arguments must be objects: CreateMergePatch checks this at the top and the kind test
// ensures it on recursion. From {"a":1,"b":2} to {"a":1,"b":3,"c":4} the patch is {"b":3,"c":4};
// the other way round it is {"b":2,"c":null}.
json Diff(const json& a, const json& b) {
  json patch = json::object();
  for (auto it = b.begin(); it != b.end(); ++it) {
    auto old = a.find(it.key());
    if (old == a.end() || !SameKind(*old, it.value())) {
      patch[it.key()] = it.value();
    } else if (it->is_object()) {
      // Equal sub-objects give an empty diff, which is left out so that equal documents produce an
      // empty patch.
      json sub = Diff(*old, it.value());
      if (!sub.empty()) patch[it.key()] = std::move(sub);
    } else if (*old != it.value()) {
      patch[it.key()] = it.value();
    }
  }
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (!b.contains(it.key())) patch[it.key()] = nullptr;
  }
  return patch;
}

// Keeps the additions and changes of a diff: nulls go, objects emptied by that go too, but an
// object that was empty in the diff itself stays (it sets an empty object).
json KeepNonNull(const json& diff) {
  json out = json::object();
  for (auto it = diff.begin(); it != diff.end(); ++it) {
    if (it->is_null()) continue;
    if (it->is_object() && !it->empty()) {
      json sub = KeepNonNull(*it);
      if (!sub.empty()) out[it.key()] = std::move(sub);
      continue;
    }
    out[it.key()] = *it;
  }
  return out;
}

// Keeps the deletions of a diff: the nulls and the objects leading to them.
json KeepNull(const json& diff) {
  json out = json::object();
  for (auto it = diff.begin(); it != diff.end(); ++it) {
    if (it->is_null()) {
      out[it.key()] = nullptr;
    } else if (it->is_object()) {
      json sub = KeepNull(*it);
      if (!sub.empty()) out[it.key()] = std::move(sub);
    }
  }
  return out;
}

}  // namespace

std::string PreconditionFailedError::Message() const {
  return fmt::format("precondition failed for: {}", codec::MarshalJSON(patch_));
}

std::string ConflictError::Message() const {
  return fmt::format("patch:\n{}\nconflicts with changes made from original to current:\n{}\n",
                     patch_yaml_, changes_yaml_);
}

Result<json> CreateMergePatch(const json& original, const json& modified) {
  const json& a = original.is_null() ? EmptyObject() : original;
  const json& b = modified.is_null() ? EmptyObject() : modified;
  if (!a.is_object() || !b.is_object()) return Fail("Mismatched JSON Documents");
  return Diff(a, b);
}

// A patch that is not an object replaces the target whole. The recursion applies this to nested
// values too, so an array overwrites the old one.
json ApplyMergePatch(const json& target, const json& patch) {
  if (!patch.is_object()) return patch;
  json out = target.is_object() ? target : json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it->is_null()) {
      out.erase(it.key());
      continue;
    }
    auto cur = out.find(it.key());
    // Recursing even when the target lacks the key strips nulls from the added value:
    // {"b":null,"c":1} becomes {"c":1}.
    out[it.key()] = ApplyMergePatch(cur == out.end() ? json() : *cur, *it);
  }
  return out;
}

// Keys present on one side alone do not conflict. Arrays must agree in length and then element by
// element.
bool HasConflicts(const json& left, const json& right) {
  if (left.is_object() && right.is_object()) {
    for (auto it = left.begin(); it != left.end(); ++it) {
      auto other = right.find(it.key());
      if (other != right.end() && HasConflicts(*it, *other)) return true;
    }
    return false;
  }
  if (left.is_object() != right.is_object()) return true;
  if (left.is_array() && right.is_array()) {
    if (left.size() != right.size()) return true;
    for (size_t i = 0; i < left.size(); ++i) {
      if (HasConflicts(left[i], right[i])) return true;
    }
    return false;
  }
  return left != right;
}

Result<json> CreateThreeWayMergePatch(const json& original, const json& modified,
                                      const json& current,
                                      const std::vector<Precondition>& preconditions) {
  // With original {"a":1,"b":2}, modified {"a":5} and current {"a":1,"b":2,"c":3}, this keeps
  // {"a":5} and the next line {"b":null}; c is left alone because the last apply never had it.
  json added = KeepNonNull(KUBE_TRY(CreateMergePatch(current, modified)));
  json deleted = KeepNull(KUBE_TRY(CreateMergePatch(original, modified)));
  if (HasConflicts(added, deleted)) {
    return Fail(Error::Make<ConflictError>(codec::ToYAML(added), codec::ToYAML(deleted)));
  }
  // The additions carry no nulls, so merging them into the deletions keeps the deletions' nulls
  // as values.
  json patch = ApplyMergePatch(deleted, added);
  for (const auto& ok : preconditions) {
    if (!ok(patch)) return Fail(Error::Make<PreconditionFailedError>(patch));
  }
  return patch;
}

// The closure owns its copy of the key, since it outlives this call. A key set to null in the
// patch counts as changed too.
Precondition RequireKeyUnchanged(std::string key) {
  return [key = std::move(key)](const json& patch) {
    return !patch.is_object() || !patch.contains(key);
  };
}

Precondition RequireMetadataKeyUnchanged(std::string key) {
  return [key = std::move(key)](const json& patch) {
    if (!patch.is_object()) return true;
    auto meta = patch.find("metadata");
    return meta == patch.end() || !meta->is_object() || !meta->contains(key);
  };
}

}  // namespace kube::patch
