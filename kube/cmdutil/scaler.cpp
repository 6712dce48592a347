/*
 * Changes a replica count through the "scale" subresource and can then wait for the status to
 * catch up. Scale repeats scaleOnce inside PollImmediate while the server answers with a conflict,
 * then polls a second time to compare status with spec. Both loops read time and sleep only
 * through the Clock.
 */
#include "kube/cmdutil/scaler.h"

#include <fmt/format.h>

#include "kube/api/object.h"
#include "kube/api/status.h"
#include "kube/codec/json.h"
#include "kube/rest/client.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {
namespace {

constexpr const char* kWaitTimeout = "timed out waiting for the condition";

// A missing or non-integer count reads as 0, so an object that reports no status replicas matches
// a desired size of 0.
int64_t Replicas(const nlohmann::json& scale, const char* part) {
  const auto* value = api::NestedField(scale, {part, "replicas"});
  return value != nullptr && value->is_number_integer() ? value->get<int64_t>() : 0;
}

}  // namespace

Status PollImmediate(Clock& clock, RetryParams params,
                     const std::function<Result<bool>()>& condition) {
  const auto start = clock.Now();
  // The condition runs before the time is checked, so it is tried at least once even with a zero
  // time-out. The last sleep is not shortened: with an interval of 2s, a time-out of 5s and an
  // instant condition, the tries fall at 0, 2, 4 and 6s.
  while (true) {
    if (KUBE_TRY(condition())) return {};
    if (clock.Now() - start >= params.timeout) return Fail(Error::New(kWaitTimeout));
    clock.Sleep(params.interval);
  }
}

// The match is on the exact text, so a time-out that has been reworded or prefixed is no longer
// recognised.
bool IsWaitTimeout(const Error& err) { return err.Message() == kWaitTimeout; }

Status Scaler::scaleOnce(const rest::ResourceClient& client, const std::string& name,
                         int64_t new_size, const std::optional<ScalePrecondition>& precondition,
                         bool dry_run) const {
  rest::WriteOptions options;
  options.dry_run = dry_run;
  if (precondition) {
    auto scale = KUBE_TRY(client.Get(name, {}, "scale"));
    int64_t current = Replicas(scale, "spec");
    // A size of -1 accepts whatever count is there, but the change still goes through read and
    // write.
    if (precondition->size != -1 && current != precondition->size) {
      return Fail(Error::Format("Expected replicas to be {}, was {}", precondition->size, current));
    }
    // The object read is written back whole, with its resource version, which lets the server
    // answer a conflict if it changed in between.
    scale["spec"]["replicas"] = new_size;
    KUBE_TRY(client.Update(scale, options, "scale"));
    return {};
  }
  nlohmann::json patch = {{"spec", {{"replicas", new_size}}}};
  KUBE_TRY(client.Patch(name, rest::kMergePatchType, codec::MarshalJSON(patch), options, "scale"));
  return {};
}

Status Scaler::Scale(const std::string& ns, const std::string& name, int64_t new_size,
                     const std::optional<ScalePrecondition>& precondition, RetryParams retry,
                     const std::optional<RetryParams>& wait, const api::GroupVersionResource& gvr,
                     bool dry_run) const {
  auto client = client_->Resource(gvr, ns);
  KUBE_TRY_STATUS(PollImmediate(*clock_, retry, [&]() -> Result<bool> {
    auto done = scaleOnce(client, name, new_size, precondition, dry_run);
    // Someone else changed the object between our read and write: read it again.
    if (!done && api::IsConflict(done.error())) return false;
    if (!done) return Fail(done.error());
    return true;
  }));
  if (!wait) return {};
  auto synced = PollImmediate(*clock_, *wait, [&]() -> Result<bool> {
    auto scale = KUBE_TRY(client.Get(name, {}, "scale"));
    int64_t desired = Replicas(scale, "spec");
    // Another change of the desired size ends the wait: there is nothing left to wait for.
    if (desired != new_size) return true;
    return Replicas(scale, "status") == desired;
  });
  // Only the time-out is reworded to name the object; errors from reading the scale pass through
  // unchanged.
  if (!synced && IsWaitTimeout(synced.error())) {
    return Fail(Error::Format("timed out waiting for {} to be synced", Quote(name)));
  }
  return synced;
}

}  // namespace kube::cmdutil
