/*
 * Asks an API server for its groups, resource lists and OpenAPI document. ServerGroups reads /api
 * and /apis, and when the server replies with aggregated documents, the resource lists inside them
 * are put in aggregated_. FetchResourceList looks there first and sends a request only for a group
 * version it does not find, so groups should be read before resources. A group version that fails
 * is collected in the result's error beside the lists that succeeded. mutex_ guards aggregated_
 * and openapi_ and is not held during requests.
 */
#include "kube/discovery/discovery.h"

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "kube/api/schema.h"
#include "kube/api/status.h"
#include "kube/codec/json.h"
#include "kube/discovery/http_cache.h"
#include "kube/discovery/json_fields.h"
#include "kube/rest/transport.h"
#include "kube/util/log.h"

namespace kube::discovery {
namespace {

// The core group has an empty name and is written as the bare version: "v1", against "apps/v1" for
// a named group.
std::string GroupVersionText(const std::string& group, const std::string& version) {
  return group.empty() ? version : group + "/" + version;
}

}  // namespace

// Fallback for implementations without a bulk fetch: it asks for one group version after another.
Result<GroupsAndResources> DiscoveryInterface::ServerGroupsAndResources() {
  GroupsAndResources out;
  out.groups = KUBE_TRY(ServerGroups());
  auto failed = std::make_shared<GroupDiscoveryFailedError>();
  for (const auto& gv : AllGroupVersions(out.groups)) {
    auto list = ServerResourcesForGroupVersion(gv);
    if (list) {
      out.resources.push_back(std::move(*list));
    } else {
      failed->groups.emplace_back(gv, list.error());
    }
  }
  // The error is set only when something failed, so callers can test it to learn whether the lists
  // are complete.
  if (!failed->groups.empty()) out.error = Error(failed);
  return out;
}

// Built on ServerGroupsAndResources, so lists of the other versions are obtained as well and then
// left out. The error is carried over whole and may therefore name a version that is not
// preferred.
Result<GroupsAndResources> DiscoveryInterface::ServerPreferredResources() {
  auto all = KUBE_TRY(ServerGroupsAndResources());
  std::map<std::string, const APIResourceList*> by_gv;
  // The map points into all.resources, which must stay unchanged until the loop below has copied
  // from it.
  for (const auto& list : all.resources) by_gv[list.group_version] = &list;
  GroupsAndResources out;
  out.groups = all.groups;
  out.error = all.error;
  for (const auto& group : all.groups.groups) {
    auto it = by_gv.find(group.preferred_version.group_version);
    // The preferred list is absent when reading it failed; the group is skipped and the error
    // tells why.
    if (it == by_gv.end()) continue;
    out.resources.push_back(*it->second);
    DropSubresources(out.resources.back());
  }
  return out;
}

void DropSubresources(APIResourceList& list) {
  std::erase_if(list.resources, [](const APIResource& r) { return r.IsSubresource(); });
}

std::vector<std::string> AllGroupVersions(const APIGroupList& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups.groups) {
    // The preferred version goes first and is skipped in the loop below, so it appears once.
    // Versions v1beta1 and v1 with v1 preferred give v1, v1beta1.
    if (!g.preferred_version.group_version.empty())
      out.push_back(g.preferred_version.group_version);
    for (const auto& v : g.versions) {
      if (v.group_version != g.preferred_version.group_version) out.push_back(v.group_version);
    }
  }
  return out;
}

