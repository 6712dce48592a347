#pragma once
// Network policies and pod disruption budgets.
#include "kube/describe/events.h"

namespace kube::describe {

// The policy's pod selector and its ingress and egress rules; network policies show no events.
std::string DescribeNetworkPolicy(const json& policy);
std::string DescribePodDisruptionBudget(const json& pdb, const EventList& events, TimePoint now);

}  // namespace kube::describe
