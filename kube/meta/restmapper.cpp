/*
 * Maps what users type, such as resource names, short names and kinds, to the resources an API
 * server serves. Load flattens discovery into entries_, whose order (groups as discovered,
 * preferred version first) settles ties in the lookups that scan it. Name lookups run through
 * WithReload, which holds the mutex, loads on first use and repeats a miss once against fresh
 * discovery. The RESTMapper base methods only combine those lookups and touch no state of their
 * own.
 */
#include "kube/meta/restmapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "kube/api/errors.h"
#include "kube/api/status.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"
#include "kube/util/strings.h"

namespace kube::meta {
namespace {

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

RESTMapping MappingOf(const api::GroupVersionResource& gvr, const std::string& kind,
                      bool namespaced) {
  return {gvr, {gvr.group, gvr.version, kind}, namespaced ? Scope::kNamespace : Scope::kRoot};
}

}  // namespace

Result<api::GroupVersionResource> RESTMapper::ResourceFor(
    const api::GroupVersionResource& partial) {
  auto all = KUBE_TRY(ResourcesFor(partial));
  // front() relies on ResourcesFor failing rather than giving an empty list.
  return all.front();
}

// Reads the argument as a resource first and as a kind only if that finds nothing, so a word that
// is both resolves as the resource. Within the resource reading, the form with a version goes
// first. Only a no-match moves on from a resource reading; another error, such as failed
// discovery, is returned at once.
Result<RESTMapping> RESTMapper::MappingFor(std::string_view arg) {
  auto [fully_qualified_gvr, group_resource] = api::ParseResourceArg(arg);
  std::optional<api::GroupVersionKind> gvk;
  if (fully_qualified_gvr) {
    auto k = KindFor(*fully_qualified_gvr);
    if (k) {
      gvk = *k;
    } else if (!api::IsNoMatch(k.error())) {
      return std::unexpected(k.error());
    }
  }
  if (!gvk) {
    auto k = KindFor({group_resource.group, "", group_resource.resource});
    if (k) {
      gvk = *k;
    } else if (!api::IsNoMatch(k.error())) {
      return std::unexpected(k.error());
    }
  }
  // Passing the version found keeps the mapping on it; without one, RESTMappingFor would choose
  // the preferred version.
  if (gvk) return RESTMappingFor(gvk->GK(), {gvk->version});

  auto [fully_qualified_gvk, group_kind] = api::ParseKindArg(arg);
  if (fully_qualified_gvk) {
    auto m = RESTMappingFor(fully_qualified_gvk->GK(), {fully_qualified_gvk->version});
    if (m) return m;
  }
  auto m = RESTMappingFor(group_kind);
  if (m) return m;
  if (api::IsNoMatch(m.error())) return Fail(api::NewNoMatchError("", "", group_resource.resource));
  return m;
}

Result<RESTMapping> RESTMapper::MappingForGVK(const api::GroupVersionKind& gvk) {
  std::vector<std::string> versions;
  if (!gvk.version.empty()) versions.push_back(gvk.version);
  auto m = RESTMappingFor(gvk.GK(), versions);
  if (!m && api::IsNoMatch(m.error())) {
    // Replaces the lookup's error so that `kind` is set and the group and version are the ones
    // asked for.
    auto detail = std::make_shared<api::NoMatchError>();
    detail->group = gvk.group;
    detail->version = gvk.version;
    detail->resource = gvk.kind;
    detail->kind = true;
    return Fail(Error(std::move(detail)));
  }
  return m;
}

DiscoveryRESTMapper::DiscoveryRESTMapper(std::shared_ptr<discovery::DiscoveryInterface> discovery,
                                         WarningFunc warn)
    : discovery_(std::move(discovery)), warn_(std::move(warn)) {}

// Rebuilds entries_ from discovery. It takes no lock, so mutex_ must be held by the caller, as
// WithReload and ExpandCategory do.
Status DiscoveryRESTMapper::Load() {
  auto all = KUBE_TRY(discovery_->ServerGroupsAndResources());
  if (all.error && kube::log::V(1))
    kube::log::Info("Error loading discovery information: " + all.error->Message());
  std::map<std::string, const discovery::APIResourceList*> by_gv;
  for (const auto& list : all.resources) by_gv[list.group_version] = &list;
  entries_.clear();
  for (const auto& group : all.groups.groups) {
    // Preferred first, then the rest without repeating it: preferred v1 with versions v1beta1, v1
    // gives v1, v1beta1.
    std::vector<std::string> versions;
    if (!group.preferred_version.version.empty())
      versions.push_back(group.preferred_version.version);
    for (const auto& v : group.versions) {
      if (!Contains(versions, v.version)) versions.push_back(v.version);
    }
    for (const auto& version : versions) {
      // The core group has an empty name, so its key is "v1" and not "/v1".
      std::string gv = group.name.empty() ? version : group.name + "/" + version;
      auto it = by_gv.find(gv);
      // A version without a resource list, as when its discovery failed, is left out.
      if (it == by_gv.end()) continue;
      for (const auto& r : it->second->resources) {
        if (r.IsSubresource()) continue;
        Entry e;
        e.gvr = {group.name, version, r.name};
        // Without a singular name the kind stands in: Deployment gives "deployment".
        e.singular = r.singular_name.empty() ? ToLower(r.kind) : r.singular_name;
        e.kind = r.kind;
        e.namespaced = r.namespaced;
        e.preferred = version == group.preferred_version.version;
        e.short_names = r.short_names;
        e.categories = r.categories;
        entries_.push_back(std::move(e));
      }
    }
  }
  loaded_ = true;
  // A discovery failure for some groups still leaves the others usable; only nothing at all is
  // an error.
  if (entries_.empty() && all.error) return Fail(*all.error);
  return {};
}

Status DiscoveryRESTMapper::EnsureLoaded() {
  if (loaded_) return {};
  return Load();
}

// `lookup` runs under the mutex and may run twice, so it must bear being repeated and must return
// values, not Entry pointers: Load clears entries_ and leaves those dangling.
template <typename F>
auto DiscoveryRESTMapper::WithReload(F&& lookup) -> decltype(lookup()) {
  std::lock_guard lock(mutex_);
  KUBE_TRY_STATUS(EnsureLoaded());
  auto result = lookup();
  // Only a no-match from cached discovery earns a second look; a hit, another error or a miss on
  // fresh data is final.
  if (result || !api::IsNoMatch(result.error()) || discovery_->Fresh()) return result;
  // The answer came from cached discovery: look again with fresh data before giving up.
  discovery_->Invalidate();
  KUBE_TRY_STATUS(Load());
  return lookup();
}

// Full and singular names win over short names, which are tried only if neither matches. Group and
// version, where given, must match exactly in that first search, and the name is lowercased, so
// "Pods" finds "pods".
std::vector<const DiscoveryRESTMapper::Entry*> DiscoveryRESTMapper::MatchResources(
    const api::GroupVersionResource& partial) const {
  std::string want = ToLower(partial.resource);
  auto group_ok = [&](const Entry& e) {
    return partial.group.empty() || e.gvr.group == partial.group;
  };
  auto version_ok = [&](const Entry& e) {
    return partial.version.empty() || e.gvr.version == partial.version;
  };
  std::vector<const Entry*> out;
  for (const auto& e : entries_) {
    if (group_ok(e) && version_ok(e) && (e.gvr.resource == want || e.singular == want))
      out.push_back(&e);
  }
  if (!out.empty()) return out;
  auto expanded = ExpandShortName(partial);
  if (!expanded) return out;
  // The expansion names a group and resource; the version asked for does not narrow it.
  for (const auto& e : entries_) {
    if (e.gvr.GR() == *expanded) out.push_back(&e);
  }
  return out;
}

// A short name stands for the resource of the first group, in discovery order, that declares
// it. Short names are compared as typed ("PO" is not "po"). A name that another resource also
// declares is used all the same, with a warning per other resource, so that users learn why
// "ev" means the core events and not events.events.k8s.io. A group that matches no short name
// exactly may be the start of one ("hpa.autoscal").
std::optional<api::GroupResource> DiscoveryRESTMapper::ExpandShortName(
    const api::GroupVersionResource& partial) const {
  const Entry* chosen = nullptr;
  std::vector<api::GroupResource> warned;
  for (const auto& e : entries_) {
    if (!partial.group.empty() && e.gvr.group != partial.group) continue;
    if (!Contains(e.short_names, partial.resource)) continue;
    if (chosen == nullptr) {
      chosen = &e;
      continue;
    }
    api::GroupResource other = e.gvr.GR();
    if (other == chosen->gvr.GR()) continue;  // another version of the same resource
    if (std::find(warned.begin(), warned.end(), other) != warned.end()) continue;
    warned.push_back(other);
    if (warn_) {
      warn_(fmt::format("short name {} could also match lower priority resource {}",
                        Quote(partial.resource), other.String()));
    }
  }
  if (chosen != nullptr) return chosen->gvr.GR();
  // Guessing by prefix needs a group; an empty one would be the start of every group.
  if (partial.group.empty()) return std::nullopt;
  for (const auto& e : entries_) {
    if (e.gvr.group.starts_with(partial.group) && Contains(e.short_names, partial.resource))
      return e.gvr.GR();
  }
  return std::nullopt;
}

std::vector<const DiscoveryRESTMapper::Entry*> DiscoveryRESTMapper::MatchKinds(
    const api::GroupKind& gk) const {
  std::string want = ToLower(gk.kind);
  std::vector<const Entry*> out;
  for (const auto& e : entries_) {
    if (e.gvr.group == gk.group && ToLower(e.kind) == want) out.push_back(&e);
  }
  return out;
}

Result<std::vector<api::GroupVersionResource>> DiscoveryRESTMapper::ResourcesFor(
    const api::GroupVersionResource& partial) {
  return WithReload([&]() -> Result<std::vector<api::GroupVersionResource>> {
    auto matches = MatchResources(partial);
    if (matches.empty())
      return Fail(api::NewNoMatchError(partial.group, partial.version, partial.resource));
    std::vector<api::GroupVersionResource> out;
    // Preferred versions first, then the others, each in discovery order.
    for (bool preferred : {true, false}) {
      for (const auto* e : matches) {
        if (e->preferred == preferred) out.push_back(e->gvr);
      }
    }
    return out;
  });
}

Result<api::GroupVersionKind> DiscoveryRESTMapper::KindFor(
    const api::GroupVersionResource& partial) {
  auto gvrs = KUBE_TRY(ResourcesFor(partial));
  // Locked only now because ResourcesFor takes mutex_ itself. If entries_ changes between the two
  // locks, the resource may be gone and the call ends in a no-match.
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.gvr == gvrs.front()) return api::GroupVersionKind{e.gvr.group, e.gvr.version, e.kind};
  }
  return Fail(api::NewNoMatchError(partial.group, partial.version, partial.resource));
}

