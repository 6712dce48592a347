/*
 * Runs the logs command the way a user would, against a fake API server, and compares the exit
 * code, the two output streams and the requests that were sent. A test first registers replies by
 * path, then calls Run, then looks at the result and at the calls the server recorded. Replies and
 * recorded calls live in the TestFactory and carry over from one Run to the next within a test, so
 * tests with several runs look at the newest call or count from an earlier size.
 */
#include "internal/cmd/logs/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::logs {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Lies in the namespace that Run passes with -n; the tests append a pod name, and /log for its
// log.
constexpr const char* kPods = "/api/v1/namespaces/demo/pods";

// Gives a pod in phase Running without a Ready condition or container statuses; tests that depend
// on those add them to the result.
json Pod(const std::string& name, std::vector<std::string> containers = {"main"},
         json labels = json::object()) {
  json spec_containers = json::array();
  for (const auto& c : containers) spec_containers.push_back({{"name", c}, {"image", "busybox"}});
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "demo"}, {"labels", labels}}},
          {"spec", {{"containers", spec_containers}, {"nodeName", "node-1"}}},
          {"status", {{"phase", "Running"}}}};
}

// The resource version matters to the watch tests: a watch that follows this list is expected to
// start from 10.
json PodList(std::vector<json> items) {
  return {{"apiVersion", "v1"},
          {"kind", "PodList"},
          {"metadata", {{"resourceVersion", "10"}}},
          {"items", std::move(items)}};
}

// Used for log bodies and also for watch streams, whose several JSON documents in one body do not
// fit a reply made from a single JSON value.
Reply Text(std::string body) {
  Reply r;
  r.body = std::move(body);
  r.header["Content-Type"] = {"text/plain"};
  return r;
}

// GoogleTest creates a new fixture for each test, so replies and recorded calls do not leak from
// one test into another.
class LogsTest : public ::testing::Test {
 protected:
  // Appears in the usage hint that the tests compare, as in "See 'tavorctl logs -h'".
  void SetUp() override { tf.root_name = "tavorctl"; }

  // Builds a new command on each call, so flag values from one run do not reach the next.
  RunResult Run(std::vector<std::string> args) {
    args.push_back("-n");
    args.push_back("demo");
    return tf.RunCmd(NewCmdLogs(tf.Factory(), tf.Streams()), args);
  }
  // The requests after the object lookups: the log reads.
  std::vector<std::string> LogCalls() {
    std::vector<std::string> out;
    for (const auto& c : tf.Server().Calls()) {
      // Matches the text anywhere in the call, so a pod whose name begins with log would be
      // counted as a log read through its own path.
      if (c.find("/log") != std::string::npos) out.push_back(c);
    }
    return out;
  }

  TestFactory tf;
};

