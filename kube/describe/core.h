#pragma once
// Core kinds other than pods: services, endpoints and endpoint slices, config maps, secrets,
// namespaces with their quotas and limit ranges, service accounts, volume claims and nodes.
#include <optional>

#include "kube/describe/events.h"

namespace kube::describe {

std::string DescribeService(const json& svc, const std::vector<json>& endpoint_slices,
                            const EventList& events, TimePoint now);
// "10.0.0.1:80,10.0.0.2:80 + 3 more..." for the ready endpoints of the named port (all ports
// when `port_name` is null).
std::string FormatEndpointSlices(const std::vector<json>& slices, const std::string* port_name);
std::string DescribeEndpoints(const json& ep, const EventList& events, TimePoint now);
// Endpoint slices: ports, then each endpoint with its conditions and location.
std::string DescribeEndpointSlice(const json& eps, const EventList& events, TimePoint now);
std::string DescribeConfigMap(const json& cm, const EventList& events, TimePoint now);
// Sizes of the data, never the values.
std::string DescribeSecret(const json& secret);
// Quotas and limit ranges are left out when the server does not serve them (nullopt).
std::string DescribeNamespace(const json& ns, const std::optional<std::vector<json>>& quotas,
                              const std::optional<std::vector<json>>& limit_ranges);
std::string DescribeResourceQuota(const json& quota);
std::string DescribeLimitRange(const json& lr);
std::string DescribeServiceAccount(const json& sa, const std::vector<json>& tokens,
                                   const std::vector<std::string>& missing, const EventList& events,
                                   TimePoint now);
std::string DescribePersistentVolumeClaim(const json& pvc, const EventList& events,
                                          const std::vector<json>& pods, TimePoint now);

// The node's lease, or the error text of reading it.
struct LeaseInfo {
  std::optional<json> lease;
  std::string error;
};
// `pods`: the node's non-terminated pods, nullopt when the user may not list them.
std::string DescribeNode(const json& node, const std::optional<std::vector<json>>& pods,
                         const EventList& events, const LeaseInfo& lease, TimePoint now);

}  // namespace kube::describe
