/*
 * Creates and applies strategic merge patches, in which a schema tells for each field whether its
 * value is replaced, merged by key or merged as a set. Creation runs DiffMaps, which recurses into
 * objects and hands lists with the merge strategy to DiffLists; removals and ordering travel as
 * $-prefixed directives next to the data. The three-way function folds a deletions diff and an
 * additions diff into one patch with MergeMap, the same routine that applies a patch under
 * different MergeOptions. Unless overwriting is requested, MapsConflict then compares that patch
 * with what changed live.
 */
#include "kube/patch/strategic_merge_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kube/codec/json.h"
#include "kube/codec/yaml.h"
#include "kube/patch/json_kinds.h"

namespace kube::patch {
namespace {

using json = nlohmann::json;

// $patch and $retainKeys are keys inside an object or list element. The two prefixes ending in a
// slash are completed by the name of a sibling list field, as in $setElementOrder/ports.
constexpr std::string_view kPatch = "$patch";
constexpr std::string_view kRetainKeys = "$retainKeys";
constexpr std::string_view kSetElementOrder = "$setElementOrder/";
constexpr std::string_view kDeleteFromPrimitiveList = "$deleteFromPrimitiveList/";

// The merge strategy of a field with the retainKeys flag split off.
struct Strategy {
  std::string name;  // "", "merge" or "replace"
  bool retain_keys = false;
};

// The pair of merge and retainKeys is accepted in either order and gives "merge" with the flag
// set. A single name is passed on unchecked; callers test for merge and replace, so another name
// acts like no strategy.
Result<Strategy> StrategyOf(const FieldMeta& meta) {
  const auto& s = meta.strategies;
  if (s.empty()) return Strategy{};
  if (s.size() == 1) {
    if (s[0] == "retainKeys") return Strategy{"", true};
    return Strategy{s[0], false};
  }
  if (s.size() == 2 &&
      ((s[0] == "merge" && s[1] == "retainKeys") || (s[0] == "retainKeys" && s[1] == "merge"))) {
    return Strategy{"merge", true};
  }
  return Fail(fmt::format("unexpected patch strategy: [{}]", fmt::join(s, " ")));
}

// The text a value sorts by when lists are compared as sets or by merge key: strings as they are,
// numbers in their shortest form.
std::string SortText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_number()) {
    double d = v.get<double>();
    // Whole numbers below one million in magnitude print without a fraction, so 80 and 80.0 both
    // give "80". The bound also keeps the cast within the range of long long.
    if (std::floor(d) == d && std::fabs(d) < 1e6)
      return fmt::format("{}", static_cast<long long>(d));
    return codec::MarshalJSON(v);
  }
  return codec::MarshalJSON(v);
}

Error NoMergeKey(const json& element, const std::string& key) {
  return Error::Format("map: {} does not contain declared merge key: {}",
                       codec::MarshalJSON(element), key);
}

bool HasPatchDirective(const json& v, std::string_view which) {
  if (!v.is_object()) return false;
  auto it = v.find(kPatch);
  return it != v.end() && *it == which;
}

// ---------------------------------------------------------------------------------------------
// Diffing

struct DiffOptions {
  // Set for the deletions half of a three-way patch, which records removals alone.
  bool ignore_changes_and_additions = false;
  // Set for the half that compares with the live object, so that fields which only the server
  // holds are not reported as removed.
  bool ignore_deletions = false;
  // Emit order lists for merged lists. The diff used for conflict detection leaves this off.
  bool set_element_order = false;
  // Belongs to a single object level: DiffMaps sets it anew from the strategy of each field it
  // descends into.
  bool build_retain_keys = false;
};

Result<json> DiffMaps(const json& original, const json& modified, const PatchSchemaPtr& schema,
                      DiffOptions opts);

struct ListDiff {
  // Added and changed elements, followed for lists of objects by the delete markers.
  json patch = json::array();
  json deletions = json::array();  // scalars removed from a set
  json order = json::array();      // the $setElementOrder list
};

// Sorted copy of a list of objects by the text of their merge key.
Result<std::vector<json>> SortByMergeKey(const json& list, const std::string& key) {
  std::vector<json> out(list.begin(), list.end());
  // Every element is checked before sorting, because the comparator reads the key from const
  // values, where it must exist.
  for (const auto& e : out) {
    if (!e.is_object() || !e.contains(key)) return Fail(NoMergeKey(e, key));
  }
  // The order is textual, so "10" comes before "9". That is fine as long as the walk in
  // DiffListsOfMaps compares the same text.
  std::stable_sort(out.begin(), out.end(), [&](const json& a, const json& b) {
    return SortText(a[key]) < SortText(b[key]);
  });
  return out;
}

