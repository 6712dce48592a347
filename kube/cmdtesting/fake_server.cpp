/*
 * Answers HTTP requests from memory in place of a cluster and keeps a record of them. RoundTrip
 * stores the request, then looks for an answer in a fixed order: a script for that method and
 * path, a handler, for GET the discovery documents, and last a 404 or an empty list worked out
 * from the resource tables. The tables and the OpenAPI document start with a small default cluster
 * and can be changed at run time. One mutex guards the shared state; discoveryReply and
 * unscriptedReply do not take it and rely on their callers holding it.
 */
#include "kube/cmdtesting/fake_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kube::cmdtesting {
namespace {

using json = nlohmann::json;

// The query is not part of the key, so requests that differ in nothing else share one script or
// handler.
std::string Key(const std::string& method, const std::string& path) { return method + " " + path; }

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty parts are skipped, so leading, doubled and closing slashes do not count: "/api//v1/"
    // gives api and v1.
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The group version a path lies under and the parts after it: "/apis/apps/v1/x" gives
// "apps/v1" and {"x"}; an empty group version for paths outside the API.
std::pair<std::string, std::vector<std::string>> GroupVersionOf(const std::string& path) {
  auto parts = SplitPath(path);
  // The core group has no group part: "/api/v1/namespaces/demo" gives "v1" and {namespaces, demo}.
  // Shorter paths such as "/api" or "/apis/apps" fall through to the empty answer.
  if (parts.size() >= 2 && parts[0] == "api") {
    return {parts[1], {parts.begin() + 2, parts.end()}};
  }
  if (parts.size() >= 3 && parts[0] == "apis") {
    return {parts[1] + "/" + parts[2], {parts.begin() + 3, parts.end()}};
  }
  return {"", {}};
}

std::string GroupOf(const std::string& group_version) {
  auto slash = group_version.find('/');
  return slash == std::string::npos ? "" : group_version.substr(0, slash);
}

Reply PageNotFound() {
  return Reply::Status(404, "NotFound", "the server could not find the requested resource",
                       json::object());
}

rest::HTTPResponse ToResponse(const Reply& reply) {
  rest::HTTPResponse r;
  r.status_code = reply.code;
  r.body = reply.body;
  r.header = reply.header;
  if (!r.header.contains("Content-Type")) r.header["Content-Type"] = {"application/json"};
  return r;
}

}  // namespace

Reply Reply::JSON(const json& body, int code) {
  Reply r;
  r.code = code;
  r.body = body.dump();
  return r;
}

Reply Reply::Status(int code, std::string reason, std::string message, json details) {
  json status = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
                 {"status", "Failure"}, {"message", message}, {"reason", reason},
                 {"code", code}};
  // Null means no details and leaves the key out, while an empty object is kept and sent.
  if (!details.is_null()) status["details"] = std::move(details);
  return JSON(status, code);
}

// The group appears in the message and details only when there is one: configmaps "a" not found,
// but widgets.example.com "w" not found. The kind in details holds the resource name, as a real
// API server fills it.
Reply Reply::NotFound(const std::string& resource, const std::string& group,
                      const std::string& name) {
  std::string qualified = group.empty() ? resource : resource + "." + group;
  json details = {{"name", name}, {"kind", resource}};
  if (!group.empty()) details["group"] = group;
  return Status(404, "NotFound", fmt::format("{} \"{}\" not found", qualified, name),
                std::move(details));
}

// Stands for no HTTP answer at all: RoundTrip turns this reply into a failed Result and does not
// look at the code and body.
Reply Reply::TransportError(std::string message) {
  Reply r;
  r.transport_error = std::move(message);
  return r;
}

const std::vector<std::string>& AllVerbs() {
  static const std::vector<std::string> verbs = {"create", "delete", "deletecollection", "get",
                                                 "list",   "patch",  "update",           "watch"};
  return verbs;
}

