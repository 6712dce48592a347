#pragma once
// Pods and the pod parts other descriptions share: containers, volumes and pod templates.
#include "kube/describe/events.h"
#include "kube/describe/quantity.h"

namespace kube::describe {

std::string DescribePod(const json& pod, const EventList& events, TimePoint now);
// "Pod Template:" and its containers, volumes, node selectors and tolerations.
void DescribePodTemplate(const json& template_spec, PrefixWriter& w);
void DescribeVolumes(const json& volumes, PrefixWriter& w, std::string_view space);
// The fields a PVC and a claim template share (isFull: a whole claim, with name and status).
void PrintPersistentVolumeClaim(PrefixWriter& w, const json& pvc, bool is_full, TimePoint now);
std::string PVCStorageClass(const json& pvc);
// "RWO,ROX" for a list of access modes.
std::string AccessModesAsString(const json& modes);

// The QoS class a pod runs in (status first, else computed from its resources).
std::string PodQOS(const json& pod);
using ResourceList = std::map<std::string, Quantity>;
ResourceList ReadResourceList(const json& list);
// A pod's total requests and limits (init containers, sidecars and overhead included).
void PodRequestsAndLimits(const json& pod, ResourceList& requests, ResourceList& limits);

}  // namespace kube::describe
