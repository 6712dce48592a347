#pragma once
// Changing the desired replicas of anything with a scale subresource (deployments, replica
// sets, stateful sets, replication controllers, custom resources that declare one), with an
// optional precondition on the current size, retries on conflicts, and an optional wait until
// the new size is reached. All waiting goes through a kube::Clock.
//
//   Scaler scaler(dynamic, f->Clock());
//   KUBE_TRY_STATUS(scaler.Scale("demo", "web", 3, ScalePrecondition{2}, RetryParams{1s, 5min},
//                                std::nullopt, mapping.resource, /*dry_run=*/false));
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kube/api/schema.h"
#include "kube/rest/dynamic.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::cmdutil {

struct RetryParams {
  std::chrono::nanoseconds interval;
  std::chrono::nanoseconds timeout;
};

// The current desired replicas must be `size` before the change is made.
struct ScalePrecondition {
  int64_t size = -1;
};

// Runs `condition` at once and then every interval until it reports done (true), fails, or the
// time-out has passed ("timed out waiting for the condition").
Status PollImmediate(Clock& clock, RetryParams params,
                     const std::function<Result<bool>()>& condition);

// Whether an error is PollImmediate's time-out.
bool IsWaitTimeout(const Error& err);

class Scaler {
 public:
  Scaler(std::shared_ptr<rest::DynamicClient> client, std::shared_ptr<Clock> clock)
      : client_(std::move(client)), clock_(std::move(clock)) {}

  // Sets the desired replicas of `name` to `new_size`: with a precondition by reading the scale
  // subresource, checking it and writing it back; without one by a merge patch. Conflicts are
  // retried per `retry`; with `wait`, then polls until the observed replicas match.
  Status Scale(const std::string& ns, const std::string& name, int64_t new_size,
               const std::optional<ScalePrecondition>& precondition, RetryParams retry,
               const std::optional<RetryParams>& wait, const api::GroupVersionResource& gvr,
               bool dry_run) const;

 private:
  Status scaleOnce(const rest::ResourceClient& client, const std::string& name, int64_t new_size,
                   const std::optional<ScalePrecondition>& precondition, bool dry_run) const;

  std::shared_ptr<rest::DynamicClient> client_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace kube::cmdutil
