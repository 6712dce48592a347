/*
 * Runs the `describe` command end to end against a fake API server and checks its exit code,
 * output and error text. A test registers replies on the server, runs the command through the
 * fixture, and then reads the result and, where the requests matter, the log of calls. Expected
 * output for several objects is built from runs that describe one pod each, so these tests pin how
 * descriptions are joined and not the whole layout of one. Server, call log and clock belong to
 * the fixture: they carry over between runs inside a test, but not from one test to the next.
 */
#include "internal/cmd/describe/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::describe {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Descriptions print times in local time; pin it so the texts do not depend on the machine.
class UTC : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ; a zone it had already loaded could otherwise stay
    // in use.
    tzset();
  }
};
// The initializer registers the environment during static initialization, before the tests are
// run. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kUTC = ::testing::AddGlobalTestEnvironment(new UTC);

// The uid follows from the name and the creation time is fixed, so two calls with the same
// arguments give equal objects. ServePods relies on this: the list and the lookup by name serve
// separately built copies.
json Pod(const std::string& name, const std::string& ns = "default") {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", name},
            {"namespace", ns},
            {"uid", "uid-" + name},
            {"creationTimestamp", "2024-01-02T03:00:00Z"}}},
          {"spec", {{"containers", {{{"name", "app"}, {"image", "nginx"}}}}}},
          {"status", {{"phase", "Running"}}}};
}

json PodList(std::vector<json> items) {
  return {{"apiVersion", "v1"},
          {"kind", "PodList"},
          {"metadata", {{"resourceVersion", "10"}}},
          {"items", std::move(items)}};
}

// `involvedObject` ties the event to its pod, and `lastTimestamp` is the moment that
// AgesCountOnTheFactoryClock measures ages from.
json Event(const std::string& pod, const std::string& message) {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", pod + ".1"}, {"namespace", "default"}}},
          {"involvedObject", {{"kind", "Pod"}, {"name", pod}, {"namespace", "default"}}},
          {"type", "Normal"},
          {"reason", "Pulled"},
          {"message", message},
          {"source", {{"component", "kubelet"}}},
          {"count", 1},
          {"firstTimestamp", "2024-01-02T03:03:00Z"},
          {"lastTimestamp", "2024-01-02T03:03:00Z"}};
}

class DescribeTest : public ::testing::Test {
 protected:
  void SetUp() override { tf.root_name = "tavorctl"; }

  // Builds a new command for each run, so a flag given once, such as `--show-events=false`, is not
  // still set in the next run.
  RunResult Describe(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdDescribe("tavorctl", tf.Factory(), tf.Streams()), args);
  }

  // Serves `pods` in the default namespace, each by name and all as the list.
  void ServePods(const std::vector<std::string>& names) {
    std::vector<json> items;
    for (const auto& name : names) {
      items.push_back(Pod(name));
      // The list alone is not enough: after listing, the command reads each pod again by name to
      // describe it, as TheSameDescribeFailureIsReportedOnce shows.
      tf.Server().On("GET", "/api/v1/namespaces/default/pods/" + name, Reply::JSON(Pod(name)));
    }
    tf.Server().On("GET", "/api/v1/namespaces/default/pods", Reply::JSON(PodList(items)));
  }

  // The description of one pod on its own, the unit the other runs are made of.
  std::string Alone(const std::string& name) {
    auto r = Describe({"pod", name});
    // EXPECT and not ASSERT, because the fatal macros work only in functions that return void. A
    // failed run still returns its text.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Name:         " + name + "\n"));
    return r.out;
  }

  // Filters the call log of the whole test in order, so the count grows from run to run; `front()`
  // is the first search and `back()` the latest.
  std::vector<std::string> EventQueries() {
    std::vector<std::string> found;
    for (const auto& call : tf.Server().Calls()) {
      if (call.find("/events") != std::string::npos) found.push_back(call);
    }
    return found;
  }

  TestFactory tf;
};

TEST_F(DescribeTest, WithoutArgumentsAsksForATypeAndPointsAtApiResources) {
  auto r = Describe({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: You must specify the type of resource to describe. Use \"tavorctl "
            "api-resources\" for a complete list of supported resources.\n");
  // The missing type is rejected before a single request is sent.
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());
}