// Duplicates are found by JSON equality before the sort, so a value repeated in a list takes part
// once in the walk of DiffListsOfScalars.
std::vector<json> UniqueSortedScalars(const json& list) {
  std::vector<json> out;
  for (const auto& v : list) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return SortText(a) < SortText(b); });
  return out;
}

// Position of `item` in `list` (by merge key for objects), or npos.
size_t IndexOf(const json& list, const json& item, const std::string& key) {
  // An empty key means comparing whole values. Otherwise both sides must be objects holding the
  // key. The npos answer is the largest size_t, which NormalizeSliceOrder relies on.
  for (size_t i = 0; i < list.size(); ++i) {
    if (key.empty()) {
      if (list[i] == item) return i;
    } else if (list[i].is_object() && item.is_object()) {
      auto a = list[i].find(key);
      auto b = item.find(key);
      if (a != list[i].end() && b != item.end() && *a == *b) return i;
    }
  }
  return std::string::npos;
}

// Orders `items` as they appear in `order`; "$patch: delete" elements go last.
Result<json> NormalizeSliceOrder(const json& items, const json& order, const std::string& key) {
  std::vector<json> keep;
  std::vector<json> deletes;
  for (const auto& e : items) {
    if (!key.empty()) {
      if (!e.is_object() || !e.contains(key)) return Fail(NoMergeKey(e, key));
      if (HasPatchDirective(e, "delete")) {
        deletes.push_back(e);
        continue;
      }
    }
    keep.push_back(e);
  }
  // Items missing from `order` get npos and sort last, and stability keeps them in their incoming
  // sequence: items [c,x,a] with order [a,b,c] become [a,c,x].
  std::stable_sort(keep.begin(), keep.end(), [&](const json& a, const json& b) {
    return IndexOf(order, a, key) < IndexOf(order, b, key);
  });
  json out = json::array();
  for (auto& e : keep) out.push_back(std::move(e));
  for (auto& e : deletes) out.push_back(std::move(e));
  return out;
}

// Works on the lists as given, not on the sorted copies, and compares merge keys position by
// position. Lists of different length count as ordered differently.
bool SameOrder(const json& original, const json& modified, const std::string& key) {
  if (original.size() != modified.size()) return false;
  for (size_t i = 0; i < original.size(); ++i) {
    if (original[i].value(key, json()) != modified[i].value(key, json())) return false;
  }
  return true;
}

// Walks both key-sorted lists in step. Equal keys are diffed as objects, a key found just in
// `modified` is added whole, and one found just in `original` becomes a delete marker. With keys
// a,b in `original` and b,c in `modified`, the walk deletes a, diffs b and adds c.
Result<ListDiff> DiffListsOfMaps(const json& original, const json& modified,
                                 const FieldLookup& field, const DiffOptions& opts) {
  const std::string& key = field.meta.merge_key;
  auto orig = KUBE_TRY(SortByMergeKey(original, key));
  auto mod = KUBE_TRY(SortByMergeKey(modified, key));
  ListDiff out;
  json deletes = json::array();
  size_t i = 0, j = 0;
  while (i < orig.size() || j < mod.size()) {
    // The index checks in the branches, not the placeholder text, decide whether a list has run
    // out, as a real merge key could be empty text as well.
    std::string ok = i < orig.size() ? SortText(orig[i][key]) : "";
    std::string mk = j < mod.size() ? SortText(mod[j][key]) : "";
    if (i < orig.size() && j < mod.size() && ok == mk) {
      json sub = KUBE_TRY(DiffMaps(orig[i], mod[j], field.schema, opts));
      if (!sub.empty()) {
        // An unchanged merge key does not appear in the diff, yet the receiver needs it to find
        // the element the changes belong to.
        sub[key] = mod[j][key];
        out.patch.push_back(std::move(sub));
      }
      ++i;
      ++j;
    } else if (i >= orig.size() || (j < mod.size() && ok > mk)) {
      if (!opts.ignore_changes_and_additions) out.patch.push_back(mod[j]);
      ++j;
    } else {
      // A marker holds just the merge key and the directive, as in {"name":"a","$patch":"delete"}.
      if (!opts.ignore_deletions) deletes.push_back({{key, orig[i][key]}, {kPatch, "delete"}});
      ++i;
    }
  }
  // The walk emitted elements in key order; this puts them back into the order of the manifest.
  out.patch = KUBE_TRY(NormalizeSliceOrder(out.patch, modified, key));
  bool same_order = SameOrder(original, modified, key);
  // Markers are appended after the reordering, since their keys do not occur in `modified`.
  for (auto& d : deletes) out.patch.push_back(std::move(d));
  bool changed = !out.patch.empty();
  // A pure move needs the order list too: going from [a,b] to [b,a] changes no element, so without
  // it the patch would be empty. The pass that collects deletions sends the list when it has
  // something to delete.
  if (opts.set_element_order && ((!opts.ignore_changes_and_additions && (changed || !same_order)) ||
                                 (!opts.ignore_deletions && changed))) {
    for (const auto& m : modified) out.order.push_back({{key, m[key]}});
  }
  return out;
}

