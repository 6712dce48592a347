#include "kube/logs/follow.h"

#include <fmt/format.h>

#include <algorithm>

#include "kube/api/object.h"
#include "kube/api/status.h"
#include "kube/util/quote.h"
#include "kube/watch/pause.h"
#include "kube/watch/watch.h"

namespace kube::logs {
namespace {

using std::chrono::nanoseconds;

// What the pod says of the followed container.
struct ContainerState {
  bool running = false;
  // Changes when the container is restarted: the follow of one instance ends with it.
  std::string instance;
};

Result<ContainerState> ReadContainerState(const rest::RESTClient& client,
                                          const LogRequest& request) {
  const auto pod = KUBE_TRY(client.Get()
                                .GroupVersion({"", "v1"})
                                .Namespace(request.ns)
                                .Resource("pods")
                                .Name(request.pod)
                                .DoJSON());
  const std::string& name = request.options.container;
  for (const char* field :
       {"containerStatuses", "initContainerStatuses", "ephemeralContainerStatuses"}) {
    const auto* statuses = api::NestedField(pod, {"status", field});
    if (statuses == nullptr || !statuses->is_array()) continue;
    for (const auto& cs : *statuses) {
      if (!cs.is_object() || (!name.empty() && cs.value("name", "") != name)) continue;
      ContainerState state;
      const auto* current = api::NestedField(cs, {"state"});
      state.running = current != nullptr && current->is_object() && current->contains("running");
      state.instance =
          cs.value("containerID", "") + "#" + std::to_string(cs.value("restartCount", 0));
      return state;
    }
  }
  return ContainerState{};
}

class Chain {
 public:
  Chain(const rest::RESTClient& client, const LogRequest& request, const LineWriter& out,
        Clock& clock, const FollowSettings& settings, const std::stop_token& stop)
      : client_(client),
        request_(request),
        out_(out),
        clock_(clock),
        settings_(settings),
        stop_(stop),
        remaining_(request.options.limit_bytes.value_or(-1)),
        call_bytes_(settings.call_bytes) {}

  Status Run(const ContainerState& start) {
    instance_ = start.instance;
    int quiet = 0;
    bool ended = false;
    while (!stop_.stop_requested()) {
      const bool first = !called_;
      const int64_t wire = wireLimit();
      auto reply = LogRequest{request_.ns, request_.pod, nextOptions(wire)}.ToRequest(client_).Do();
      if (!reply) {
        // The first answer is the user's, as without following; later a pod that is gone ends
        // the follow, and what may pass is tried again.
        if (first || api::IsNotFound(reply.error())) return Fail(reply.error());
        KUBE_TRY_STATUS(failed(reply.error()));
        continue;
      }
      failures_ = 0;
      if (first) first_call_ = clock_.Now();
      called_ = true;
      const bool cut = static_cast<int64_t>(reply->body.size()) >= wire;
      // --tail=0 is asked as one line, so that the follow knows where the log stands.
      const size_t hide = first && request_.options.tail_lines == 0 ? 1 : 0;
      auto taken = KUBE_TRY(position_.Take(reply->body, cut, request_.options.timestamps, hide,
                                           [this](std::string_view piece) { return emit(piece); }));
      if (taken.stopped) return {};
      if (taken.fresh == 0 && !taken.rest.empty()) {
        // Not even one whole new line fitted in the call: a line longer than the rest of the
        // user's limit ends the follow with what fits of it; otherwise the call was filled by
        // lines taken before (the boundary second comes again) or by one long line, and is
        // asked again for more.
        const bool by_user_limit = wire < call_bytes_;
        if (by_user_limit && taken.rest_new) return emitCut(taken.rest);
        if (by_user_limit) {
          extra_bytes_ = 2 * extra_bytes_ + wire;
        } else {
          call_bytes_ *= 2;
        }
        continue;
      }
      call_bytes_ = settings_.call_bytes;
      extra_bytes_ = 0;
      if (cut) continue;  // more is waiting
      if (ended) return {};
      if (taken.fresh > 0) {
        quiet = 0;
      } else {
        auto state = ReadContainerState(client_, request_);
        if (!state) {
          if (api::IsNotFound(state.error())) return Fail(state.error());
          KUBE_TRY_STATUS(failed(state.error()));
          continue;
        }
        if (!state->running || state->instance != instance_) {
          // One more call reads what the container wrote last.
          ended = true;
          continue;
        }
        ++quiet;
      }
      watch::PauseUnlessStopped(clock_, pause(quiet), stop_);
    }
    return {};
  }

 private:
  // The next call's options: the user's for the first, then from where the log stands.
  PodLogOptions nextOptions(int64_t wire) const {
    const PodLogOptions& user = request_.options;
    PodLogOptions o;
    o.container = user.container;
    o.timestamps = true;
    o.limit_bytes = wire;
    if (!called_) {
      o.since_seconds = user.since_seconds;
      o.since_time = user.since_time;
      if (user.tail_lines) o.tail_lines = std::max<int64_t>(*user.tail_lines, 1);
    } else if (position_.Known()) {
      o.since_time = position_.Last();
    } else if (user.since_time) {
      o.since_time = user.since_time;
    } else if (user.since_seconds) {
      // Nothing was in the window at the first call, so the window may only grow by the time
      // gone since; whole seconds keep it from reaching back to older lines.
      const auto gone = std::chrono::floor<std::chrono::seconds>(clock_.Now() - first_call_);
      o.since_seconds = *user.since_seconds + gone.count();
    }
    return o;
  }