TEST_F(DescribeTest, SeveralObjectsAreSeparatedByABlankLine) {
  ServePods({"a", "b", "c"});
  const std::string a = Alone("a"), b = Alone("b"), c = Alone("c");
  // The separators checked below build on this: each text brings one line feed of its own, so two
  // more leave two empty lines between objects.
  ASSERT_TRUE(a.ends_with("\n") && !a.ends_with("\n\n"));

  // Listed by type, and named one by one: the same three texts, two line feeds between them.
  for (const auto& args : std::vector<std::vector<std::string>>{{"pods"}, {"pod", "a", "b", "c"}}) {
    auto r = Describe(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a + "\n\n" + b + "\n\n" + c) << ::testing::PrintToString(args);
  }
}

TEST_F(DescribeTest, AgesCountOnTheFactoryClock) {
  ServePods({"a"});
  tf.Server().On("GET", "/api/v1/namespaces/default/events",
                 Reply::JSON({{"kind", "EventList"}, {"items", {Event("a", "pulled")}}}));
  // The event was last seen 65 seconds before the test clock's now.
  EXPECT_THAT(Describe({"pod", "a"}).out, HasSubstr("  Normal  Pulled  65s   kubelet  pulled\n"));
  // The age grows from 65 seconds to 2 h 1 min 5 s, which is 7265 seconds and prints as 121 whole
  // minutes.
  tf.Clock().Step(std::chrono::hours(2));
  EXPECT_THAT(Describe({"pod", "a"}).out, HasSubstr("  Normal  Pulled  121m  kubelet  pulled\n"));
}