// The same walk as for objects, except that scalars have no fields to diff and removals go to a
// list of their own. With default options plus the order list, going from [1,2] to [2,3] gives
// patch [3], deletions [1] and order [2,3].
Result<ListDiff> DiffListsOfScalars(const json& original, const json& modified,
                                    const DiffOptions& opts) {
  auto orig = UniqueSortedScalars(original);
  auto mod = UniqueSortedScalars(modified);
  ListDiff out;
  size_t i = 0, j = 0;
  while (i < orig.size() || j < mod.size()) {
    std::string ot = i < orig.size() ? SortText(orig[i]) : "";
    std::string mt = j < mod.size() ? SortText(mod[j]) : "";
    if (i < orig.size() && j < mod.size() && ot == mt) {
      ++i;
      ++j;
    } else if (i >= orig.size() || (j < mod.size() && ot > mt)) {
      if (!opts.ignore_changes_and_additions) out.patch.push_back(mod[j]);
      ++j;
    } else {
      if (!opts.ignore_deletions) out.deletions.push_back(orig[i]);
      ++i;
    }
  }
  out.patch = KUBE_TRY(NormalizeSliceOrder(out.patch, modified, ""));
  if (opts.set_element_order && ((!opts.ignore_deletions && !out.deletions.empty()) ||
                                 (!opts.ignore_changes_and_additions && original != modified))) {
    out.order = modified;
  }
  return out;
}

// Whether the elements of the lists are objects (true) or scalars (false).
Result<bool> ElementsAreObjects(const json& a, const json& b) {
  // Null elements count as scalars. Empty lists set neither flag, so two empty lists answer false.
  bool objects = false, scalars = false;
  for (const json* list : {&a, &b}) {
    for (const auto& e : *list) {
      if (e.is_array()) return Fail("lists of lists are not supported");
      (e.is_object() ? objects : scalars) = true;
    }
  }
  if (objects && scalars) return Fail("list elements are not all of the same type");
  return objects;
}

Result<ListDiff> DiffLists(const json& original, const json& modified, const FieldLookup& field,
                           const DiffOptions& opts) {
  ListDiff out;
  // With nothing to merge into, the new list is sent as it stands, already in its final order, so
  // no order list or delete marker is needed.
  if (original.empty()) {
    if (!modified.empty() && !opts.ignore_changes_and_additions) out.patch = modified;
    return out;
  }
  if (KUBE_TRY(ElementsAreObjects(original, modified))) {
    return DiffListsOfMaps(original, modified, field, opts);
  }
  return DiffListsOfScalars(original, modified, opts);
}

// Tells whether `original` holds a non-null key that `modified` lacks. DiffMaps needs this when
// deletions are ignored, because the patch can then be empty although the retain list still has a
// key to drop.
bool HasAdditionalNewField(const json& original, const json& modified) {
  for (auto it = original.begin(); it != original.end(); ++it) {
    if (!it->is_null() && !modified.contains(it.key())) return true;
  }
  return false;
}

