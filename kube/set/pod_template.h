#pragma once
// What the set commands share about the objects they change: where a workload keeps its pod
// spec, which containers a "-c" pattern selects, and how an object looks after the round trip
// through the client's typed API objects (the fields those types always write).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/object.h"
#include "kube/util/error.h"

namespace kube::set {

// The pod spec of a pod, replication controller, deployment, daemon set, replica set, stateful
// set, job or cron job (in the API versions the client knows), made when the object has none
// yet. Other objects: "the object is not a pod or does not have a pod template: <type>", the
// type named as the client's typed API calls it ("*v1.Service", "*unstructured.Unstructured").
Result<nlohmann::json*> PodSpecOf(api::Object& obj);

// True when `s` matches `spec`, a name in which each "*" stands for any run of characters
// (matched left to right, without backtracking).
bool SelectString(std::string_view s, std::string_view spec);

// The containers, then the init containers, of a pod spec whose names match `selector`.
std::vector<nlohmann::json*> SelectContainers(nlohmann::json& pod_spec, std::string_view selector);

// Fills in the fields the typed API objects always write (creation timestamps as null, empty
// specs, statuses, strategies, container resources), so that an object read from a file prints
// and diffs as it does once it has been through those types. Objects from the server already
// carry them.
void NormalizeAsTyped(api::Object& obj);

}  // namespace kube::set