// Appends to both outputs without clearing them. A document without an items array adds nothing,
// and an item without a versions array is skipped.
void ParseAggregatedDiscovery(const nlohmann::json& doc, std::vector<APIGroup>& groups,
                              std::vector<APIResourceList>& resources) {
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return;
  for (const auto& item : *items) {
    APIGroup group;
    if (auto meta = item.find("metadata"); meta != item.end())
      group.name = StringField(*meta, "name");
    auto versions = item.find("versions");
    if (versions == item.end() || !versions->is_array()) continue;
    for (const auto& v : *versions) {
      std::string version = StringField(v, "version");
      std::string gv = GroupVersionText(group.name, version);
      group.versions.push_back({gv, version});
      APIResourceList list;
      list.group_version = gv;
      auto res = v.find("resources");
      if (res != v.end() && res->is_array()) {
        for (const auto& r : *res) {
          APIResource parent;
          parent.name = StringField(r, "resource");
          parent.singular_name = StringField(r, "singularResource");
          parent.namespaced = StringField(r, "scope") == "Namespaced";
          if (auto kind = r.find("responseKind"); kind != r.end() && kind->is_object()) {
            parent.kind = StringField(*kind, "kind");
            // Only a kind of another group version is recorded, as in plain discovery.
            std::string kg = StringField(*kind, "group"), kv = StringField(*kind, "version");
            // Either field is enough to tell that a kind was named: a core kind has an empty group
            // but a version. In apps/v1, group "" with version "v1" differs from the list's own
            // group and is recorded, while group "apps" with version "v1" leaves both fields
            // empty.
            if ((!kg.empty() || !kv.empty()) && (kg != group.name || kv != version)) {
              parent.group = kg;
              parent.version = kv;
            }
          }
          parent.verbs = StringsField(r, "verbs");
          parent.short_names = StringsField(r, "shortNames");
          parent.categories = StringsField(r, "categories");
          // Copied, not moved, because the subresources below still read the parent's name, scope
          // and kind.
          list.resources.push_back(parent);
          if (auto subs = r.find("subresources"); subs != r.end() && subs->is_array()) {
            for (const auto& s : *subs) {
              APIResource sub;
              sub.name = parent.name + "/" + StringField(s, "subresource");
              sub.namespaced = parent.namespaced;
              // The parent's kind stands unless the subresource names its own, as
              // deployments/scale does with Scale of autoscaling/v1.
              sub.kind = parent.kind;
              if (auto kind = s.find("responseKind"); kind != s.end() && kind->is_object()) {
                sub.kind = StringField(*kind, "kind");
                std::string kg = StringField(*kind, "group"), kv = StringField(*kind, "version");
                if ((!kg.empty() || !kv.empty()) && (kg != group.name || kv != version)) {
                  sub.group = kg;
                  sub.version = kv;
                }
              }
              sub.verbs = StringsField(s, "verbs");
              list.resources.push_back(std::move(sub));
            }
          }
        }
      }
      // A version without resources still gets a list, so a later lookup finds it and sends no
      // request.
      resources.push_back(std::move(list));
    }
    // The aggregated document lists versions in preference order.
    if (!group.versions.empty()) group.preferred_version = group.versions.front();
    groups.push_back(std::move(group));
  }
}

// A parallelism below 1 is raised to 1.
DiscoveryClient::DiscoveryClient(std::shared_ptr<rest::RESTClient> client, int parallelism)
    : client_(std::move(client)), parallelism_(parallelism < 1 ? 1 : parallelism) {}

Result<std::shared_ptr<DiscoveryClient>> DiscoveryClient::New(const rest::Config& config,
                                                              const std::string& http_cache_dir) {
  rest::Config copy = config;
  if (!http_cache_dir.empty()) {
    auto user_wrapper = config.wrap_transport;
    copy.wrap_transport = [user_wrapper, http_cache_dir](std::shared_ptr<rest::RoundTripper> rt) {
      // The caller's wrapper goes on first and the response cache around it, so a request meets
      // the cache before the wrapper. The change is made on a copy, which leaves the caller's
      // config untouched.
      if (user_wrapper) rt = user_wrapper(std::move(rt));
      return std::shared_ptr<rest::RoundTripper>(
          std::make_shared<CacheRoundTripper>(http_cache_dir, std::move(rt)));
    };
  }
  auto client = KUBE_TRY(rest::RESTClient::New(copy));
  return std::make_shared<DiscoveryClient>(std::move(client));
}

// The server may answer in three shapes, told apart by the document itself: aggregated, the plain
// version list of /api, or a plain group list.
Result<std::vector<APIGroup>> DiscoveryClient::FetchGroups(const std::string& path) {
  auto req = client_->Get().AbsPath(path);
  req.SetHeader("Accept", kAggregatedDiscoveryAccept);
  auto doc = KUBE_TRY(req.DoJSON());
  std::vector<APIGroup> groups;
  std::string kind = StringField(doc, "kind");
  if (kind == "APIGroupDiscoveryList") {
    std::vector<APIResourceList> lists;
    ParseAggregatedDiscovery(doc, groups, lists);
    std::lock_guard lock(mutex_);
    // /api and /apis are read on two threads that both store here, hence the lock. A newer list
    // replaces an older one for the same group version.
    for (auto& l : lists) aggregated_[l.group_version] = std::move(l);
    return groups;
  }
  if (kind == "APIVersions" ||
      (path == "/api" && doc.contains("versions") && !doc.contains("groups"))) {
    // The core group as /api describes it: versions only, the first one preferred.
    APIGroup core;
    for (const auto& v : StringsField(doc, "versions")) core.versions.push_back({v, v});
    if (core.versions.empty()) return groups;
    core.preferred_version = core.versions.front();
    groups.push_back(std::move(core));
    return groups;
  }
  auto list = APIGroupList::FromJSON(doc);
  if (!list)
    return Fail(fmt::format("unexpected answer from {}: {}", path, list.error().Message()));
  return std::move(list->groups);
}