TEST_F(DescribeTest, AMissingNameFallsBackToEveryObjectWithThatPrefix) {
  // No pod is named exactly "web", so the exact lookup has to fail first. "api" stands between the
  // two matches in the list to show that it is filtered out.
  ServePods({"web-1", "api", "web-2"});
  const std::string web1 = Alone("web-1"), web2 = Alone("web-2");

  auto r = Describe({"pods", "web"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each match is followed by one line feed, not separated by two.
  EXPECT_EQ(r.out, web1 + "\n" + web2 + "\n");
}

TEST_F(DescribeTest, ANameThatMatchesNeitherWayReportsTheExactLookup) {
  // "web-1" does not begin with "nosuch", so the prefix search comes up empty too and the error of
  // the first lookup is what remains.
  ServePods({"web-1"});
  auto r = Describe({"pods", "nosuch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"nosuch\" not found\n");
}

TEST_F(DescribeTest, NothingFoundIsReportedOnStandardErrorAndSucceeds) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message names the namespace that was searched, except with -A; the last case shows that -A
  // wins when -n is given as well.
  const std::vector<Case> cases = {
      {{"pods"}, "No resources found in default namespace.\n"},
      {{"pods", "-n", "empty"}, "No resources found in empty namespace.\n"},
      {{"pods", "-n", "empty", "-l", "app=web"}, "No resources found in empty namespace.\n"},
      {{"pods", "-A"}, "No resources found\n"},
      {{"pods", "-n", "empty", "-A"}, "No resources found\n"},
  };
  for (const auto& c : cases) {
    auto r = Describe(c.args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // -A lists across namespaces, -l travels as the label selector.
  EXPECT_THAT(tf.Server().Calls(), Contains("GET /api/v1/pods?limit=500"));
  EXPECT_THAT(tf.Server().Calls(),
              Contains("GET /api/v1/namespaces/empty/pods?labelSelector=app=web&limit=500"));
}

TEST_F(DescribeTest, ShowEventsFalseLeavesTheEventsOut) {
  ServePods({"a"});
  tf.Server().On("GET", "/api/v1/namespaces/default/events",
                 Reply::JSON({{"kind", "EventList"}, {"items", {Event("a", "pulled nginx")}}}));

  auto with = Describe({"pod", "a"});
  EXPECT_THAT(with.out, HasSubstr("\nEvents:\n"));
  EXPECT_THAT(with.out, HasSubstr("pulled nginx"));
  // Fatal on purpose: `front()` below would be undefined on an empty vector.
  ASSERT_EQ(EventQueries().size(), 1u);
  // The events are found by the pod's reference, in pages of the chunk size.
  EXPECT_THAT(EventQueries().front(), HasSubstr("fieldSelector=involvedObject.name=a,"));
  EXPECT_THAT(EventQueries().front(), HasSubstr("limit=500"));

  auto without = Describe({"pod", "a", "--show-events=false"});
  EXPECT_EQ(without.code, 0) << without.err;
  EXPECT_THAT(without.out, Not(HasSubstr("Events:")));
  EXPECT_THAT(without.out, Not(HasSubstr("pulled nginx")));
  EXPECT_EQ(EventQueries().size(), 1u);  // no second search

  // Only the request matters here, so the result is dropped.
  Describe({"pod", "a", "--chunk-size=7"});
  EXPECT_THAT(EventQueries().back(), HasSubstr("limit=7"));
}

TEST_F(DescribeTest, ErrorsAreCollectedAfterTheDescriptionsThatSucceeded) {
  ServePods({"a", "c"});
  // The lookup of b fails, but a and c are still described, in order.
  auto r = Describe({"pod", "a", "b", "c"});
  EXPECT_EQ(r.code, 1);
  // Separators go between the texts that were written, so the failed b leaves no extra gap between
  // a and c.
  EXPECT_EQ(r.out, Alone("a") + "\n\n" + Alone("c"));
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"b\" not found\n");
}

TEST_F(DescribeTest, TheSameDescribeFailureIsReportedOnce) {
  // The list succeeds with three pods, but reading b and c one by one fails. Their two errors have
  // the same text, with no pod name in it, and so collapse into one line.
  tf.Server().On("GET", "/api/v1/namespaces/default/pods",
                 Reply::JSON(PodList({Pod("a"), Pod("b"), Pod("c")})));
  tf.Server().On("GET", "/api/v1/namespaces/default/pods/a", Reply::JSON(Pod("a")));
  for (const char* name : {"b", "c"}) {
    tf.Server().On("GET", std::string("/api/v1/namespaces/default/pods/") + name,
                   Reply::Status(503, "ServiceUnavailable", "etcd is unavailable"));
  }
  auto r = Describe({"pods"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Alone("a"));
  EXPECT_EQ(r.err, "Error from server (ServiceUnavailable): etcd is unavailable\n");
}

TEST_F(DescribeTest, APrefixMatchThatFailsToDescribeKeepsWhatWasWritten) {
  tf.Server().On("GET", "/api/v1/namespaces/default/pods",
                 Reply::JSON(PodList({Pod("web-1"), Pod("web-2")})));
  tf.Server().On("GET", "/api/v1/namespaces/default/pods/web-1", Reply::JSON(Pod("web-1")));
  tf.Server().On("GET", "/api/v1/namespaces/default/pods/web-2",
                 Reply::Status(500, "InternalError", "boom"));
  auto r = Describe({"pods", "web"});
  EXPECT_EQ(r.code, 1);
  // The line feed after web-1 is the one each prefix match gets. The error shown is that of web-2,
  // not the NotFound of the exact lookup of "web" that led here.
  EXPECT_EQ(r.out, Alone("web-1") + "\n");
  EXPECT_EQ(r.err, "Error from server (InternalError): boom\n");
}

TEST_F(DescribeTest, ManifestsNameTheObjectsToDescribe) {
  ServePods({"a", "b"});
  const std::string file = ::testing::TempDir() + "describe_test_pods.yaml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command opens it. JSON is also valid YAML, which lets the dumped objects serve as
  // documents.
  std::ofstream(file) << Pod("a").dump() << "\n---\n" << Pod("b").dump() << "\n";
  auto r = Describe({"-f", file});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Alone("a") + "\n\n" + Alone("b"));

  // With -n the manifests' namespace must agree.
  r = Describe({"-f", file, "-n", "other"});
  EXPECT_EQ(r.code, 1);
  // Both pods say "default", and the mismatch stops the run before either is described.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("does not match the namespace \"other\""));
}

}  // namespace
}  // namespace tavor::cmd::describe
