/*
 * Tests LogPosition on hand-written replies, then FollowLog end to end against an in-memory pod.
 * Fixture joins a RESTClient to a fake transport answered by FakeKubelet::Serve, so options travel
 * as a request URL and come back as stamped, cut log text. Tests script a follow by changing the
 * kubelet from before_log. The call number it gets counts log calls, failed ones included, but not
 * reads of the pod.
 */
#include "kube/logs/follow.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kube/api/errors.h"
#include "kube/api/status.h"
#include "kube/rest/fake_transport_test.h"

namespace kube::logs {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A whole second, so offsets show which lines share one: 100 and 200 ms do, 1300 ms falls in the
// next. Calls resume by whole seconds, so lines of a shared second come back.
const Clock::TimePoint kStart = Clock::TimePoint{} + std::chrono::seconds(1767225600);

// "2026-01-01T00:00:00.100000000Z": the kubelet's stamp, nanoseconds always written out.
std::string Stamp(Clock::TimePoint t) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - whole).count();
  std::string text = FormatRFC3339(whole);
  text.pop_back();
  // The padding to nine digits matters: 1 ms is 1000000 ns and must read .001000000, since
  // .1000000 would mean 100 ms.
  return fmt::format("{}.{:09}Z", text, nanos);
}

Clock::TimePoint At(int ms) { return kStart + milliseconds(ms); }

// Hands on every piece, recording it.
struct Sink {
  std::vector<std::string> pieces;
  LogPosition::Emit Emit() {
    return [this](std::string_view p) -> Result<bool> {
      pieces.emplace_back(p);
      return true;
    };
  }
};

TEST(LogPosition, SkipsWhatWasTakenAtTheBoundarySecond) {
  const std::string a = Stamp(At(100)), b = Stamp(At(200)), c = Stamp(At(1300));
  struct Case {
    std::string name;
    std::vector<std::string> replies;  // each from the second of the last line taken
    std::vector<std::string> handed_on;
  };
  // In the second case the first reply leaves a count of two lines at time a, so the next skips
  // two and hands on the third, and the last skips three. In the third case "unfini" is kept as
  // partial text; its repeat adds nothing, and "unfinished\n" then yields just "shed\n".
  const std::vector<Case> cases = {
      {"lines of one second over two calls",
       {a + " one\n" + b + " two\n", a + " one\n" + b + " two\n" + b + " three\n" + c + " four\n"},
       {"one\n", "two\n", "three\n", "four\n"}},
      {"many lines sharing one time",
       {a + " x\n" + a + " x\n", a + " x\n" + a + " x\n" + a + " x\n",
        a + " x\n" + a + " x\n" + a + " x\n"},
       {"x\n", "x\n", "x\n"}},
      {"a last line without a line feed, then finished",
       {a + " one\n" + b + " unfini", b + " unfini", b + " unfinished\n" + c + " next\n"},
       {"one\n", "unfini", "shed\n", "next\n"}},
      {"a reply with nothing new", {a + " one\n", a + " one\n", a + " one\n"}, {"one\n"}},
  };
  for (const auto& c : cases) {
    LogPosition position;
    Sink sink;
    for (const auto& reply : c.replies) {
      auto taken = position.Take(reply, false, false, 0, sink.Emit());
      ASSERT_TRUE(taken) << c.name;
    }
    EXPECT_EQ(sink.pieces, c.handed_on) << c.name;
  }
}

TEST(LogPosition, LeavesTheCutLineForTheNextCallAndKeepsStampsWhenAsked) {
  const std::string a = Stamp(At(100)), b = Stamp(At(200));
  LogPosition position;
  Sink sink;
  auto taken = position.Take(a + " one\n" + b + " tw", true, true, 0, sink.Emit());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->rest, b + " tw");
  // The cut line was not counted as taken, so the position still stands at a. This reply repeats
  // a, which is skipped, and brings b whole, stamp included.
  taken = position.Take(a + " one\n" + b + " two\n", false, true, 0, sink.Emit());
  ASSERT_TRUE(taken);
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{a + " one\n", b + " two\n"}));
  // A hidden line only places the position.
  LogPosition hidden;
  Sink none;
  // With hide at 1 the line is counted without calling emit, which is how FollowLog treats a tail
  // of 0.
  ASSERT_TRUE(hidden.Take(a + " one\n", false, false, 1, none.Emit()));
  EXPECT_TRUE(none.pieces.empty());
  EXPECT_EQ(hidden.Last(), At(100));
}