// First goes through `modified` for additions and changes, then through `original` for removals.
// Nested levels get the same options apart from build_retain_keys. An empty result means there is
// nothing to send, and the callers then leave the field out.
Result<json> DiffMaps(const json& original, const json& modified, const PatchSchemaPtr& schema,
                      DiffOptions opts) {
  json patch = json::object();
  json retain = json::array();
  for (auto it = modified.begin(); it != modified.end(); ++it) {
    const std::string& key = it.key();
    const json& mv = it.value();
    // Collected for every non-null key, changed or not, because the receiver drops whatever the
    // list does not name.
    if (opts.build_retain_keys && !mv.is_null()) retain.push_back(key);
    auto found = original.find(key);
    // A missing key or a change of kind cannot be merged, so the new value goes in whole.
    if (found == original.end() || !SameKind(*found, mv)) {
      if (!opts.ignore_changes_and_additions) patch[key] = mv;
      continue;
    }
    const json& ov = *found;
    if (mv.is_object()) {
      auto field = LookupField(schema, key);
      auto strategy = KUBE_TRY(StrategyOf(field.meta));
      // An object with this strategy is sent whole without being compared, matching MergeValue,
      // which swaps such an object instead of merging it.
      if (strategy.name == "replace") {
        if (!opts.ignore_changes_and_additions) patch[key] = mv;
        continue;
      }
      DiffOptions sub_opts = opts;
      sub_opts.build_retain_keys = strategy.retain_keys;
      json sub = KUBE_TRY(DiffMaps(ov, mv, field.schema, sub_opts));
      if (!sub.empty()) patch[key] = std::move(sub);
      continue;
    }
    if (mv.is_array()) {
      auto field = LookupField(schema, key);
      auto strategy = KUBE_TRY(StrategyOf(field.meta));
      // Lists with any other strategy fall through to the plain comparison below and are sent
      // whole when they differ.
      if (strategy.name == "merge") {
        DiffOptions sub_opts = opts;
        sub_opts.build_retain_keys = strategy.retain_keys;
        auto lists = KUBE_TRY(DiffLists(ov, mv, field, sub_opts));
        if (!lists.patch.empty()) patch[key] = std::move(lists.patch);
        if (!lists.deletions.empty()) {
          // Removed scalars cannot carry a marker of their own, so they travel under a separate
          // key next to the field.
          patch[std::string(kDeleteFromPrimitiveList) + key] = std::move(lists.deletions);
        }
        if (!lists.order.empty())
          patch[std::string(kSetElementOrder) + key] = std::move(lists.order);
        continue;
      }
    }
    if (!opts.ignore_changes_and_additions && ov != mv) patch[key] = mv;
  }
  if (!opts.ignore_deletions) {
    for (auto it = original.begin(); it != original.end(); ++it) {
      if (!modified.contains(it.key())) patch[it.key()] = nullptr;
    }
  }
  // Ignoring deletions, original {"a":1,"b":2} and modified {"a":1} give {"$retainKeys":["a"]}
  // alone. When nothing differs, the list is withheld so that the patch stays empty.
  if (!retain.empty() && (!patch.empty() || HasAdditionalNewField(original, modified))) {
    std::sort(retain.begin(), retain.end());
    patch[kRetainKeys] = std::move(retain);
  }
  return patch;
}

// ---------------------------------------------------------------------------------------------
// Merging a patch into a document (the server's side), or two patches into one.

struct MergeOptions {
  // Execute the parallel directive lists ($setElementOrder, $deleteFromPrimitiveList,
  // $retainKeys) instead of carrying them along.
  bool merge_parallel_list = false;
  // Drop nulls that match nothing instead of keeping them as deletions for later.
  bool ignore_unmatched_nulls = false;
};

Result<json> MergeMap(json original, json patch, const PatchSchemaPtr& schema,
                      const MergeOptions& opts);

// A value being added whole: nulls mean nothing there and directives have nothing to act on.
json PruneAdded(const json& v) {
  // For example {"a":null,"$retainKeys":["b"],"b":{"c":null}} becomes {"b":{}}: an object emptied
  // by pruning stays. In lists, elements carrying $patch are dropped, while null elements are
  // kept.
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->is_null() || it.key().starts_with('$')) continue;
      out[it.key()] = PruneAdded(*it);
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& e : v) {
      if (e.is_object() && e.contains(kPatch)) continue;
      out.push_back(PruneAdded(e));
    }
    return out;
  }
  return v;
}

// Interleaves the server-only items (in live order) with the patch items (in patch order): a
// server-only item goes first only when both are in the live list and it came first there.
json MergeSorted(const json& server_only, const json& patch_items, const json& server_order,
                 const std::string& key) {
  // With live order [a,b,c], server-only [a,c] and patch items [b,d], a precedes b and goes first,
  // then b goes before c. d is unknown to the live list, so it also goes before c, giving
  // [a,b,d,c].
  json out = json::array();
  size_t i = 0, j = 0;
  while (i < server_only.size() || j < patch_items.size()) {
    if (i >= server_only.size()) {
      out.push_back(patch_items[j++]);
    } else if (j >= patch_items.size()) {
      out.push_back(server_only[i++]);
    } else {
      size_t li = IndexOf(server_order, server_only[i], key);
      size_t ri = IndexOf(server_order, patch_items[j], key);
      if (li != std::string::npos && ri != std::string::npos && li < ri) {
        out.push_back(server_only[i++]);
      } else {
        out.push_back(patch_items[j++]);
      }
    }
  }
  return out;
}