  // limitBytes of the next call: the call's share, and no more than the rest of the user's
  // limit can use (stripped timestamps make the printed text shorter than the wire's).
  int64_t wireLimit() const {
    int64_t wire = call_bytes_;
    if (remaining_ >= 0) wire = std::min(wire, 2 * remaining_ + 64 + extra_bytes_);
    return wire;
  }

  Result<bool> emit(std::string_view piece) {
    if (remaining_ >= 0 && static_cast<int64_t>(piece.size()) >= remaining_) {
      KUBE_TRY_STATUS(out_(piece.substr(0, static_cast<size_t>(remaining_))));
      remaining_ = 0;
      return false;
    }
    KUBE_TRY_STATUS(out_(piece));
    if (remaining_ >= 0) remaining_ -= static_cast<int64_t>(piece.size());
    return true;
  }

  // The start of a line longer than the rest of the user's limit: what fits of it ends the
  // follow.
  Status emitCut(std::string_view piece) {
    if (!request_.options.timestamps) {
      if (size_t space = piece.find(' '); space != std::string_view::npos) {
        piece.remove_prefix(space + 1);
      }
    }
    KUBE_TRY(emit(piece));
    return {};
  }

  Status failed(const Error& error) {
    if (!watch::IsRetryable(error) || ++failures_ >= settings_.max_failures) return Fail(error);
    watch::PauseUnlessStopped(clock_, settings_.flowing_pause, stop_);
    return {};
  }

  nanoseconds pause(int quiet) const {
    nanoseconds p = settings_.flowing_pause;
    for (int i = 1; i < quiet && p < settings_.quiet_pause_max; ++i) p *= 2;
    return std::min(p, settings_.quiet_pause_max);
  }

  const rest::RESTClient& client_;
  const LogRequest& request_;
  const LineWriter& out_;
  Clock& clock_;
  const FollowSettings& settings_;
  const std::stop_token& stop_;
  LogPosition position_;
  std::string instance_;
  int64_t remaining_;
  int64_t call_bytes_;
  int64_t extra_bytes_ = 0;
  int failures_ = 0;
  bool called_ = false;
  Clock::TimePoint first_call_{};
};

}  // namespace

Result<LogPosition::Taken> LogPosition::Take(std::string_view reply, bool cut, bool keep_stamps,
                                             size_t hide, const Emit& emit) {
  Taken taken;
  auto advance = [this](Clock::TimePoint at) {
    if (known_ && at == last_) {
      ++same_;
    } else {
      known_ = true;
      last_ = at;
      same_ = 1;
    }
  };
  auto hand_on = [&](std::string_view piece) -> Result<bool> {
    if (!KUBE_TRY(emit(piece))) {
      taken.stopped = true;
      return false;
    }
    ++taken.fresh;
    return true;
  };
  // Lines at exactly the last time that were taken before come again first in this reply.
  size_t seen_again = known_ ? same_ : 0;
  while (!reply.empty()) {
    const size_t nl = reply.find('\n');
    const bool whole = nl != std::string_view::npos;
    const std::string_view piece = reply.substr(0, whole ? nl + 1 : reply.size());
    if (!whole && cut && hide == 0) {
      taken.rest = piece;
      const size_t space = piece.find(' ');
      auto t = space == std::string_view::npos ? Result<Clock::TimePoint>(Fail("no time"))
                                               : ParseRFC3339(piece.substr(0, space));
      taken.rest_new = t && (!known_ || *t > last_);
      break;
    }
    reply.remove_prefix(piece.size());

    std::optional<Clock::TimePoint> at;
    std::string_view text = piece;
    if (const size_t space = piece.find(' '); space != std::string_view::npos) {
      if (auto t = ParseRFC3339(piece.substr(0, space))) {
        at = *t;
        text = piece.substr(space + 1);
      }
    }
    if (!at) {
      // Without the server's times nothing tells which lines the next call brings again.
      return Fail(Error::New(
          fmt::format("cannot follow the log: the server sent a line without its time: {}",
                      Quote(piece.substr(0, std::min<size_t>(piece.size(), 80))))));
    }
    if (hide > 0) {
      --hide;
      advance(*at);
      partial_.reset();
      continue;
    }
    if (known_ && *at < last_) continue;
    if (known_ && *at == last_ && seen_again > 0) {
      --seen_again;
      // The last line taken may have been unfinished; if it has grown, what was added follows.
      if (seen_again == 0 && partial_ && text.size() > partial_->size() &&
          text.starts_with(*partial_)) {
        const std::string_view added = text.substr(partial_->size());
        if (added.ends_with('\n')) {
          partial_.reset();
        } else {
          partial_ = std::string(text);
        }
        if (!KUBE_TRY(hand_on(added))) return taken;
      }
      continue;
    }
    advance(*at);
    partial_ = whole ? std::nullopt : std::optional<std::string>(std::string(text));
    if (!KUBE_TRY(hand_on(keep_stamps ? piece : text))) return taken;
  }
  return taken;
}

Status FollowLog(const rest::RESTClient& client, const LogRequest& request, const LineWriter& out,
                 Clock& clock, const FollowSettings& settings, const std::stop_token& stop) {
  // The previous instance of a container, or one that is not running, has nothing more to
  // say: it is read once, as without following.
  auto once = [&]() -> Status {
    LogRequest plain = request;
    plain.options.follow = false;
    const std::string log = KUBE_TRY(Stream(client, plain));
    return ConsumeLines(log, out);
  };
  if (request.options.previous) return once();
  const auto state = KUBE_TRY(ReadContainerState(client, request));
  if (!state.running) return once();
  return Chain(client, request, out, clock, settings, stop).Run(state);
}

}  // namespace kube::logs