discovery::APIResource Resource(std::string name, std::string kind, bool namespaced,
                                std::vector<std::string> short_names,
                                std::vector<std::string> categories,
                                std::vector<std::string> verbs) {
  discovery::APIResource r;
  r.name = std::move(name);
  // The check needs r.name, so the name is set first. The singular name is made from kind before
  // kind is moved away below; a subresource gets none.
  if (!r.IsSubresource()) {
    r.singular_name = kind;
    for (auto& c : r.singular_name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  r.kind = std::move(kind);
  r.namespaced = namespaced;
  r.short_names = std::move(short_names);
  r.categories = std::move(categories);
  r.verbs = std::move(verbs);
  return r;
}

std::map<std::string, std::vector<discovery::APIResource>> DefaultResources() {
  const std::vector<std::string> all = {"all"};
  const std::vector<std::string> get_patch_update = {"get", "patch", "update"};
  // A scale subresource is listed under its parent's group version but exchanges objects of
  // autoscaling/v1, so its group and version are set apart from the key it is listed under.
  auto scale = [&](std::string parent) {
    auto r = Resource(parent + "/scale", "Scale", true, {}, {}, get_patch_update);
    r.group = "autoscaling";
    r.version = "v1";
    return r;
  };
  // The keys are group versions as they appear in paths. Being sorted, they keep the versions of
  // one group side by side, which the /apis answer relies on.
  return {
      {"v1",
       {Resource("configmaps", "ConfigMap", true, {"cm"}),
        Resource("events", "Event", true, {"ev"}),
        Resource("namespaces", "Namespace", false, {"ns"}, {},
                 {"create", "delete", "get", "list", "patch", "update", "watch"}),
        Resource("nodes", "Node", false, {"no"}),
        Resource("persistentvolumeclaims", "PersistentVolumeClaim", true, {"pvc"}),
        Resource("pods", "Pod", true, {"po"}, all),
        Resource("pods/exec", "PodExecOptions", true, {}, {}, {"create", "get"}),
        Resource("pods/log", "Pod", true, {}, {}, {"get"}),
        Resource("pods/status", "Pod", true, {}, {}, get_patch_update),
        Resource("replicationcontrollers", "ReplicationController", true, {"rc"}, all),
        scale("replicationcontrollers"), Resource("secrets", "Secret", true),
        Resource("serviceaccounts", "ServiceAccount", true, {"sa"}),
        Resource("services", "Service", true, {"svc"}, all)}},
      {"apps/v1",
       {Resource("daemonsets", "DaemonSet", true, {"ds"}, all),
        Resource("deployments", "Deployment", true, {"deploy"}, all), scale("deployments"),
        Resource("deployments/status", "Deployment", true, {}, {}, get_patch_update),
        Resource("replicasets", "ReplicaSet", true, {"rs"}, all), scale("replicasets"),
        Resource("statefulsets", "StatefulSet", true, {"sts"}, all), scale("statefulsets")}},
      {"batch/v1",
       {Resource("cronjobs", "CronJob", true, {"cj"}, all),
        Resource("jobs", "Job", true, {}, all)}},
  };
}

json DefaultOpenAPI() {
  auto ref = [](const std::string& name) { return json{{"$ref", "#/definitions/" + name}}; };
  auto string_map = json{{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
  // Describes a list whose items a strategic merge matches by a key: containers with the same name
  // are merged instead of the whole list being replaced.
  auto keyed_list = [&](const std::string& item, const std::string& key,
                        const std::string& strategy = "merge") {
    return json{{"type", "array"},
                {"items", ref(item)},
                {"x-kubernetes-patch-merge-key", key},
                {"x-kubernetes-patch-strategy", strategy}};
  };
  const std::string core = "io.k8s.api.core.v1.";
  const std::string meta = "io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta";

  json defs;
  defs[meta] = {{"type", "object"},
                {"properties",
                 {{"name", {{"type", "string"}}},
                  {"namespace", {{"type", "string"}}},
                  {"labels", string_map},
                  {"annotations", string_map}}}};
  defs[core + "EnvVar"] = {
      {"type", "object"},
      {"properties", {{"name", {{"type", "string"}}}, {"value", {{"type", "string"}}}}}};
  defs[core + "ContainerPort"] = {
      {"type", "object"},
      {"properties",
       {{"containerPort", {{"type", "integer"}}}, {"protocol", {{"type", "string"}}}}}};
  defs[core + "Container"] = {{"type", "object"},
                              {"properties",
                               {{"name", {{"type", "string"}}},
                                {"image", {{"type", "string"}}},
                                {"env", keyed_list(core + "EnvVar", "name")},
                                {"ports", keyed_list(core + "ContainerPort", "containerPort")},
                                {"resources", {{"type", "object"}}}}}};
  defs[core + "Volume"] = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  // For volumes, retainKeys makes the patch name the keys to keep, so that changing a volume's
  // source drops the old one.
  defs[core + "PodSpec"] = {{"type", "object"},
                            {"properties",
                             {{"containers", keyed_list(core + "Container", "name")},
                              {"initContainers", keyed_list(core + "Container", "name")},
                              {"volumes", keyed_list(core + "Volume", "name", "merge,retainKeys")},
                              {"nodeSelector", string_map}}}};
  defs[core + "PodTemplateSpec"] = {
      {"type", "object"},
      {"properties", {{"metadata", ref(meta)}, {"spec", ref(core + "PodSpec")}}}};
  defs[core + "ServicePort"] = {
      {"type", "object"},
      {"properties", {{"port", {{"type", "integer"}}}, {"name", {{"type", "string"}}}}}};

  json paths = json::object();
  // One kind: its definition (with the common fields around `extra`) and the PATCH operation
  // of its object path.
  auto kind = [&](const std::string& def, const std::string& group, const std::string& version,
                  const std::string& name, const std::string& path, json extra) {
    json props = {{"apiVersion", {{"type", "string"}}},
                  {"kind", {{"type", "string"}}},
                  {"metadata", ref(meta)}};
    for (auto& [k, v] : extra.items()) props[k] = v;
    json gvk = {{"group", group}, {"version", version}, {"kind", name}};
    // The definition holds an array of group, version and kind, while the operation below holds a
    // single object. Both forms follow the Kubernetes OpenAPI document, so keep them different.
    defs[def] = {{"type", "object"},
                 {"properties", props},
                 {"x-kubernetes-group-version-kind", json::array({gvk})}};
    paths[path]["patch"] = {
        {"consumes",
         {"application/json-patch+json", "application/merge-patch+json",
          "application/strategic-merge-patch+json", "application/apply-patch+yaml"}},
        {"parameters",
         json::array({{{"name", "dryRun"}, {"in", "query"}, {"type", "string"}},
                      {{"name", "fieldManager"}, {"in", "query"}, {"type", "string"}},
                      {{"name", "fieldValidation"}, {"in", "query"}, {"type", "string"}}})},
        {"x-kubernetes-group-version-kind", gvk}};
  };
  // One shape serves Deployment, ReplicaSet, StatefulSet and Job, so a Job is described with
  // replicas too.
  const json workload = {{"spec",
                          {{"type", "object"},
                           {"properties",
                            {{"replicas", {{"type", "integer"}}},
                             {"selector", {{"type", "object"}}},
                             {"template", ref(core + "PodTemplateSpec")}}}}},
                         {"status", {{"type", "object"}}}};
  // This list is separate from DefaultResources: cronjobs, for one, is discoverable there but has
  // no definition here. A new kind that needs patch metadata has to be entered in both.
  kind(core + "Pod", "", "v1", "Pod", "/api/v1/namespaces/{namespace}/pods/{name}",
       {{"spec", ref(core + "PodSpec")}, {"status", {{"type", "object"}}}});
  kind(core + "Service", "", "v1", "Service", "/api/v1/namespaces/{namespace}/services/{name}",
       {{"spec",
         {{"type", "object"},
          {"properties",
           {{"ports", keyed_list(core + "ServicePort", "port")},
            {"selector", string_map},
            {"type", {{"type", "string"}}}}}}}});
  kind(core + "ConfigMap", "", "v1", "ConfigMap",
       "/api/v1/namespaces/{namespace}/configmaps/{name}", {{"data", string_map}});
  kind(core + "Secret", "", "v1", "Secret", "/api/v1/namespaces/{namespace}/secrets/{name}",
       {{"data", string_map}, {"stringData", string_map}, {"type", {{"type", "string"}}}});
  kind(core + "Namespace", "", "v1", "Namespace", "/api/v1/namespaces/{name}",
       {{"spec", {{"type", "object"}}}});
  kind("io.k8s.api.apps.v1.Deployment", "apps", "v1", "Deployment",
       "/apis/apps/v1/namespaces/{namespace}/deployments/{name}", workload);
  kind("io.k8s.api.apps.v1.ReplicaSet", "apps", "v1", "ReplicaSet",
       "/apis/apps/v1/namespaces/{namespace}/replicasets/{name}", workload);
  kind("io.k8s.api.apps.v1.StatefulSet", "apps", "v1", "StatefulSet",
       "/apis/apps/v1/namespaces/{namespace}/statefulsets/{name}", workload);
  kind("io.k8s.api.batch.v1.Job", "batch", "v1", "Job",
       "/apis/batch/v1/namespaces/{namespace}/jobs/{name}", workload);
  return {{"swagger", "2.0"},
          {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
          {"paths", paths},
          {"definitions", defs}};
}

FakeServer::FakeServer() : resources_(DefaultResources()), openapi_(DefaultOpenAPI()) {}

void FakeServer::SetResources(const std::string& group_version,
                              std::vector<discovery::APIResource> resources) {
  std::lock_guard lock(mutex_);
  resources_[group_version] = std::move(resources);
}

// Discovery then omits the group version and unscripted requests under it get 404, while scripts
// and handlers for its paths still answer.
void FakeServer::RemoveResources(const std::string& group_version) {
  std::lock_guard lock(mutex_);
  resources_.erase(group_version);
}

void FakeServer::AddResource(const std::string& group_version, discovery::APIResource resource) {
  std::lock_guard lock(mutex_);
  // Creates the group version when it is new. A repeated name is not merged: discovery lists both,
  // and unscriptedReply uses the later one.
  resources_[group_version].push_back(std::move(resource));
}

void FakeServer::SetOpenAPI(json doc) {
  std::lock_guard lock(mutex_);
  openapi_ = std::move(doc);
}

FakeServer& FakeServer::On(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // Repeated calls queue replies for the same key, where Handle replaces the earlier handler. A
  // key with a script never reaches its handler.
  scripts_[Key(method, path)].replies.push_back(std::move(reply));
  return *this;
}

FakeServer& FakeServer::Handle(const std::string& method, const std::string& path,
                               Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[Key(method, path)] = std::move(handler);
  return *this;
}

std::vector<rest::HTTPRequest> FakeServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeServer::Calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> calls;
  for (const auto& r : requests_) {
    // Judged by the current tables, not those at the time of the request: removing a group version
    // makes earlier reads of its resource list show up. A scripted GET on a discovery path is left
    // out too.
    if (r.method == "GET" && discoveryReply(r.url.path)) continue;
    std::string call = r.method + " " + r.url.path;
    for (size_t i = 0; i < r.url.query.size(); ++i) {
      call += (i == 0 ? "?" : "&") + r.url.query[i].first + "=" + r.url.query[i].second;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Gives nothing for a path that is not a discovery document, which RoundTrip takes as a sign to go
// on and Calls as a sign to keep the request.
std::optional<Reply> FakeServer::discoveryReply(const std::string& path) const {
  if (path == "/openapi/v2") return Reply::JSON(openapi_);
  if (path == "/api") {
    json versions = json::array();
    if (resources_.contains("v1")) versions.push_back("v1");
    return Reply::JSON({{"kind", "APIVersions"}, {"versions", versions}});
  }
  if (path == "/apis") {
    json groups = json::array();
    for (const auto& [gv, list] : resources_) {
      std::string group = GroupOf(gv);
      if (group.empty()) continue;
      // Cuts the group and its slash: for "apps/v1", substr(5) gives "v1".
      json version = {{"groupVersion", gv}, {"version", gv.substr(group.size() + 1)}};
      // Looking at the last group is enough because the map is sorted. The first version in that
      // order becomes the preferred one, so v1 wins over v1beta1 but also over v2.
      if (!groups.empty() && groups.back()["name"] == group) {
        groups.back()["versions"].push_back(version);
        continue;
      }
      groups.push_back(
          {{"name", group}, {"versions", json::array({version})}, {"preferredVersion", version}});
    }
    return Reply::JSON({{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}});
  }
  auto [gv, tail] = GroupVersionOf(path);
  if (gv.empty() || !tail.empty()) return std::nullopt;
  auto it = resources_.find(gv);
  if (it == resources_.end()) return std::nullopt;
  json list = json::array();
  for (const auto& r : it->second) list.push_back(r.ToJSON());
  return Reply::JSON({{"kind", "APIResourceList"},
                      {"apiVersion", "v1"},
                      {"groupVersion", gv},
                      {"resources", list}});
}

Reply FakeServer::unscriptedReply(const rest::HTTPRequest& request) const {
  auto [gv, parts] = GroupVersionOf(request.url.path);
  auto list = resources_.find(gv);
  if (list == resources_.end() || parts.empty()) return PageNotFound();
  // namespaces/<ns>/<resource>[/<name>[/<subresource>]], or <resource>[/<name>[/...]].
  if (parts.size() >= 3 && parts[0] == "namespaces") parts.erase(parts.begin(), parts.begin() + 2);
  // By now namespaces/demo/configmaps/a is down to configmaps/a. A two-part namespaces/demo was
  // not cut, as there the namespace itself is the object.
  const discovery::APIResource* resource = nullptr;
  for (const auto& r : list->second) {
    // Subresources such as pods/log cannot match a single part; their requests are answered by the
    // parent resource.
    if (r.name == parts[0]) resource = &r;
  }
  if (resource == nullptr) return PageNotFound();
  // An unscripted list succeeds and is empty, so tests need not script kinds they have no objects
  // of.
  if (parts.size() == 1 && request.method == "GET") {
    return Reply::JSON({{"kind", resource->kind + "List"},
                        {"apiVersion", gv},
                        {"metadata", {{"resourceVersion", "1"}}},
                        {"items", json::array()}});
  }
  // With a name in the path the object counts as missing whatever the method, so a test must
  // script the objects it wants to exist.
  if (parts.size() >= 2) return Reply::NotFound(resource->name, GroupOf(gv), parts[1]);
  return PageNotFound();
}

Result<rest::HTTPResponse> FakeServer::RoundTrip(const rest::HTTPRequest& request) {
  Handler handler;
  std::optional<Reply> reply;
  {
    std::lock_guard lock(mutex_);
    // Recorded before an answer is picked, so requests that end in a transport error are listed
    // too.
    requests_.push_back(request);
    const std::string key = Key(request.method, request.url.path);
    if (auto script = scripts_.find(key); script != scripts_.end()) {
      auto& s = script->second;
      // The index stops at the last reply: with two replies, counts of 0, 1 and 2 pick 0, 1 and 1.
      // On adds a reply whenever it makes a script, so size() - 1 does not wrap.
      reply = s.replies[std::min(s.next, s.replies.size() - 1)];
      ++s.next;
    } else if (auto h = handlers_.find(key); h != handlers_.end()) {
      // Copied out under the lock, so a Handle call in the meantime cannot replace it while it
      // runs.
      handler = h->second;
    } else if (request.method == "GET") {
      reply = discoveryReply(request.url.path);
    }
    if (!reply && !handler) reply = unscriptedReply(request);
  }
  // The handler runs outside the lock so that it may inspect the server.
  if (handler) reply = handler(request);
  // By here reply is set, whether by script, discovery, fallback or handler.
  if (reply->transport_error) return Fail(*reply->transport_error);
  return ToResponse(*reply);
}

}  // namespace kube::cmdtesting