Result<json> NormalizeElementOrder(const json& patch_items, const json& server_only,
                                   const json& patch_order, const json& server_order,
                                   const std::string& key) {
  // Each group is first sorted by its own reference list, because MergeSorted looks only at the
  // two heads and does not reorder within a group.
  json p = KUBE_TRY(NormalizeSliceOrder(patch_items, patch_order, key));
  json s = KUBE_TRY(NormalizeSliceOrder(server_only, server_order, key));
  return MergeSorted(s, p, server_order, key);
}

// Splits `merged` into the items named in `list` and the rest.
std::pair<json, json> Partition(const json& merged, const json& list, const std::string& key) {
  // Both halves keep the order of `merged`. With a key, elements match by that key alone, so one
  // whose other fields were changed still counts as named.
  json in = json::array(), out = json::array();
  for (const auto& e : merged) {
    (IndexOf(list, e, key) != std::string::npos ? in : out).push_back(e);
  }
  return {in, out};
}

// Takes both lists by value because it consumes them. Scalars are united as a set, or subtracted
// for a delete list. For objects the directive elements act first, then the remaining elements are
// merged by key. The result keeps patch elements in patch order and places the others by their
// original order.
Result<json> MergeSlice(json original, json patch, const FieldLookup& field,
                        const MergeOptions& opts, bool is_delete_list) {
  if (original.empty() && patch.empty()) return original;
  bool objects = KUBE_TRY(ElementsAreObjects(original, patch));
  const std::string key = objects ? field.meta.merge_key : "";
  json merged = json::array();
  if (!objects) {
    // Subtraction: original [1,2,3] with delete list [2] gives [1,3]. The live order is kept, so
    // the ordering step is skipped.
    if (opts.merge_parallel_list && is_delete_list) {
      for (const auto& v : original) {
        if (IndexOf(patch, v, "") == std::string::npos) merged.push_back(v);
      }
      return merged;
    }
    for (const json* list : {&original, &patch}) {
      for (const auto& v : *list) {
        if (IndexOf(merged, v, "") == std::string::npos) merged.push_back(v);
      }
    }
  } else {
    if (key.empty()) return Fail("cannot merge lists without merge key");
    json plain = json::array();
    bool replace = false;
    // This pass separates directives from data, so deletions have all run before any element is
    // merged, wherever they stand in the patch.
    for (const auto& e : patch) {
      auto directive = e.find(kPatch);
      if (directive == e.end()) {
        plain.push_back(e);
      } else if (*directive == "delete") {
        auto value = e.find(key);
        if (value == e.end()) return Fail(NoMergeKey(e, key));
        json kept = json::array();
        for (auto& o : original) {
          if (!(o.is_object() && o.contains(key) && o[key] == *value)) kept.push_back(std::move(o));
        }
        original = std::move(kept);
      } else if (*directive == "replace") {
        replace = true;
      } else if (*directive == "merge") {
        return Fail("merging lists cannot yet be specified in the patch");
      } else {
        return Fail(Error::Format("unknown patch type: {} in map: {}", SortText(*directive),
                                  codec::MarshalJSON(e)));
      }
    }
    // A replace marker anywhere in the list makes the plain elements the whole new list. Emptying
    // `plain` keeps them from being merged with themselves.
    if (replace) {
      original = std::move(plain);
      plain = json::array();
    }
    // A copy, because `original` is still needed below as the reference for the live order.
    merged = original;
    for (const auto& e : plain) {
      auto value = e.find(key);
      if (value == e.end()) return Fail(NoMergeKey(e, key));
      size_t at = IndexOf(merged, e, key);
      if (at != std::string::npos) {
        merged[at] = KUBE_TRY(MergeMap(merged[at], e, field.schema, opts));
      } else {
        // When a document is being produced, a new element is pruned. When two patches are
        // combined, its nulls and directives must survive for the later apply.
        merged.push_back(opts.ignore_unmatched_nulls ? PruneAdded(e) : e);
      }
    }
    // From here `patch` holds data elements only, so markers have no influence on the ordering.
    patch = std::move(plain);
  }
  auto [patch_items, server_only] = Partition(merged, patch, key);
  return NormalizeElementOrder(patch_items, server_only, patch, original, key);
}