// A pod's log as the API server serves it from the kubelet: lines at or after sinceTime's
// second, then the last tailLines, stamped, cut at limitBytes; and the pod with the state of
// its container.
class FakeKubelet {
 public:
  // Serve does not sort these, so tests add them in time order. A text brings its own line feed,
  // or none if unfinished.
  std::vector<std::pair<Clock::TimePoint, std::string>> lines;
  bool running = true;
  bool gone = false;
  // Runs before the n-th log call (from 0) is answered.
  std::function<void(int)> before_log = [](int) {};
  // Log calls that get no answer (nullopt) or an error status instead.
  std::map<int, std::optional<int>> fail;
  int fail_from = -1;  // and every call from this one on
  std::vector<std::string> log_queries;

  // Scripted failures are checked before gone for log calls. The log is built in the order
  // sinceTime, tailLines, stamps, limitBytes, so the byte limit counts the stamps too.
  Result<rest::HTTPResponse> Serve(const rest::HTTPRequest& request) {
    std::map<std::string, std::string> q(request.url.query.begin(), request.url.query.end());
    rest::HTTPResponse out;
    out.status_code = 200;
    if (!request.url.path.ends_with("/log")) {
      if (gone) return NotFound();
      json state =
          running ? json{{"running", json::object()}} : json{{"terminated", {{"exitCode", 0}}}};
      out.body = json{{"kind", "Pod"},
                      {"apiVersion", "v1"},
                      {"metadata", {{"name", "web"}, {"namespace", "demo"}}},
                      {"status",
                       {{"containerStatuses",
                         {{{"name", "main"}, {"state", state}, {"containerID", "c://1"}}}}}}}
                     .dump();
      return out;
    }
    const int call = static_cast<int>(log_queries.size());
    std::string query;
    for (const auto& [k, v] : request.url.query) query += (query.empty() ? "" : "&") + k + "=" + v;
    log_queries.push_back(query);
    // Runs once the number is fixed but before failures, gone and lines are read, so what it
    // changes already shows in this answer.
    before_log(call);
    EXPECT_FALSE(q.contains("follow"));
    if (auto f = fail.find(call); f != fail.end() || (fail_from >= 0 && call >= fail_from)) {
      std::optional<int> code = f != fail.end() ? f->second : std::nullopt;
      if (!code) return Fail("read: connection reset by peer");
      out.status_code = *code;
      out.body = json{{"kind", "Status"}, {"status", "Failure"}, {"code", *code}}.dump();
      return out;
    }
    if (gone) return NotFound();
    std::vector<std::pair<Clock::TimePoint, std::string>> picked;
    for (const auto& line : lines) {
      if (q.contains("sinceTime") && line.first < *ParseRFC3339(q["sinceTime"])) continue;
      picked.push_back(line);
    }
    if (q.contains("tailLines")) {
      const size_t tail = std::stoul(q["tailLines"]);
      if (picked.size() > tail) picked.erase(picked.begin(), picked.end() - tail);
    }
    bool line_start = true;
    for (const auto& [t, text] : picked) {
      out.body += (line_start && q["timestamps"] == "true" ? Stamp(t) + " " : "") + text;
      line_start = text.ends_with('\n');
    }
    // The cut may fall inside a line or its stamp; min keeps resize from padding a shorter body
    // with null bytes.
    if (q.contains("limitBytes"))
      out.body.resize(std::min<size_t>(out.body.size(), std::stoul(q["limitBytes"])));
    return out;
  }

 private:
  static rest::HTTPResponse NotFound() {
    rest::HTTPResponse out;
    out.status_code = 404;
    out.body = json{{"kind", "Status"},
                    {"status", "Failure"},
                    {"code", 404},
                    {"reason", "NotFound"},
                    {"message", "pods \"web\" not found"},
                    {"details", {{"name", "web"}, {"kind", "pods"}}}}
                   .dump();
    return out;
  }
};

// The transport's handler captures this, so a Fixture must stay where it was built. Follow passes
// no stop token, so a test has to bring about the end through the kubelet or the byte limit.
struct Fixture {
  FakeKubelet kubelet;
  FakeClock clock{kStart};
  std::shared_ptr<rest::RESTClient> client = std::make_shared<rest::RESTClient>(
      *rest::URL::Parse("http://example.com:6443"),
      std::make_shared<rest::testing::FakeTransport>(
          [this](const rest::HTTPRequest& r) { return kubelet.Serve(r); }),
      rest::ContentConfig{}, "test", nullptr);
  std::string out;

  Status Follow(PodLogOptions options = {}) {
    options.container = "main";
    options.follow = true;
    LineWriter write = [this](std::string_view line) -> Status {
      out += line;
      return {};
    };
    return FollowLog(*client, LogRequest{"demo", "web", options}, write, clock);
  }
  void Write(int ms, std::string text) { kubelet.lines.emplace_back(At(ms), std::move(text)); }
};

