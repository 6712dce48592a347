#pragma once
// Ingresses and their classes, autoscalers, persistent volumes, storage classes, CSI nodes,
// priority classes,
// roles and role bindings.
#include <functional>

#include "kube/describe/events.h"

namespace kube::describe {

// Resolves an ingress backend service to "name:port (endpoints)".
using BackendResolver = std::function<std::string(const json& backend)>;
std::string DescribeIngress(const json& ing, const BackendResolver& backend,
                            const EventList& events, TimePoint now);
std::string DescribeHPA(const json& hpa, const EventList& events, TimePoint now);
std::string DescribePersistentVolume(const json& pv, const EventList& events, TimePoint now);
std::string DescribeStorageClass(const json& sc, const EventList& events, TimePoint now);
// CSI nodes: the drivers installed on a node.
std::string DescribeCSINode(const json& node, const EventList& events, TimePoint now);
std::string DescribePriorityClass(const json& pc, const EventList& events, TimePoint now);
std::string DescribeIngressClass(const json& ic, const EventList& events, TimePoint now);
// Roles and cluster roles: their rules broken down per group, resource and verb, then compacted.
std::string DescribeRole(const json& role);
// Role bindings and cluster role bindings.
std::string DescribeRoleBinding(const json& binding);

}  // namespace kube::describe