// Picks the merge for two values of the same kind. A delete list is merged even if the schema does
// not say "merge"; otherwise the list of removals would replace the live list.
Result<json> MergeValue(const json& original, const json& patch, const FieldLookup& field,
                        const MergeOptions& opts, bool is_delete_list) {
  auto strategy = KUBE_TRY(StrategyOf(field.meta));
  if (patch.is_object()) {
    if (strategy.name == "replace") return patch;
    return MergeMap(original, patch, field.schema, opts);
  }
  if (patch.is_array() && (strategy.name == "merge" || is_delete_list)) {
    return MergeSlice(original, patch, field, opts, is_delete_list);
  }
  return patch;
}

// Cuts `original` down to the listed keys ahead of the merge. With original {"a":1,"b":2} and
// patch {"a":3,"$retainKeys":["a"]}, b goes here and MergeMap sets a to 3 afterwards.
Status ApplyRetainKeys(json& original, json& patch) {
  auto it = patch.find(kRetainKeys);
  if (it == patch.end()) return {};
  if (!it->is_array()) return Fail("invalid patch format of retainKeys");
  json keys = *it;
  for (const auto& k : keys) {
    if (!k.is_string()) return Fail("invalid patch format of retainKeys");
  }
  for (auto p = patch.begin(); p != patch.end(); ++p) {
    // Nulls and directives need no entry in the list; a key that the patch sets to a value but the
    // list omits makes the patch contradictory.
    if (p->is_null() || p.key().starts_with('$')) continue;
    if (std::find(keys.begin(), keys.end(), p.key()) == keys.end()) {
      return Fail("invalid patch format of retainKeys");
    }
  }
  json kept = json::object();
  for (auto o = original.begin(); o != original.end(); ++o) {
    if (std::find(keys.begin(), keys.end(), o.key()) != keys.end()) kept[o.key()] = *o;
  }
  original = std::move(kept);
  // Once acted on, the directive is erased, or the loop in MergeMap would store it as an ordinary
  // field.
  patch.erase(std::string(kRetainKeys));
  return {};
}

// Every non-directive element of the patch list must appear in the order list, in its order.
Status ValidateOrder(const json& patch_list, const json& order, const std::string& key) {
  json plain = json::array();
  for (const auto& e : patch_list) {
    if (!(e.is_object() && e.contains(kPatch))) plain.push_back(e);
  }
  size_t p = 0, o = 0;
  // One scan of `order` checks that the patch elements form a subsequence of it. Order [a,b,c]
  // accepts [a,c] but rejects [c,a]: once c has matched, the order list is used up with a still
  // waiting.
  while (p < plain.size() && o < order.size()) {
    const json& e = plain[p];
    bool equal = key.empty() ? e == order[o]
                             : (e.is_object() && order[o].is_object() && e.contains(key) &&
                                order[o].contains(key) && e[key] == order[o][key]);
    if (equal) ++p;
    ++o;
  }
  if (p < plain.size()) {
    // Cutting the prefix to 16 characters removes the trailing slash, so the message names the
    // directive as $setElementOrder.
    return Fail(Error::Format("The order in patch list:\n{}\n doesn't match {} list:\n{}\n",
                              codec::MarshalJSON(patch_list), kSetElementOrder.substr(0, 16),
                              codec::MarshalJSON(order)));
  }
  return {};
}