Result<std::vector<RESTMapping>> DiscoveryRESTMapper::RESTMappingsFor(const api::GroupKind& gk) {
  return WithReload([&]() -> Result<std::vector<RESTMapping>> {
    auto matches = MatchKinds(gk);
    if (matches.empty()) return Fail(api::NewNoMatchError(gk.group, "", gk.kind));
    std::vector<RESTMapping> out;
    for (bool preferred : {true, false}) {
      for (const auto* e : matches) {
        if (e->preferred == preferred) out.push_back(MappingOf(e->gvr, e->kind, e->namespaced));
      }
    }
    return out;
  });
}

Result<RESTMapping> DiscoveryRESTMapper::RESTMappingFor(const api::GroupKind& gk,
                                                        const std::vector<std::string>& versions) {
  return WithReload([&]() -> Result<RESTMapping> {
    auto matches = MatchKinds(gk);
    // Empty versions are dropped, so {""} behaves like no version at all.
    std::vector<std::string> wanted;
    for (const auto& v : versions) {
      if (!v.empty()) wanted.push_back(v);
    }
    if (wanted.empty()) {
      for (const auto* e : matches) {
        if (e->preferred) return MappingOf(e->gvr, e->kind, e->namespaced);
      }
      // No match is in its group's preferred version, so the first in discovery order is used.
      if (!matches.empty())
        return MappingOf(matches.front()->gvr, matches.front()->kind, matches.front()->namespaced);
      return Fail(api::NewNoMatchError(gk.group, "", gk.kind));
    }
    // The caller's order decides, not discovery's: {"v2", "v1"} gives v2 if it is served, else v1.
    for (const auto& v : wanted) {
      for (const auto* e : matches) {
        if (e->gvr.version == v) return MappingOf(e->gvr, e->kind, e->namespaced);
      }
    }
    return Fail(api::NewNoMatchError(gk.group, wanted.front(), gk.kind));
  });
}

