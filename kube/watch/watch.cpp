/*
 * Turns a chain of list and watch requests into one stream of events. Next drives it: it hands on
 * queued events first, then events from the kept body, and only when both are used up checks the
 * deadline and makes a call, relist or watchCall according to need_list_. relist fills queued_
 * with the differences against known_, while watchCall fills body_, which readEvent takes apart
 * line by line. resource_version_ carries the position from one call to the next. failed either
 * pauses and returns success, so that Next tries again, or ends the watch with the error.
 */
#include "kube/watch/watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "kube/api/errors.h"
#include "kube/api/status.h"
#include "kube/watch/pause.h"

namespace kube::watch {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A call that comes back at once with nothing (a server that does not hold watches) is
// followed by the next one only after this pause, so that the chain never spins.
constexpr nanoseconds kQuickEmptyCall = seconds(1);

// Builds the key of known_, such as demo/web; a Kubernetes namespace cannot hold a slash, so two
// objects do not share a key.
std::string KeyOf(const api::Object& obj) {
  return api::GetNamespace(obj) + "/" + api::GetName(obj);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Error ErrorEvent(const api::Object& object) {
  if (auto status = api::DecodeStatus(object)) {
    return Error::Make<api::StatusError>(std::move(*status));
  }
  return Error::Make<api::UnexpectedObjectError>(
      fmt::format("watch ERROR event without a Status: {}", object.dump()));
}

}  // namespace

// An expired version (410) is not retryable here, so relist and watchCall look for it before they
// call failed.
bool IsRetryable(const Error& error) {
  if (error.Is<api::TransportError>()) return true;
  if (!error.Is<api::StatusError>()) return false;
  const int32_t code = api::CodeForError(error);
  return code == 429 || code >= 500;
}

// resource_version_ and need_list_ read options_ because the parameter has been moved from by
// then; options_ must stay declared before them.
Watcher::Watcher(std::shared_ptr<const rest::RESTClient> client, Target target, Options options,
                 std::shared_ptr<Clock> clock)
    : client_(std::move(client)),
      target_(std::move(target)),
      options_(std::move(options)),
      clock_(std::move(clock)),
      resource_version_(options_.resource_version),
      need_list_(options_.resource_version.empty()) {}

// With field_selector status.phase=Running and name web the result is
// status.phase=Running,metadata.name=web; the comma means that both must hold.
std::string Watcher::fieldSelector() const {
  if (options_.name.empty()) return options_.field_selector;
  std::string by_name = "metadata.name=" + options_.name;
  return options_.field_selector.empty() ? by_name : options_.field_selector + "," + by_name;
}

rest::Request Watcher::collection() const {
  auto req = client_->Get().GroupVersion(target_.group_version);
  if (!target_.ns.empty()) req.Namespace(target_.ns);
  req.Resource(target_.resource);
  if (!options_.label_selector.empty()) req.Param("labelSelector", options_.label_selector);
  if (auto fields = fieldSelector(); !fields.empty()) req.Param("fieldSelector", fields);
  return req;
}

// Nullopt means no limit. The value is zero or negative once the deadline has passed, so callers
// clamp it before pausing.
std::optional<nanoseconds> Watcher::left() const {
  if (!options_.timeout) return std::nullopt;
  return std::chrono::duration_cast<nanoseconds>(deadline_ - clock_->Now());
}

Status Watcher::failed(Error error, const std::stop_token& stop) {
  if (!IsRetryable(error) || ++failures_ >= options_.max_failures) return Fail(std::move(error));
  // With a retry_pause of 1 s the pauses are 1, 2, 4 and 8 s; with max_failures at 5 the fifth
  // failure in a row ends the watch.
  nanoseconds pause = options_.retry_pause * (1 << std::min(failures_ - 1, 3));
  if (auto l = left()) pause = std::min(pause, std::max(*l, nanoseconds(0)));
  PauseUnlessStopped(*clock_, pause, stop);
  return {};
}

Result<rest::Response> Watcher::listPage(const std::string& continue_token) {
  auto req = collection();
  if (options_.page_size > 0) req.Param("limit", std::to_string(options_.page_size));
  if (!continue_token.empty()) req.Param("continue", continue_token);
  ++calls_;
  return req.Do();
}

Status Watcher::relist(const std::stop_token& stop) {
  std::map<std::string, api::Object> now;
  std::vector<std::string> order;
  std::string continue_token, version;
  do {
    auto page = listPage(continue_token);
    if (!page) {
      // An expired continue token means the pages no longer fit together: start over.
      Error err = page.error();
      // need_list_ is still true and nothing has been queued, so Next calls relist again from the
      // first page. Counting the failure bounds the restarts.
      if (api::IsResourceExpired(err) && !continue_token.empty() &&
          ++failures_ < options_.max_failures) {
        return {};
      }
      return failed(std::move(err), stop);
    }
    auto list = page->JSON();
    if (!list || !list->is_object()) {
      return Fail(Error::Make<api::UnexpectedObjectError>(
          fmt::format("the list of {} is not JSON", target_.resource)));
    }
    // List items carry no kind of their own; events do, so the list's kind is given to them.
    std::string kind = api::GetKind(*list);
    // PodList becomes Pod.
    if (kind.ends_with("List")) kind.resize(kind.size() - 4);
    const std::string api_version = api::GetAPIVersion(*list);
    continue_token = api::NestedString(*list, {"metadata", "continue"});
    version = api::NestedString(*list, {"metadata", "resourceVersion"});
    for (auto& item : api::ListItems(std::move(*list))) {
      if (!item.contains("kind") && !kind.empty()) api::SetKind(item, kind);
      if (!item.contains("apiVersion") && !api_version.empty()) {
        api::SetAPIVersion(item, api_version);
      }
      std::string key = KeyOf(item);
      // The first of two items with the same key wins, and order keeps the server's sequence,
      // which the map would lose.
      if (now.emplace(key, std::move(item)).second) order.push_back(std::move(key));
    }
  } while (!continue_token.empty());

  // The watcher's version, queue and known_ change only after the last page, so a list that fails
  // halfway leaves them as they were.
  for (const auto& key : order) {
    const api::Object& obj = now.at(key);
    auto it = known_.find(key);
    if (it == known_.end()) {
      queued_.push_back({std::string(kAdded), obj});
    } else if (api::GetResourceVersion(it->second) != api::GetResourceVersion(obj)) {
      queued_.push_back({std::string(kModified), obj});
    }
  }
  for (auto& [key, old] : known_) {
    // known_ is replaced right after this loop, so its objects can be moved out; with
    // relist_on_expired off it is empty.
    if (!now.contains(key)) queued_.push_back({std::string(kDeleted), std::move(old)});
  }
  if (options_.relist_on_expired) known_ = std::move(now);
  resource_version_ = version;
  need_list_ = false;
  failures_ = 0;
  return {};
}

Status Watcher::watchCall(const std::stop_token& stop) {
  seconds timeout = options_.call_timeout;
  // Rounds up, so 1.2 s left asks for at most 2 s; rounding down would turn 0.4 s into 0.
  if (auto l = left()) timeout = std::min(timeout, std::chrono::ceil<seconds>(*l));
  timeout = std::max(timeout, seconds(1));
  auto req = collection();
  req.Param("allowWatchBookmarks", "true")
      .Param("resourceVersion", resource_version_)
      .Param("timeoutSeconds", std::to_string(timeout.count()))
      .Param("watch", "true");
  const auto began = clock_->Now();
  ++calls_;
  auto reply = req.Do();
  if (!reply) {
    if (api::IsResourceExpired(reply.error())) {
      if (!options_.relist_on_expired) return Fail(reply.error());
      need_list_ = true;
      return {};
    }
    return failed(reply.error(), stop);
  }
  failures_ = 0;
  body_ = std::move(reply->body);
  read_ = 0;
  if (Blank(body_) && clock_->Now() - began < kQuickEmptyCall) {
    nanoseconds pause = kQuickEmptyCall;
    if (auto l = left()) pause = std::min(pause, std::max(*l, nanoseconds(0)));
    PauseUnlessStopped(*clock_, pause, stop);
  }
  return {};
}

Result<std::optional<Event>> Watcher::readEvent() {
  while (read_ < body_.size()) {
    const size_t nl = body_.find('\n', read_);
    const size_t end = nl == std::string::npos ? body_.size() : nl;
    std::string_view line(body_.data() + read_, end - read_);
    // A last line without a line feed is read too.
    read_ = nl == std::string::npos ? body_.size() : nl + 1;
    if (Blank(line)) continue;
    auto event = nlohmann::json::parse(line, nullptr, false);
    // operator[] inserts null for a missing type, which is not a string, so such a line is refused
    // here.
    if (event.is_discarded() || !event.is_object() || !event["type"].is_string()) {
      return Fail(Error::Make<api::UnexpectedObjectError>(
          fmt::format("watch event is not JSON: {}", line.substr(0, 200))));
    }
    Event out{event["type"].get<std::string>(), std::move(event["object"])};
    return out;
  }
  // The body is used up; its memory goes before the next call's body arrives.
  std::string().swap(body_);
  read_ = 0;
  return std::optional<Event>();
}

void Watcher::remember(const Event& event) {
  if (!options_.relist_on_expired) return;
  if (event.type == kDeleted) {
    known_.erase(KeyOf(event.object));
  } else {
    known_[KeyOf(event.object)] = event.object;
  }
}

Result<std::optional<Event>> Watcher::Next(const std::stop_token& stop) {
  if (!started_) {
    started_ = true;
    if (options_.timeout) deadline_ = clock_->Now() + *options_.timeout;
  }
  while (!stop.stop_requested()) {
    if (!queued_.empty()) {
      Event event = std::move(queued_.front());
      queued_.pop_front();
      return event;
    }
    auto event = KUBE_TRY(readEvent());
    if (event) {
      if (event->type == "ERROR") {
        Error err = ErrorEvent(event->object);
        // Decided before the version is taken, so the object of an ERROR event never moves
        // resource_version_.
        if (!api::IsResourceExpired(err) || !options_.relist_on_expired) return Fail(err);
        // What is left of the body is dropped, so that Next goes on to the relist and not to the
        // next line.
        std::string().swap(body_);
        read_ = 0;
        need_list_ = true;
        continue;
      }
      const std::string version = api::GetResourceVersion(event->object);
      if (!version.empty()) resource_version_ = version;
      if (event->type == kBookmark) {
        if (options_.bookmarks) return event;
        continue;
      }
      // The same state again (a server repeating itself after a resume) is no news.
      if (event->type != kDeleted && options_.relist_on_expired) {
        auto it = known_.find(KeyOf(event->object));
        // Without the test for an empty version, two states lacking one would compare equal and
        // the second would be lost.
        if (it != known_.end() && !version.empty() &&
            api::GetResourceVersion(it->second) == version) {
          continue;
        }
      }
      remember(*event);
      return event;
    }
    // Tested only with queue and body used up, so events already received are handed on even past
    // the deadline.
    if (auto l = left(); l && l->count() <= 0) {
      timed_out_ = true;
      return std::optional<Event>();
    }
    if (need_list_) {
      KUBE_TRY_STATUS(relist(stop));
    } else {
      KUBE_TRY_STATUS(watchCall(stop));
    }
  }
  return std::optional<Event>();
}

// A declined event has already left the queue or body, so a later Next goes on after it.
Status Watcher::Run(const std::function<bool(const Event&)>& handle, const std::stop_token& stop) {
  while (true) {
    auto event = KUBE_TRY(Next(stop));
    if (!event || !handle(*event)) return {};
  }
}

}  // namespace kube::watch