// Merges each list named by a "$setElementOrder/<field>" directive and orders it as told.
Status ApplySetElementOrder(json& original, json& patch, const PatchSchemaPtr& schema,
                            const MergeOptions& opts) {
  // The names are collected first because the loop below erases entries from `patch`, which must
  // not happen under a running iterator.
  std::vector<std::string> directives;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.key().starts_with(kSetElementOrder)) directives.push_back(it.key());
  }
  for (const auto& directive : directives) {
    std::string field_name = directive.substr(kSetElementOrder.size());
    // A copy, since the entry it comes from is erased before the order is last used.
    const json order = patch[directive];
    if (field_name.empty() || !order.is_array()) {
      return Fail("invalid patch format of setElementOrder list");
    }
    auto field = LookupField(schema, field_name);
    auto strategy = KUBE_TRY(StrategyOf(field.meta));
    auto orig_it = original.find(field_name);
    auto patch_it = patch.find(field_name);
    bool in_original = orig_it != original.end() && orig_it->is_array();
    bool in_patch = patch_it != patch.end() && patch_it->is_array();
    const json orig_list = in_original ? *orig_it : json::array();
    const json patch_list = in_patch ? *patch_it : json::array();
    // The order list helps to decide the element type, because both value lists may be absent or
    // empty.
    bool objects = KUBE_TRY(ElementsAreObjects(orig_list, patch_list)) ||
                   (!order.empty() && order[0].is_object());
    const std::string key = objects ? field.meta.merge_key : "";
    KUBE_TRY_STATUS(ValidateOrder(patch_list, order, key));
    patch.erase(directive);
    // Without a list on either side there is nothing to order, and the directive itself is already
    // gone from the patch.
    if (!in_original && !in_patch) continue;
    json merged;
    if (in_original && in_patch) {
      merged = KUBE_TRY(MergeValue(orig_list, patch_list, field, opts, false));
    } else {
      // With a list on one side only, no merge is needed. One that comes from the patch is an
      // addition and is pruned like any other.
      merged = in_original ? orig_list : PruneAdded(patch_list);
    }
    // A field that is not merged takes the patch's list as it stands, including its order.
    if (strategy.name != "merge" && in_patch) {
      original[field_name] = merged;
    } else {
      auto [patch_items, server_only] = Partition(merged, order, key);
      original[field_name] =
          KUBE_TRY(NormalizeElementOrder(patch_items, server_only, order, orig_list, key));
    }
    // The field is finished; left in the patch, it would be merged a second time by the loop in
    // MergeMap.
    patch.erase(field_name);
  }
  return {};
}

// Both objects come by value because directives are erased from the patch as they are carried out.
// A $patch entry settles the result alone. Otherwise, when directives are to be executed, retained
// keys are applied first, then element orders, and the loop handles what is left in the patch.
Result<json> MergeMap(json original, json patch, const PatchSchemaPtr& schema,
                      const MergeOptions& opts) {
  if (auto directive = patch.find(kPatch); directive != patch.end()) {
    if (*directive == "replace") {
      patch.erase(std::string(kPatch));
      return patch;
    }
    // Deleting an object by directive leaves an empty object in its place, whereas a null for its
    // key removes the key.
    if (*directive == "delete") return json::object();
    return Fail(Error::Format("unknown patch type: {} in map: {}", SortText(*directive),
                              codec::MarshalJSON(patch)));
  }
  if (!original.is_object()) original = json::object();
  if (opts.merge_parallel_list) {
    KUBE_TRY_STATUS(ApplyRetainKeys(original, patch));
    KUBE_TRY_STATUS(ApplySetElementOrder(original, patch, schema, opts));
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    std::string key = it.key();
    const json& pv = it.value();
    bool is_delete_list = false;
    // Stripping the prefix lets the lookups below find the live list under its field name. When
    // two patches are combined, the flag is off and the directive key is carried along as data.
    if (opts.merge_parallel_list && key.starts_with(kDeleteFromPrimitiveList)) {
      key = key.substr(kDeleteFromPrimitiveList.size());
      if (key.empty()) return Fail("invalid patch format of primitive list");
      is_delete_list = true;
    }
    if (pv.is_null()) {
      // Erasing first makes the lookup below miss, so when unmatched nulls are kept, the null is
      // stored under the key as a deletion for the later apply.
      original.erase(key);
      if (opts.ignore_unmatched_nulls) continue;
    }
    auto found = original.find(key);
    if (found == original.end() || !SameKind(*found, pv)) {
      // A delete list without a live list of the same kind has nothing to remove and is skipped,
      // so it is not stored as the field's value.
      if (!is_delete_list) original[key] = opts.ignore_unmatched_nulls ? PruneAdded(pv) : pv;
      continue;
    }
    if (pv.is_object() || pv.is_array()) {
      *found = KUBE_TRY(MergeValue(*found, pv, LookupField(schema, key), opts, is_delete_list));
    } else {
      *found = pv;
    }
  }
  return original;
}

// ---------------------------------------------------------------------------------------------
// Conflicts between the patch and what changed live since the last apply.

bool MapsConflict(const json& left, const json& right, const PatchSchemaPtr& schema);

