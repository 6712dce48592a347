#pragma once
// Controllers: deployments, replica sets, replication controllers, stateful sets, daemon sets, jobs
// and cron jobs.
#include "kube/describe/events.h"

namespace kube::describe {

struct PodCounts {
  int running = 0, waiting = 0, succeeded = 0, failed = 0;
};
// Phases of the pods (matching `selector`) that `owner_uid` controls.
PodCounts CountPods(const std::vector<json>& pods, std::string_view owner_uid);

std::string DescribeDeployment(const json& d, const std::vector<json>& old_rss,
                               const std::vector<json>& new_rss, const EventList& events,
                               TimePoint now);
// Splits the replica sets a deployment controls into its new one (same template) and all the
// old ones, scaled down or not.
void SplitReplicaSets(const json& deployment, std::vector<json> owned, std::vector<json>& old_rss,
                      std::vector<json>& new_rss);
std::string DescribeReplicaSet(const json& rs, const EventList& events, const PodCounts& pods,
                               const std::string& pods_error, TimePoint now);
// Replication controllers: like replica sets, with a label map for a selector.
std::string DescribeReplicationController(const json& rc, const EventList& events,
                                          const PodCounts& pods, TimePoint now);
std::string DescribeStatefulSet(const json& sts, const EventList& events, const PodCounts& pods,
                                TimePoint now);
std::string DescribeDaemonSet(const json& ds, const EventList& events, const PodCounts& pods,
                              TimePoint now);
std::string DescribeJob(const json& job, const EventList& events, TimePoint now);
std::string DescribeCronJob(const json& cj, const EventList& events, TimePoint now);

}  // namespace kube::describe