TEST(FollowLog, WritesEveryLineOnceAcrossSameSecondLinesAndAFailedCall) {
  Fixture f;
  f.Write(100, "one\n");
  f.Write(200, "two\n");
  // Two failures in a row stay below the default max_failures of 5, and the answer to call 4
  // resets the count.
  f.kubelet.fail[2] = std::nullopt;  // no answer: the lines written meanwhile come later
  f.kubelet.fail[3] = 503;
  f.kubelet.before_log = [&](int call) {
    switch (call) {
      case 1:
        f.Write(300, "three\n");
        f.Write(300, "three again\n");
        break;
      case 2:
        f.Write(400, "four\n");
        break;
      case 4:
        f.Write(1500, "five\n");
        f.kubelet.running = false;
        break;
    }
  };
  auto st = f.Follow();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(f.out, "one\ntwo\nthree\nthree again\nfour\nfive\n");
  // The first call asks for the whole log, later ones from the second of the last line; one
  // more call after the container ended reads what it wrote last.
  ASSERT_GE(f.kubelet.log_queries.size(), 6u);
  // 4194304 is the default call_bytes, 4 << 20. Timestamps are requested although the user did not
  // ask for them, and are stripped before writing.
  EXPECT_EQ(f.kubelet.log_queries[0], "container=main&limitBytes=4194304&timestamps=true");
  EXPECT_EQ(f.kubelet.log_queries[1],
            "container=main&limitBytes=4194304&sinceTime=2026-01-01T00:00:00Z&timestamps=true");
  EXPECT_EQ(f.kubelet.log_queries.back(),
            "container=main&limitBytes=4194304&sinceTime=2026-01-01T00:00:01Z&timestamps=true");
}

TEST(FollowLog, TailLimitAndStampsKeepTheirMeaningForTheWholeFollow) {
  struct Case {
    std::string name;
    PodLogOptions options;
    std::string out;
  };
  // The limit of 9 goes as 4 for "one\n", 4 for "two\n" and 1 for "t". With 1 byte left, call 1
  // asks for 2 * 1 + 64 = 66 bytes; a stamped "one" or "two" takes 35, so the cut falls in the
  // known "two" line and nothing is new. Call 2 asks for 66 more, 132, and reaches "three".
  std::vector<Case> cases = {
      {"--tail=0 starts at the end", {.tail_lines = 0}, "three\nfour\n"},
      {"--tail=1", {.tail_lines = 1}, "two\nthree\nfour\n"},
      {"--limit-bytes across calls", {.limit_bytes = 9}, "one\ntwo\nt"},
      {"--timestamps",
       {.timestamps = true, .tail_lines = 1},
       Stamp(At(200)) + " two\n" + Stamp(At(1200)) + " three\n" + Stamp(At(2200)) + " four\n"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.Write(100, "one\n");
    f.Write(200, "two\n");
    f.kubelet.before_log = [&](int call) {
      if (call == 1) f.Write(1200, "three\n");
      if (call == 2) {
        f.Write(2200, "four\n");
        f.kubelet.running = false;
      }
    };
    auto st = f.Follow(c.options);
    ASSERT_TRUE(st) << c.name << ": " << st.error().Message();
    EXPECT_EQ(f.out, c.out) << c.name;
  }
}

TEST(FollowLog, EndsWithTheErrorWhenThePodGoesOrCallsKeepFailing) {
  for (const bool pod_deleted : {true, false}) {
    Fixture f;
    f.Write(100, "one\n");
    f.kubelet.before_log = [&](int call) {
      if (call == 1) f.Write(1100, "two\n");
      if (call == 2 && pod_deleted) f.kubelet.gone = true;
    };
    // Calls 0 and 1 deliver both lines; calls 2 to 6 get no answer, and the fifth failure ends the
    // follow. A deleted pod ends it at call 2, as NotFound is not retried.
    if (!pod_deleted) f.kubelet.fail_from = 2;
    auto st = f.Follow();
    ASSERT_FALSE(st);
    EXPECT_EQ(f.out, "one\ntwo\n");
    if (pod_deleted) {
      EXPECT_TRUE(api::IsNotFound(st.error())) << st.error().Message();
    } else {
      EXPECT_TRUE(st.error().Is<api::TransportError>()) << st.error().Message();
      EXPECT_EQ(f.kubelet.log_queries.size(), 2u + 5u);  // five failures in a row end it
    }
  }
}

TEST(FollowLog, ReadsAContainerThatIsNotRunningOnce) {
  Fixture f;
  f.Write(100, "one\n");
  f.Write(200, "last");
  f.kubelet.running = false;
  ASSERT_TRUE(f.Follow());
  EXPECT_EQ(f.out, "one\nlast");
  // The single read goes out with follow off and the user's own options, so the query has neither
  // timestamps nor limitBytes.
  EXPECT_EQ(f.kubelet.log_queries, (std::vector<std::string>{"container=main"}));
}

}  // namespace
}  // namespace kube::logs
