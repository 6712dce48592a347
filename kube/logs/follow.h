#pragma once
// Following the log of one container by a chain of short requests.
//
// The tunnel carries one complete reply per request, so a followed log cannot be one long
// request. FollowLog asks again and again for what is new: each call returns at once, carries
// the server's timestamps (`timestamps=true`) and resumes from the second of the last line
// seen (`sinceTime`); the lines of that second that were already handed on are recognised by
// their timestamps and skipped, so that every line is written exactly once, in order. Only
// the server's timestamps are compared, so the client's clock may be off.
//
// While lines flow a call goes out every `flowing_pause`; while the container is quiet the
// pause grows to `quiet_pause_max`, and each quiet round also reads the pod to learn whether
// the container has ended (two calls a round). When it has, one more call reads its last
// lines and the follow ends; a pod that is gone ends it with the server's NotFound error.
//
//   auto st = kube::logs::FollowLog(*client, request, kube::logs::StreamWriter(out),
//                                   *factory.Clock(), {}, stop_source.get_token());
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kube/logs/consume.h"
#include "kube/logs/logs_for_object.h"
#include "kube/rest/client.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::logs {

struct FollowSettings {
  // The pause after a call that brought new lines.
  std::chrono::nanoseconds flowing_pause = std::chrono::seconds(1);
  // The pauses of a quiet container double from flowing_pause up to this.
  std::chrono::nanoseconds quiet_pause_max = std::chrono::seconds(7);
  // Failed calls (no answer, 429, 5xx) in a row before the follow ends with the last error;
  // each is repeated after flowing_pause.
  int max_failures = 5;
  // The most one call asks for (limitBytes); a longer log is read in several calls.
  int64_t call_bytes = 4 << 20;
};

// Follows the container of `request` (its options as the user gave them: container, since,
// tail, limit, timestamps, previous) and writes each line to `out` with one write, until the
// container ends, the pod is gone (its NotFound error), the limit of bytes is reached, `stop`
// is requested (success) or a call fails for good. A container that is not running, and the
// previous instance of one, are read once, as without following.
Status FollowLog(const rest::RESTClient& client, const LogRequest& request, const LineWriter& out,
                 Clock& clock, const FollowSettings& settings = {},
                 const std::stop_token& stop = {});

// How far a followed log has been read, told by the server's timestamps: the time of the last
// line taken and how many lines taken carry exactly that time.
class LogPosition {
 public:
  // Where a piece goes: false stops reading (the limit of bytes is reached).
  using Emit = std::function<Result<bool>(std::string_view piece)>;

  struct Taken {
    size_t fresh = 0;       // pieces handed on (new lines, and the rest of a line that grew)
    bool stopped = false;   // emit declined
    std::string_view rest;  // an incomplete last line of a cut reply, not taken
    bool rest_new = false;  // and it starts a line that was not taken before
  };

  // Takes one reply of "<RFC 3339 time> <text>\n" lines and hands on those not taken before:
  // the text alone, or the whole line when `keep_stamps`. In a `cut` reply (ended by the byte
  // limit of the call) the last line without a line feed is left in `rest`, since the next
  // call brings it whole; otherwise it is a line the container has not finished and is handed
  // on as it is (when it grows, only what was added follows). The first `hide` lines are taken
  // without being handed on. A line without a time is an error: nothing would tell whether the
  // next reply repeats it.
  Result<Taken> Take(std::string_view reply, bool cut, bool keep_stamps, size_t hide,
                     const Emit& emit);

  bool Known() const { return known_; }
  // The sinceTime of the next call: the last line's time (sent in whole seconds).
  Clock::TimePoint Last() const { return last_; }

 private:
  bool known_ = false;
  Clock::TimePoint last_{};
  size_t same_ = 0;
  std::optional<std::string> partial_;  // the text of a last line handed on without line feed
};

}  // namespace kube::logs