Result<std::string> DiscoveryRESTMapper::ResourceSingularizer(std::string_view resource) {
  return WithReload([&]() -> Result<std::string> {
    std::string want = ToLower(resource);
    for (const auto& e : entries_) {
      // Compares with the full resource name only, so a short name such as "po" is a miss.
      if (e.gvr.resource == want) return e.singular;
    }
    return Fail(api::NewNoMatchError("", "", resource));
  });
}

// Skips WithReload: an unknown category is an empty optional, not an error, so cached discovery is
// not refreshed for it.
Result<std::optional<std::vector<api::GroupResource>>> DiscoveryRESTMapper::ExpandCategory(
    std::string_view category) {
  std::lock_guard lock(mutex_);
  KUBE_TRY_STATUS(EnsureLoaded());
  std::vector<api::GroupResource> out;
  for (const auto& e : entries_) {
    // Only preferred versions count, so a resource absent from its group's preferred version is in
    // no category here.
    if (!e.preferred || !Contains(e.categories, category)) continue;
    api::GroupResource gr = e.gvr.GR();
    if (std::find(out.begin(), out.end(), gr) == out.end()) out.push_back(gr);
  }
  if (out.empty()) return std::optional<std::vector<api::GroupResource>>{};
  return std::optional<std::vector<api::GroupResource>>(std::move(out));
}

void DiscoveryRESTMapper::Reset() {
  std::lock_guard lock(mutex_);
  // Drops the table and the cached discovery together; clearing only the table would let the next
  // lookup rebuild it from the old answers.
  loaded_ = false;
  entries_.clear();
  discovery_->Invalidate();
}

}  // namespace kube::meta
