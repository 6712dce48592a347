#pragma once
// A fake Kubernetes API server behind the RoundTripper seam, for tests that run whole
// commands (see test_factory.h). It serves
//   - discovery: /api, /apis and one resource list per group version, canned with the
//     common built-in resources (DefaultResources) and changeable per test;
//   - an OpenAPI v2 document on /openapi/v2 (DefaultOpenAPI, or one the test sets);
//   - scripted replies per method and path, each request taking the next reply of its script
//     (the last one repeats), or a handler that sees the request;
//   - for what is not scripted: an empty list for a collection of a known resource, a
//     NotFound status for one named object, and the API server's 404 for anything else;
// and records every request, in order.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kube/discovery/types.h"
#include "kube/rest/http.h"

namespace kube::cmdtesting {

// One scripted answer.
struct Reply {
  int code = 200;
  std::string body;
  rest::Header header;  // Content-Type: application/json is added when absent
  // Set: the exchange fails with this error instead of answering (a broken connection).
  std::optional<std::string> transport_error;

  static Reply JSON(const nlohmann::json& body, int code = 200);
  // A failure Status as the API server sends it ("kind":"Status","status":"Failure").
  static Reply Status(int code, std::string reason, std::string message,
                      nlohmann::json details = nullptr);
  // 404 with the API server's text: `pods "web" not found` for ("pods", "", "web"),
  // `deployments.apps "web" not found` for ("deployments", "apps", "web").
  static Reply NotFound(const std::string& resource, const std::string& group,
                        const std::string& name);
  static Reply TransportError(std::string message);
};

class FakeServer : public rest::RoundTripper {
 public:
  using Handler = std::function<Reply(const rest::HTTPRequest&)>;

  // A server with DefaultResources() and DefaultOpenAPI(), nothing scripted.
  FakeServer();

  // Discovery. SetResources replaces the list of one group version ("v1", "apps/v1"),
  // RemoveResources takes the group version away.
  void SetResources(const std::string& group_version,
                    std::vector<discovery::APIResource> resources);
  void RemoveResources(const std::string& group_version);
  void AddResource(const std::string& group_version, discovery::APIResource resource);
  void SetOpenAPI(nlohmann::json doc);

  // Appends `reply` to the script of `method` (upper case) and `path` (without query).
  FakeServer& On(const std::string& method, const std::string& path, Reply reply);
  // Answers every request for `method` and `path` through `handler` (scripts come first).
  FakeServer& Handle(const std::string& method, const std::string& path, Handler handler);

  // Every request so far, discovery and OpenAPI included.
  std::vector<rest::HTTPRequest> Requests() const;
  // "METHOD /path?query" for every request that is neither discovery nor OpenAPI, in order.
  std::vector<std::string> Calls() const;

  Result<rest::HTTPResponse> RoundTrip(const rest::HTTPRequest& request) override;

 private:
  std::optional<Reply> discoveryReply(const std::string& path) const;
  Reply unscriptedReply(const rest::HTTPRequest& request) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<discovery::APIResource>> resources_;  // by group version
  nlohmann::json openapi_;
  struct Script {
    std::vector<Reply> replies;
    size_t next = 0;
  };
  std::map<std::string, Script> scripts_;  // by "METHOD path"
  std::map<std::string, Handler> handlers_;
  std::vector<rest::HTTPRequest> requests_;
};

// The verbs of an ordinary resource: create, delete, deletecollection, get, list, patch,
// update, watch.
const std::vector<std::string>& AllVerbs();

// A resource as discovery lists it; `short_names` and `categories` as kubectl knows them.
discovery::APIResource Resource(std::string name, std::string kind, bool namespaced,
                                std::vector<std::string> short_names = {},
                                std::vector<std::string> categories = {},
                                std::vector<std::string> verbs = AllVerbs());

// v1: pods (+log, status, exec), services, namespaces, nodes, configmaps, secrets, events,
// serviceaccounts, persistentvolumeclaims, replicationcontrollers (+scale);
// apps/v1: deployments, replicasets, statefulsets (+scale, status), daemonsets;
// batch/v1: jobs, cronjobs.
std::map<std::string, std::vector<discovery::APIResource>> DefaultResources();

// Definitions and PATCH operations of Pod, Service, ConfigMap, Secret, Namespace, Deployment,
// ReplicaSet, StatefulSet and Job: group-version-kinds, the patch merge keys of containers,
// ports, env and volumes, strategic merge and dry-run support.
nlohmann::json DefaultOpenAPI();

}  // namespace kube::cmdtesting
