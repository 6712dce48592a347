#pragma once
// A watch of any resource, built from a chain of short requests.
//
// The tunnel to the API server carries one complete reply per request, so a watch request
// answers only when it ends. A Watcher therefore lists the resource once (unless it is given a
// resource version to start from), then asks for `watch=true` calls that the server ends after
// `timeoutSeconds` (a few seconds), each resuming from the resource version of the last event
// or bookmark seen. When the server has forgotten that version (410 Gone) it lists again and
// hands on what changed in between: objects it has not seen as ADDED, changed ones as
// MODIFIED, vanished ones as DELETED (with their last known state). Each event is handed on
// as it is read from a call's body, so an event is delivered exactly once and in order.
//
// Push style:
//
//   kube::watch::Watcher w(client, {.group_version = {"", "v1"}, .resource = "pods",
//                                   .ns = "demo"},
//                          {.label_selector = "app=web"}, factory.Clock());
//   std::stop_source stop;  // stop.request_stop() from another thread ends the watch
//   auto st = w.Run([&](const kube::watch::Event& e) {
//     fmt::print("{} {}\n", e.type, kube::api::GetName(e.object));
//     return true;  // false ends the watch
//   }, stop.get_token());
//
// Pull style:
//
//   while (true) {
//     auto event = KUBE_TRY(w.Next(stop.get_token()));
//     if (!event) break;  // stopped, or the whole-watch timeout passed (w.TimedOut())
//     ...
//   }
//
// A request in flight cannot be cut short: a stop takes effect when the current call returns
// (within `call_timeout`) or at once while the watcher waits between calls. Failed calls (no
// answer, 429, 5xx) are repeated after a growing pause; `max_failures` of them in a row end
// the watch with the last error. Any other error status, and ERROR events other than 410,
// end it at once. A Watcher is used from one thread at a time.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kube/api/object.h"
#include "kube/api/schema.h"
#include "kube/rest/client.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::watch {

// Event types as the API server writes them.
inline constexpr std::string_view kAdded = "ADDED";
inline constexpr std::string_view kModified = "MODIFIED";
inline constexpr std::string_view kDeleted = "DELETED";
inline constexpr std::string_view kBookmark = "BOOKMARK";

struct Event {
  std::string type{};  // kAdded, kModified, kDeleted or kBookmark
  api::Object object{};
};

// What is watched: a collection, in one namespace or in all (`ns` empty; also for resources
// without namespaces).
struct Target {
  api::GroupVersion group_version{};  // {"", "v1"}, {"apps", "v1"}
  std::string resource{};             // "pods", "deployments"
  std::string ns{};
};

struct Options {
  std::string label_selector{};
  std::string field_selector{};
  // Only this object (a metadata.name field selector added to `field_selector`).
  std::string name{};
  // Empty: list first and hand the items on as ADDED events. Otherwise: watch from this
  // version, as the API server does when a client gives one ("0" starts from now).
  std::string resource_version{};
  // Hand BOOKMARK events on too; they always move the resource version, handed on or not.
  bool bookmarks = false;
  // On 410 Gone: list again and hand on the differences. When false the 410 StatusError is
  // returned instead (for callers that pass watches on to clients of their own).
  bool relist_on_expired = true;
  // timeoutSeconds of each call: how long the server holds it, hence the longest delay of an
  // event and the cadence of the chain (60 / call_timeout calls a minute while quiet).
  std::chrono::seconds call_timeout{3};
  // The whole watch; unset: until stopped or the handler declines.
  std::optional<std::chrono::nanoseconds> timeout{};
  // Failed calls in a row before the watch fails, and the first pause after one (doubled
  // after each further failure, at most eight times as long).
  int max_failures = 5;
  std::chrono::nanoseconds retry_pause = std::chrono::seconds(1);
  // Items per page of the list step.
  int64_t page_size = 500;
};

class Watcher {
 public:
  Watcher(std::shared_ptr<const rest::RESTClient> client, Target target, Options options,
          std::shared_ptr<Clock> clock = RealClock());

  // The next event; std::nullopt when `stop` was requested or the whole-watch timeout passed.
  Result<std::optional<Event>> Next(const std::stop_token& stop = {});

  // Hands every event to `handle` until it returns false, the watch is stopped or times out
  // (success), or fails.
  Status Run(const std::function<bool(const Event&)>& handle, const std::stop_token& stop = {});

  // The version the next call resumes from (that of the last event, bookmark or list).
  const std::string& ResourceVersion() const { return resource_version_; }
  // Whether Next ended because the whole-watch timeout passed.
  bool TimedOut() const { return timed_out_; }
  // Calls made so far (lists pages and watch calls, failed ones included).
  int Calls() const { return calls_; }

 private:
  rest::Request collection() const;
  std::string fieldSelector() const;
  // Lists the resource and queues the differences to what was known as events.
  Status relist(const std::stop_token& stop);
  Result<rest::Response> listPage(const std::string& continue_token);
  // Sends one watch call and keeps its body to be read.
  Status watchCall(const std::stop_token& stop);
  // Reads the next event of the kept body; nullopt when the body is used up.
  Result<std::optional<Event>> readEvent();
  // A failed call: a pause before the next, or the error when too many failed in a row.
  Status failed(Error error, const std::stop_token& stop);
  void remember(const Event& event);
  std::optional<std::chrono::nanoseconds> left() const;

  std::shared_ptr<const rest::RESTClient> client_;
  Target target_;
  Options options_;
  std::shared_ptr<Clock> clock_;

  std::string resource_version_;
  bool need_list_;
  bool started_ = false;
  bool timed_out_ = false;
  Clock::TimePoint deadline_{};
  int failures_ = 0;
  int calls_ = 0;
  // The last state of every object seen, by namespace/name, to tell what a relist changed.
  std::map<std::string, api::Object> known_;
  std::deque<Event> queued_;
  std::string body_;
  size_t read_ = 0;
};

// Whether a failed request is worth repeating: no answer at all, 429 or a server error.
bool IsRetryable(const Error& error);

}  // namespace kube::watch