Result<APIGroupList> DiscoveryClient::ServerGroups() {
  // /api and /apis are independent; ask both at once.
  auto apis_future = std::async(std::launch::async, [this] { return FetchGroups("/apis"); });
  auto core = FetchGroups("/api");
  // Both answers are awaited before either is judged, so the other thread is done with this object
  // on every return path.
  auto apis = apis_future.get();
  APIGroupList out;
  if (core) {
    out.groups = std::move(*core);
  } else if (!api::IsNotFound(core.error()) && !api::IsForbidden(core.error())) {
    return std::unexpected(core.error());
  }
  if (apis) {
    for (auto& g : *apis) out.groups.push_back(std::move(g));
  } else if (!api::IsNotFound(apis.error()) && !api::IsForbidden(apis.error())) {
    return std::unexpected(apis.error());
  }
  return out;
}

Result<APIResourceList> DiscoveryClient::FetchResourceList(const std::string& group_version) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = aggregated_.find(group_version); it != aggregated_.end()) return it->second;
  }
  auto gv = KUBE_TRY(api::ParseGroupVersion(group_version));
  auto doc = client_->Get().AbsPath(gv.APIPath()).DoJSON();
  if (!doc) {
    // A group version the server lists but does not serve answers 404: an empty list.
    if (api::IsNotFound(doc.error())) return APIResourceList{group_version, {}};
    return std::unexpected(doc.error());
  }
  auto list = KUBE_TRY(APIResourceList::FromJSON(*doc));
  // Callers look lists up by group version, so a name missing from the answer is filled in from
  // the request.
  if (list.group_version.empty()) list.group_version = group_version;
  return list;
}

Result<APIResourceList> DiscoveryClient::ServerResourcesForGroupVersion(
    const std::string& group_version) {
  return FetchResourceList(group_version);
}

// Results come back in the order of the input, one entry each, whichever thread fetched them.
// CachedDiscoveryClient relies on this to match answers to its slots.
std::vector<std::pair<std::string, Result<APIResourceList>>> DiscoveryClient::FetchResourceLists(
    const std::vector<std::string>& group_versions) {
  std::vector<std::optional<Result<APIResourceList>>> results(group_versions.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic counter hands each index to one thread, so the threads write to different
    // elements and need no lock.
    for (size_t i = next++; i < group_versions.size(); i = next++)
      results[i] = FetchResourceList(group_versions[i]);
  };
  size_t pending = 0;
  {
    std::lock_guard lock(mutex_);
    // Lists already in aggregated_ need no request and do not count towards the number of threads.
    for (const auto& gv : group_versions) pending += aggregated_.contains(gv) ? 0 : 1;
  }
  size_t threads = std::min<size_t>(pending, static_cast<size_t>(parallelism_));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: 20 pending lists with a parallelism of 8
  // make 7 new threads. With nothing pending, the caller alone copies the lists from memory.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  // The results may be read only after all threads have finished.
  for (auto& t : pool) t.join();
  std::vector<std::pair<std::string, Result<APIResourceList>>> out;
  for (size_t i = 0; i < group_versions.size(); ++i)
    out.emplace_back(group_versions[i], std::move(*results[i]));
  return out;
}

Result<GroupsAndResources> DiscoveryClient::ServerGroupsAndResources() {
  GroupsAndResources out;
  out.groups = KUBE_TRY(ServerGroups());
  auto failed = std::make_shared<GroupDiscoveryFailedError>();
  for (auto& [gv, list] : FetchResourceLists(AllGroupVersions(out.groups))) {
    if (list) {
      out.resources.push_back(std::move(*list));
    } else {
      failed->groups.emplace_back(gv, list.error());
    }
  }
  if (!failed->groups.empty()) out.error = Error(failed);
  return out;
}

// Fetches the text anew on each call; CachedDiscoveryClient stores it unparsed.
Result<std::string> DiscoveryClient::OpenAPISchemaText() {
  auto resp =
      KUBE_TRY(client_->Get().AbsPath("/openapi/v2").SetHeader("Accept", "application/json").Do());
  return std::move(resp.body);
}

Result<std::shared_ptr<const OpenAPIDocument>> DiscoveryClient::OpenAPISchema() {
  {
    std::lock_guard lock(mutex_);
    if (openapi_) return openapi_;
  }
  auto text = KUBE_TRY(OpenAPISchemaText());
  auto doc = KUBE_TRY(OpenAPIDocument::Parse(text));
  // The lock was free during the download, so two threads may both fetch; the later one replaces
  // the memo.
  std::lock_guard lock(mutex_);
  openapi_ = doc;
  return doc;
}

void DiscoveryClient::Invalidate() {
  std::lock_guard lock(mutex_);
  aggregated_.clear();
  openapi_.reset();
}

}  // namespace kube::discovery
