#pragma once
// The logs-for-object operation: turns what the user named (a pod, a list of pods, or a
// workload with a pod selector: deployment, replica set, stateful set, daemon set, job,
// replication controller, service) into log requests, one container per pod. For a workload
// it picks the pod best suited for logs, waiting up to a time-out for one to appear. The
// notes kubectl prints while choosing ("Defaulted container ...", "Found 2 pods, using ...")
// go to `err`.
#include <ostream>
#include <string>
#include <vector>

#include "kube/api/object.h"
#include "kube/cmdutil/factory.h"
#include "kube/logs/log_options.h"
#include "kube/rest/client.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"

namespace kube::logs {

// The pod annotation naming the container that log and exec commands default to.
inline constexpr std::string_view kDefaultContainerAnnotation =
    "kubectl.kubernetes.io/default-container";

// The log of one container.
struct LogRequest {
  std::string ns;
  std::string pod;
  PodLogOptions options;  // options.container names the container

  // GET /api/v1/namespaces/<ns>/pods/<pod>/log?<options>.
  rest::Request ToRequest(const rest::RESTClient& client) const;
};

// Sends `request` and hands back the whole log: the tunnel delivers a reply in one piece
// (a followed log when it ends), so the body is moved out, never copied. A refusal of the
// server (a waiting container, no previous instance) is its StatusError.
Result<std::string> Stream(const rest::RESTClient& client, const LogRequest& request);

// The log requests for `object`, in the order of its pods.
Result<std::vector<LogRequest>> LogsForObject(cmdutil::Factory& factory, const api::Object& object,
                                              const PodLogOptions& options, Duration timeout,
                                              std::ostream& err);

// The label selector ("app=web,tier in (a,b)") of a workload, as the pods it owns carry it.
Result<std::string> SelectorForObject(const api::Object& object);

// Orders pods best first for reading logs: placed on a node, running, ready (longest ready
// first), most restarted, oldest.
bool ByLogging(const api::Object& a, const api::Object& b);

// The best pod matching `selector` in `ns` and how many matched; when none does, waits up to
// `timeout` (on the factory's clock) for one to be added or changed.
struct FirstPod {
  api::Object pod;
  size_t matched = 0;
};
Result<FirstPod> GetFirstPod(cmdutil::Factory& factory, const std::string& ns,
                             const std::string& selector, Duration timeout);

}  // namespace kube::logs