// Collects calls that must fail with code 1, print nothing to the output and read no log.
TEST_F(LogsTest, ArgumentAndFlagErrors) {
  // The pod has to exist, because the range checks and the container check come after the lookup;
  // without it those rows would report a missing pod.
  tf.Server().On("GET", std::string(kPods) + "/web", Reply::JSON(Pod("web")));
  // A missing pod is reported as such only once its namespace is known to exist.
  tf.Server().On(
      "GET", "/api/v1/namespaces/demo",
      Reply::JSON({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "demo"}}}}));
  // Only usage errors end with this hint; the other messages stop after their own line.
  const std::string see = "\nSee 'tavorctl logs -h' for help and examples\n";
  const std::string expected_use =
      "error: expected 'logs [-f] [-p] (POD | TYPE/NAME)'.\nPOD or TYPE/NAME is a required "
      "argument for the logs command" +
      see;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The rows reach different stages. Those up to --since-time=bad end before the lookup, the next
  // five fail in Validate, container nope is refused when the requests are built, and nosuch fails
  // in the lookup itself.
  const std::vector<Case> cases = {
      {{}, expected_use},
      {{"web", "main", "extra"}, expected_use},
      {{"web", "-l", "app=x"}, "error: only a selector (-l) or a POD name is allowed" + see},
      {{"web", "--pod-running-timeout=0"},
       "error: --pod-running-timeout must be higher than zero\n"},
      {{"web", "--since-time=bad"},
       "error: parsing time \"bad\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"bad\" as "
       "\"2006\"\n"},
      {{"web", "--since=1s", "--since-time=2024-01-01T00:00:00Z"},
       "error: at most one of `sinceTime` or `sinceSeconds` may be specified\n"},
      {{"web", "main", "-c", "main"},
       "error: only one of -c or an inline [CONTAINER] arg is allowed\n"},
      {{"web", "--limit-bytes=-1"}, "error: --limit-bytes must be greater than 0\n"},
      {{"web", "--since=-1s"}, "error: --since must be greater than 0\n"},
      {{"web", "--tail=-2"}, "error: --tail must be greater than or equal to -1\n"},
      {{"web", "-c", "nope"}, "error: container nope is not valid for pod web\n"},
      {{"nosuch"},
       "error: error from server (NotFound): pods \"nosuch\" not found in namespace \"demo\"\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // The recorded calls add up over the loop, so one check at the end covers all rows.
  EXPECT_THAT(LogCalls(), ElementsAre());
}

// Compares the exact query a set of flags leads to. The container is part of it even when the user
// names none, since the pod's only container is filled in.
TEST_F(LogsTest, FlagsBecomeTheLogQuery) {
  tf.Server().On("GET", std::string(kPods) + "/web", Reply::JSON(Pod("web")));
  tf.Server().On("GET", std::string(kPods) + "/web/log", Text("hello\n"));
  const std::string log = "GET /api/v1/namespaces/demo/pods/web/log?container=main";
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  // The parameters are expected in alphabetical order. 1500ms is rounded up to 2 seconds, and
  // 05:04:05.7 at +02:00 becomes 03:04:05Z, two hours earlier and without its fraction. A tail of
  // 0 is sent and not mistaken for an unset flag, and -f adds no parameter for this pod.
  const std::vector<Case> cases = {
      {{"web"}, log},
      {{"pod/web", "main"}, log},
      {{"web", "--since=90s"}, log + "&sinceSeconds=90"},
      {{"web", "--since=1500ms"}, log + "&sinceSeconds=2"},
      {{"web", "--since-time=2024-01-02T05:04:05.7+02:00"},
       log + "&sinceTime=2024-01-02T03:04:05Z"},
      {{"web", "--tail=20", "--timestamps", "--limit-bytes=100", "-p"},
       log + "&limitBytes=100&previous=true&tailLines=20&timestamps=true"},
      {{"web", "--tail=0"}, log + "&tailLines=0"},
      // A container that is not running has nothing more to say: it is read once.
      {{"web", "-f"}, log},
  };
  for (const auto& c : cases) {
    // Calls of earlier rows are still in the list, so the row is judged by the growth: exactly one
    // more read.
    auto before = LogCalls().size();
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    auto calls = LogCalls();
    // Stops the test on a wrong count, so that back() below is not called on an empty list.
    ASSERT_EQ(calls.size(), before + 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(calls.back(), c.call) << ::testing::PrintToString(c.args);
  }
}

// The empty second line and the missing final line feed have to survive: a reader that dropped the
// rest, or added a feed to it, would fail here.
TEST_F(LogsTest, PrintsTheLogAsItCameIncludingAnUnterminatedLastLine) {
  tf.Server().On("GET", std::string(kPods) + "/web", Reply::JSON(Pod("web")));
  tf.Server().On("GET", std::string(kPods) + "/web/log", Text("one\n\ntwo\nlast without feed"));
  auto r = Run({"web"});
  EXPECT_EQ(r.out, "one\n\ntwo\nlast without feed");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// Covers three pods: one with init and ephemeral containers, one whose annotation names its
// default container, and one whose annotation names a container it does not have.
TEST_F(LogsTest, ChoosesTheContainerOfAPod) {
  json multi = Pod("multi", {"app", "sidecar"});
  // json::array makes this a list for certain; nlohmann::json reads nested braces of string pairs
  // as an object.
  multi["spec"]["initContainers"] = json::array({{{"name", "setup"}}});
  multi["spec"]["ephemeralContainers"] = json::array({{{"name", "debug"}}});
  json annotated = Pod("annotated", {"app", "side"});
  annotated["metadata"]["annotations"] = {{"kubectl.kubernetes.io/default-container", "side"}};
  json stale = Pod("stale", {"app", "side"});
  stale["metadata"]["annotations"] = {{"kubectl.kubernetes.io/default-container", "gone"}};
  for (const auto& p : {multi, annotated, stale}) {
    const std::string path = std::string(kPods) + "/" + p["metadata"]["name"].get<std::string>();
    tf.Server().On("GET", path, Reply::JSON(p));
    tf.Server().On("GET", path + "/log", Text("hello\n"));
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string call;
  };
  // With no name given, the first regular container is used, and the notice lists regular, then
  // ephemeral, then init containers. Naming one, with -c or as second argument, silences the
  // notice, and so does a valid annotation. A stale annotation costs an extra line before the
  // usual choice.
  const std::vector<Case> cases = {
      {{"multi"},
       "Defaulted container \"app\" out of: app, sidecar, debug (ephem), setup (init)\n",
       "multi/log?container=app"},
      {{"multi", "-c", "setup"}, "", "multi/log?container=setup"},
      {{"multi", "sidecar"}, "", "multi/log?container=sidecar"},
      {{"annotated"}, "", "annotated/log?container=side"},
      {{"stale"},
       "Default container name \"gone\" not found in pod stale\nDefaulted container \"app\" out "
       "of: app, side\n",
       "stale/log?container=app"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(LogCalls().back(), "GET /api/v1/namespaces/demo/pods/" + c.call);
  }
}

TEST_F(LogsTest, SelectorReadsTheLastTenLinesOfEachPodUnlessTailIsGiven) {
  // The reply holds both pods whatever the query says, so the selector itself is checked through
  // the recorded call further down.
  tf.Server().On("GET", kPods,
                 Reply::JSON(PodList(
                     {Pod("a", {"main"}, {{"app", "x"}}), Pod("b", {"main"}, {{"app", "x"}})})));
  for (const char* name : {"a", "b"}) {
    tf.Server().On("GET", std::string(kPods) + "/" + name,
                   Reply::JSON(Pod(name, {"main"}, {{"app", "x"}})));
  }
  tf.Server().On("GET", std::string(kPods) + "/a/log", Text("from a\n"));
  tf.Server().On("GET", std::string(kPods) + "/b/log", Text("from b\n"));

  // Without -f the logs are read one after the other, which is why the exact output and the order
  // of the calls can be compared.
  auto r = Run({"-l", "app=x"});
  EXPECT_EQ(r.out, "from a\nfrom b\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(tf.Server().Calls(),
              Contains("GET /api/v1/namespaces/demo/pods?labelSelector=app=x"));
  EXPECT_THAT(LogCalls(),
              ElementsAre("GET /api/v1/namespaces/demo/pods/a/log?container=main&tailLines=10",
                          "GET /api/v1/namespaces/demo/pods/b/log?container=main&tailLines=10"));

  // -1 is also the default, but given explicitly it lifts the limit of ten: the last read, that of
  // pod b, has no tailLines.
  r = Run({"-l", "app=x", "--tail=-1"});
  EXPECT_EQ(LogCalls().back(), "GET /api/v1/namespaces/demo/pods/b/log?container=main");
}

// A selector without matches ends with a notice and code 0, while a missing pod given by name is
// an error in ArgumentAndFlagErrors.
TEST_F(LogsTest, SelectorMatchingNothingIsNotAnError) {
  auto r = Run({"-l", "app=none"});
  EXPECT_EQ(r.err, "No resources found in demo namespace.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
}

// Pod a refuses its log while pod b answers, and the same pair is read with and without
// --ignore-errors, one after the other and in parallel.
TEST_F(LogsTest, StreamErrorsStopOrAreReportedWithIgnoreErrors) {
  tf.Server().On("GET", kPods,
                 Reply::JSON(PodList(
                     {Pod("a", {"main"}, {{"app", "x"}}), Pod("b", {"main"}, {{"app", "x"}})})));
  for (const char* name : {"a", "b"}) {
    tf.Server().On("GET", std::string(kPods) + "/" + name,
                   Reply::JSON(Pod(name, {"main"}, {{"app", "x"}})));
  }
  tf.Server().On("GET", std::string(kPods) + "/a/log",
                 Reply::Status(400, "BadRequest",
                               "container \"main\" in pod \"a\" is waiting to start: "
                               "ContainerCreating"));
  tf.Server().On("GET", std::string(kPods) + "/b/log", Text("from b\n"));

  // Pod a comes first and its error ends the run, so the line of pod b must not show up.
  auto r = Run({"-l", "app=x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error from server (BadRequest): container \"main\" in pod \"a\" is waiting to start: "
            "ContainerCreating\n");
  EXPECT_EQ(r.code, 1);

  // The empty string stands for a run without -f, so the loop goes through the sequential reader
  // first and the parallel one second.
  for (const std::string follow : {"", "-f"}) {
    std::vector<std::string> args = {"-l", "app=x", "--ignore-errors"};
    if (!follow.empty()) args.push_back(follow);
    r = Run(args);
    EXPECT_EQ(r.code, 0) << follow;
    // The message is looked for in the output, not the error stream. Substrings are used because
    // parallel readers may finish in either order.
    EXPECT_THAT(r.out, HasSubstr("error: container \"main\" in pod \"a\" is waiting to start: "
                                 "ContainerCreating\n"));
    EXPECT_THAT(r.out, HasSubstr("from b\n"));
  }

  // The output is left unchecked: the reader of pod b may or may not have written its line before
  // the error of pod a ended the run.
  r = Run({"-l", "app=x", "-f"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("is waiting to start: ContainerCreating"));
}

// Checks the limit from both sides: six streams against the default of 5, then against a limit of
// exactly 6.
TEST_F(LogsTest, FollowsSeveralStreamsInParallelUpToTheLimit) {
  std::vector<json> pods;
  for (int i = 0; i < 6; ++i) {
    // Each pod gets a letter of its own for its log, from a for p0 to f for p5, so a line that
    // mixes two pods can be recognised.
    std::string name = "p" + std::to_string(i);
    pods.push_back(Pod(name, {"main"}, {{"app", "x"}}));
    tf.Server().On("GET", std::string(kPods) + "/" + name, Reply::JSON(pods.back()));
    // Lines long enough that an interleaved write would show.
    tf.Server().On("GET", std::string(kPods) + "/" + name + "/log",
                   Text(std::string(3000, 'a' + i) + "\n" + std::string(5000, 'a' + i) + "\n"));
  }
  tf.Server().On("GET", kPods, Reply::JSON(PodList(pods)));

  auto r = Run({"-l", "app=x", "-f"});
  EXPECT_EQ(r.err,
            "error: you are attempting to follow 6 log streams, but maximum allowed concurrency "
            "is 5, use --max-log-requests to increase the limit\n");
  EXPECT_EQ(r.code, 1);
  // The limit is tested before the readers start, so a refused run leaves no log half printed.
  EXPECT_THAT(LogCalls(), ElementsAre());

  // Six streams at a limit of six are allowed, as only a larger number is refused.
  r = Run({"-l", "app=x", "-f", "--max-log-requests=6"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LogCalls().size(), 6u);
  // Every line arrives whole: 12 lines, each of one letter.
  std::vector<std::string> lines;
  // Points into r.out, so r must not be assigned again while the loop runs; the lines themselves
  // are copied.
  std::string_view rest = r.out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // Has to be an assertion that stops the test: with npos, nl + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    ASSERT_NE(nl, std::string_view::npos);
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  ASSERT_EQ(lines.size(), 12u);
  for (const auto& line : lines) {
    // The search finds nothing only when the whole line repeats its first letter.
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    // The length catches what the letter test cannot: two lines of one pod run together would give
    // 8000 characters.
    EXPECT_TRUE(line.size() == 3000 || line.size() == 5000);
  }
}

TEST_F(LogsTest, FollowAsksForWhatIsNewUntilTheContainerEnds) {
  // The container prints its third line after the first call and then ends.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"2024-01-02T12:00:00.100000000Z", "one\n"},
      {"2024-01-02T12:00:00.200000000Z", "two\n"},
      {"2024-01-02T12:00:01.500000000Z", "three\n"}};
  // The handlers refer to log_calls and running, which live for one pass, so they are registered
  // anew in each pass.
  for (const bool stamps : {false, true}) {
    int log_calls = 0;
    bool running = true;
    tf.Server().Handle("GET", std::string(kPods) + "/web", [&](const kube::rest::HTTPRequest&) {
      json pod = Pod("web");
      // The pod reports a running container until the second log read, and from then on one that
      // ended with exit code 0.
      json state =
          running ? json{{"running", json::object()}} : json{{"terminated", {{"exitCode", 0}}}};
      pod["status"]["containerStatuses"] = {
          {{"name", "main"}, {"containerID", "c://1"}, {"state", state}}};
      return Reply::JSON(pod);
    });
    tf.Server().Handle("GET", std::string(kPods) + "/web/log",
                       [&](const kube::rest::HTTPRequest& request) {
                         std::string since;
                         // The first 19 characters end at the whole second, as in
                         // 2024-01-02T12:00:01. Times cut this way have a fixed width and can be
                         // compared as text. Without sinceTime the string stays empty and sorts
                         // before all of them.
                         for (const auto& [k, v] : request.url.query)
                           if (k == "sinceTime") since = v.substr(0, 19);
                         std::string body;
                         // The first read offers 3 - 1 = 2 lines; later reads offer all three.
                         for (size_t i = 0; i < lines.size() - (log_calls == 0 ? 1 : 0); ++i) {
                           // Whole seconds are compared and the start is included: a since of
                           // 12:00:00 returns both "one" and "two" again, even if they were sent
                           // before.
                           if (lines[i].first.substr(0, 19) >= since)
                             body += lines[i].first + " " + lines[i].second;
                         }
                         // Turned off during the second read, so a pod lookup after that read sees
                         // the container terminated.
                         if (++log_calls == 2) running = false;
                         return Text(body);
                       });
    std::vector<std::string> args = {"web", "-f"};
    if (stamps) args.push_back("--timestamps");
    auto r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string expected;
    // Each line is expected exactly once, however often the server repeats it, and with its time
    // only when --timestamps is given.
    for (const auto& [at, text] : lines) expected += (stamps ? at + " " : "") + text;
    EXPECT_EQ(r.out, expected);
    const std::string log =
        "GET /api/v1/namespaces/demo/pods/web/log?container=main&limitBytes=4194304";
    // The query asks for timestamps in both passes, also without the flag; in that pass they must
    // be gone from the printed text, as the expected output shows.
    EXPECT_THAT(LogCalls(), Contains(log + "&sinceTime=2024-01-02T12:00:01Z&timestamps=true"));
  }
}

// A deployment is turned into a pod through its selector, and among three candidates the ready one
// is used although it stands last in the list.
TEST_F(LogsTest, WorkloadUsesItsBestPodForLogs) {
  json deploy = {
      {"apiVersion", "apps/v1"},
      {"kind", "Deployment"},
      {"metadata", {{"name", "web"}, {"namespace", "demo"}}},
      {"spec",
       {{"selector",
         {{"matchLabels", {{"app", "web"}}},
          {"matchExpressions",
           json::array({{{"key", "tier"}, {"operator", "In"}, {"values", {"b", "a"}}}})}}}}}};
  tf.Server().On("GET", "/apis/apps/v1/namespaces/demo/deployments/web", Reply::JSON(deploy));
  json pending = Pod("web-pending", {"nginx"});
  pending["status"]["phase"] = "Pending";
  // Differs from the ready pod only in its name and the missing condition, so the phase alone
  // cannot decide between the two.
  json unready = Pod("web-unready", {"nginx"});
  json ready = Pod("web-ready", {"nginx"});
  ready["status"]["conditions"] = json::array({{{"type", "Ready"}, {"status", "True"}}});
  tf.Server().On("GET", kPods, Reply::JSON(PodList({pending, unready, ready})));
  tf.Server().On("GET", std::string(kPods) + "/web-ready/log", Text("hello\n"));

  auto r = Run({"deploy/web"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Found 3 pods, using pod/web-ready\n");
  // Labels and expressions are joined by a comma, and the values given as b, a come out sorted as
  // (a,b).
  EXPECT_THAT(tf.Server().Calls(),
              Contains("GET /api/v1/namespaces/demo/pods?labelSelector=app=web,tier in (a,b)"));
  EXPECT_EQ(LogCalls().back(), "GET /api/v1/namespaces/demo/pods/web-ready/log?container=nginx");
}

// Both objects exist, so the failure comes from the step that looks for their pods: the service
// has no selector, and a config map is a kind for which none is implemented.
TEST_F(LogsTest, ObjectsWithoutAPodSelector) {
  tf.Server().On("GET", "/api/v1/namespaces/demo/services/ext",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "Service"},
                              {"metadata", {{"name", "ext"}, {"namespace", "demo"}}},
                              {"spec", {{"type", "ExternalName"}}}}));
  tf.Server().On("GET", "/api/v1/namespaces/demo/configmaps/cfg",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "ConfigMap"},
                              {"metadata", {{"name", "cfg"}, {"namespace", "demo"}}}}));
  auto r = Run({"svc/ext"});
  EXPECT_EQ(r.err,
            "error: cannot get the logs from *v1.Service: invalid service 'ext': Service is "
            "defined without a selector\n");
  r = Run({"configmap/cfg"});
  EXPECT_EQ(r.err,
            "error: cannot get the logs from *v1.ConfigMap: selector for *v1.ConfigMap not "
            "implemented\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(LogsTest, WaitsForAPodOfAWorkloadWithoutOne) {
  json job = {{"apiVersion", "batch/v1"},
              {"kind", "Job"},
              {"metadata", {{"name", "pi"}, {"namespace", "demo"}}},
              {"spec", {{"selector", {{"matchLabels", {{"job-name", "pi"}}}}}}}};
  tf.Server().On("GET", "/apis/batch/v1/namespaces/demo/jobs/pi", Reply::JSON(job));

  // The watches end without a pod: the command gives up once the time-out has passed on its
  // clock, each watch asking the server to end at the deadline.
  std::vector<std::string> timeouts;
  // List and watch share one path and are told apart by the watch parameter. The watch gets an
  // empty body and so ends without an event, while the list stays empty.
  tf.Server().Handle("GET", kPods, [&](const kube::rest::HTTPRequest& req) {
    bool watch = false;
    for (const auto& [k, v] : req.url.query) {
      if (k == "timeoutSeconds") timeouts.push_back(v);
      watch = watch || k == "watch";
    }
    return watch ? Text("") : Reply::JSON(PodList({}));
  });
  // Measured on the factory's clock, the one the command waits on, so that the elapsed time can be
  // compared exactly.
  auto start = tf.Clock().Now();
  auto r = Run({"job/pi", "--pod-running-timeout=3s"});
  EXPECT_EQ(r.err, "error: timed out waiting for the condition\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(tf.Clock().Now() - start, std::chrono::seconds(3));
  // Each new watch asks only for the time that is left: 3 seconds at first, then 2, then 1, after
  // which the command gives up.
  EXPECT_THAT(timeouts, ElementsAre("3", "2", "1"));
}

TEST_F(LogsTest, UsesThePodAWatchReports) {
  json job = {{"apiVersion", "batch/v1"},
              {"kind", "Job"},
              {"metadata", {{"name", "pi"}, {"namespace", "demo"}}},
              {"spec", {{"selector", {{"matchLabels", {{"job-name", "pi"}}}}}}}};
  tf.Server().On("GET", "/apis/batch/v1/namespaces/demo/jobs/pi", Reply::JSON(job));
  // The path is registered twice in this test: the list request takes this empty reply, and the
  // watch takes the one registered after it.
  tf.Server().On("GET", kPods, Reply::JSON(PodList({})));
  // Carries a resource version but no pod name, so the command has to pass over it and wait for
  // the next event.
  json bookmark = {{"type", "BOOKMARK"},
                   {"object", {{"kind", "Pod"}, {"metadata", {{"resourceVersion", "12"}}}}}};
  json added = {{"type", "ADDED"}, {"object", Pod("pi-x1")}};
  // A watch stream holds one JSON document per line, which is why each one is followed by a line
  // feed.
  tf.Server().On("GET", kPods, Text(bookmark.dump() + "\n" + added.dump() + "\n"));
  tf.Server().On("GET", std::string(kPods) + "/pi-x1/log", Text("3.14\n"));

  auto r = Run({"job/pi"});
  EXPECT_EQ(r.out, "3.14\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // The watch starts at version 10, taken from the empty list, so a pod created between the two
  // requests is not missed. Its 20 seconds are the default of GetPodTimeout.
  EXPECT_THAT(tf.Server().Calls(),
              Contains("GET /api/v1/namespaces/demo/pods?labelSelector=job-name=pi&"
                       "resourceVersion=10&timeoutSeconds=20&watch=true"));
}

}  // namespace
}  // namespace tavor::cmd::logs