// Compares two changes to one field. Objects are compared key by key, and an object against
// anything else conflicts. For lists the schema decides whether elements are paired by merge key
// or by position.
bool ValuesConflict(const json& left, const json& right, const FieldLookup& field) {
  if (left.is_object() || right.is_object()) {
    if (!left.is_object() || !right.is_object()) return true;
    return MapsConflict(left, right, field.schema);
  }
  if (left.is_array() && right.is_array()) {
    bool merge = std::find(field.meta.strategies.begin(), field.meta.strategies.end(), "merge") !=
                 field.meta.strategies.end();
    if (merge && !field.meta.merge_key.empty()) {
      for (const auto& l : left) {
        // An element that occurs on one side only has no counterpart to disagree with, so it
        // causes no conflict.
        size_t at = IndexOf(right, l, field.meta.merge_key);
        if (at != std::string::npos && MapsConflict(l, right[at], field.schema)) return true;
      }
      return false;
    }
    if (merge) return false;  // sets of scalars merge without conflict
    if (left.size() != right.size()) return true;
    for (size_t i = 0; i < left.size(); ++i) {
      // The elements keep the schema but get empty metadata, since strategy and merge key describe
      // the list and not what is in it.
      if (ValuesConflict(left[i], right[i], FieldLookup{{}, field.schema})) return true;
    }
    return false;
  }
  return left != right;
}

bool MapsConflict(const json& left, const json& right, const PatchSchemaPtr& schema) {
  auto l = left.find(kPatch);
  auto r = right.find(kPatch);
  // A directive on just one side conflicts, as when the patch changes an element that was deleted
  // live: {"name":"a","image":"x"} against {"name":"a","$patch":"delete"}.
  if ((l != left.end()) != (r != right.end())) return true;
  if (l != left.end() && *l != *r) return true;
  for (auto it = left.begin(); it != left.end(); ++it) {
    auto other = right.find(it.key());
    if (other == right.end() || it.key() == kPatch) continue;
    if (ValuesConflict(*it, *other, LookupField(schema, it.key()))) return true;
  }
  return false;
}

const json& OrEmpty(const json& doc) { return doc.is_null() ? EmptyObject() : doc; }

}  // namespace

Result<json> CreateTwoWayStrategicMergePatch(const json& original, const json& modified,
                                             const PatchSchemaPtr& schema) {
  if (!OrEmpty(original).is_object() || !OrEmpty(modified).is_object()) {
    return Fail("invalid JSON document");
  }
  // Neither ignore flag is set, so one pass reports additions, changes and removals together.
  return DiffMaps(OrEmpty(original), OrEmpty(modified), schema,
                  DiffOptions{.set_element_order = true});
}

// For a merged list with keys a,b in `original`, a in `modified` and a,b,c in `current`, the first
// diff ignores that b and c are gone and the second marks b as deleted. The element c, added by
// someone else, is not deleted.
Result<json> CreateThreeWayStrategicMergePatch(const json& original, const json& modified,
                                               const json& current, const PatchSchemaPtr& schema,
                                               bool overwrite) {
  const json& o = OrEmpty(original);
  const json& m = OrEmpty(modified);
  const json& c = OrEmpty(current);
  if (!o.is_object() || !m.is_object() || !c.is_object()) return Fail("invalid JSON document");
  // What the manifest sets that the live object lacks or holds differently...
  json delta = KUBE_TRY(
      DiffMaps(c, m, schema, DiffOptions{.ignore_deletions = true, .set_element_order = true}));
  // ...and what the manifest dropped since the last apply.
  json deletions = KUBE_TRY(DiffMaps(
      o, m, schema, DiffOptions{.ignore_changes_and_additions = true, .set_element_order = true}));
  // The additions are laid over the deletions. Default options carry nulls and parallel directive
  // lists along as data, because the result is itself a patch to be applied later.
  json patch = KUBE_TRY(MergeMap(deletions, delta, schema, MergeOptions{}));
  if (!overwrite) {
    // This diff runs from the last applied configuration to the live object and reports removals
    // as well, so changes made by others in either direction can conflict with the patch.
    json changed = KUBE_TRY(DiffMaps(o, c, schema, DiffOptions{}));
    if (MapsConflict(patch, changed, schema)) {
      return Fail(Error::Make<ConflictError>(codec::ToYAML(patch), codec::ToYAML(changed)));
    }
  }
  return patch;
}

Result<json> ApplyStrategicMergePatch(const json& target, const json& patch,
                                      const PatchSchemaPtr& schema) {
  if (!OrEmpty(target).is_object() || !OrEmpty(patch).is_object()) {
    return Fail("invalid JSON document");
  }
  // Here the result is a document, so the directive lists are executed, and a null with nothing to
  // delete is dropped instead of being stored.
  return MergeMap(OrEmpty(target), OrEmpty(patch), schema,
                  MergeOptions{.merge_parallel_list = true, .ignore_unmatched_nulls = true});
}

}  // namespace kube::patch
