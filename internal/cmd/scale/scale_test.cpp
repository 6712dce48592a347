/*
 * Runs the scale command against a fake API server and a fake clock, and checks the output, the
 * exact sequence of requests and the time slept. The fixture registers the deployment "web"; each
 * test adds the replies it needs before running a command line. Several replies registered for the
 * same method and path are served in order, and the last one keeps being served. Tests that need
 * an empty request log or an unused clock create a factory of their own.
 */
#include "internal/cmd/scale/scale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"
#include "kube/rest/headers.h"

namespace tavor::cmd::scale {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const std::string kDeploys = "/apis/apps/v1/namespaces/default/deployments";

json Deployment(const std::string& name, int replicas) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec", {{"replicas", replicas}}}};
}

// `desired` goes into spec and `observed` into status, so Scale(3, 2) is a change that was
// accepted but not yet reached. The name is fixed to web, even where the reply stands in for
// another deployment.
json Scale(int desired, int observed) {
  return {{"apiVersion", "autoscaling/v1"},
          {"kind", "Scale"},
          {"metadata", {{"name", "web"}, {"namespace", "default"}, {"resourceVersion", "5"}}},
          {"spec", {{"replicas", desired}}},
          {"status", {{"replicas", observed}, {"selector", "app=web"}}}};
}

class ScaleTest : public ::testing::Test {
 protected:
  // Each test starts with web readable at 2 replicas, the count that the dry run is later expected
  // to print.
  void SetUp() override {
    tf.Server().On("GET", kDeploys + "/web", Reply::JSON(Deployment("web", 2)));
  }
  RunResult Run(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdScale(tf.Factory(), tf.Streams()), args);
  }
  // Later requests overwrite earlier ones, so the last body for the method is returned, or a null
  // value if the method was never sent.
  json LastBody(const std::string& method) {
    json body;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == method) body = json::parse(r.body);
    }
    return body;
  }

  TestFactory tf;
};

TEST_F(ScaleTest, WithoutPreconditionOneMergePatchOnTheScaleSubresource) {
  tf.Server().On("PATCH", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  auto r = Run({"deploy", "web", "--replicas=3"});
  EXPECT_EQ(r.out, "deployment.apps/web scaled\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // Without a precondition the scale subresource is not read first; the only GET is the one that
  // finds the object to print.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("GET " + kDeploys + "/web", "PATCH " + kDeploys + "/web/scale"));
  // The patch holds nothing but the new count, so no other field of the object can be changed by
  // it.
  EXPECT_EQ(LastBody("PATCH"), (json{{"spec", {{"replicas", 3}}}}));
  for (const auto& req : tf.Server().Requests()) {
    if (req.method == "PATCH") {
      EXPECT_EQ(kube::rest::HeaderGet(req.header, "Content-Type"), "application/merge-patch+json");
    }
  }
}

TEST_F(ScaleTest, PreconditionReadsChecksAndUpdatesRetryingConflicts) {
  tf.Server().On("GET", kDeploys + "/web/scale", Reply::JSON(Scale(2, 2)));
  // The first PUT is refused with a conflict and the second is accepted. The retry has to read the
  // scale again before it writes, which gives the GET, PUT, GET, PUT sequence below.
  tf.Server()
      .On("PUT", kDeploys + "/web/scale",
          Reply::Status(409, "Conflict",
                        "Operation cannot be fulfilled on deployments.apps \"web\""))
      .On("PUT", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  auto r = Run({"deploy/web", "--current-replicas=2", "--replicas=3"});
  EXPECT_EQ(r.out, "deployment.apps/web scaled\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("GET " + kDeploys + "/web", "GET " + kDeploys + "/web/scale",
                          "PUT " + kDeploys + "/web/scale", "GET " + kDeploys + "/web/scale",
                          "PUT " + kDeploys + "/web/scale"));
  EXPECT_EQ(LastBody("PUT")["spec"]["replicas"], 3);
  EXPECT_EQ(LastBody("PUT")["kind"], "Scale");
  // One conflict costs one retry interval of a second.
  EXPECT_EQ(tf.Clock().Slept(), 1s);

  // The scale still reads 2, so expecting 1 fails, and the object is not printed.
  auto wrong = Run({"deploy/web", "--current-replicas=1", "--replicas=3"});
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "error: Expected replicas to be 1, was 2\n");
  EXPECT_EQ(wrong.code, 1);
}

TEST_F(ScaleTest, OptionErrorsStopBeforeAnyRequest) {
  // The cases fail at different stages: the missing flag before the command's own code runs, the
  // two bad counts in Validate, and the output format in Complete.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"deploy", "web"}, "error: required flag(s) \"replicas\" not set\n"},
      {{"deploy", "web", "--replicas=-1"},
       "error: The --replicas=COUNT flag is required, and COUNT must be greater than or equal to "
       "0\n"},
      {{"deploy", "web", "--replicas=1", "--current-replicas=-2"},
       "error: The --current-replicas must specify an integer of -1 or greater\n"},
      {{"deploy", "web", "--replicas=1", "-o", "wide"},
       "error: unable to match a printer suitable for the output format \"wide\", allowed "
       "formats are: go-template,go-template-file,json,jsonpath,jsonpath-as-json,jsonpath-file,"
       "name,template,templatefile,yaml\n"},
  };
  for (const auto& [args, err] : cases) {
    // A new factory for each case keeps the request log free of calls made by other cases.
    TestFactory t;
    auto r = t.RunCmd(NewCmdScale(t.Factory(), t.Streams()), args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(t.Server().Calls(), IsEmpty());
  }
}

TEST_F(ScaleTest, ScalesEveryObjectAndReportsTheFailuresAfterwards) {
  tf.Server().On("GET", kDeploys + "/api", Reply::JSON(Deployment("api", 1)));
  tf.Server().On("PATCH", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  tf.Server().On("PATCH", kDeploys + "/api/scale", Reply::JSON(Scale(3, 2)));
  // No reply is registered for "gone", which the server answers with NotFound. It stands between
  // two good names to show that api is still scaled after the failure, while the exit status is 1.
  auto r = Run({"deploy/web", "deploy/gone", "deploy/api", "--replicas=3", "-o", "name"});
  EXPECT_EQ(r.out, "deployment.apps/web\ndeployment.apps/api\n");
  EXPECT_EQ(r.err, "Error from server (NotFound): deployments.apps \"gone\" not found\n");
  EXPECT_EQ(r.code, 1);

  // A kind without a scale subresource: the server's answer, and nothing printed.
  tf.Server().On("GET", "/api/v1/namespaces/default/pods/p",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "Pod"},
                              {"metadata", {{"name", "p"}, {"namespace", "default"}}}}));
  // The pod itself can be read, so the failure comes from the scale step, after the object was
  // found.
  tf.Server().On(
      "PATCH", "/api/v1/namespaces/default/pods/p/scale",
      Reply::Status(404, "NotFound", "the server could not find the requested resource"));
  auto pod = Run({"pod", "p", "--replicas=3"});
  EXPECT_EQ(pod.out, "");
  EXPECT_EQ(pod.err,
            "Error from server (NotFound): the server could not find the requested resource\n");
  EXPECT_EQ(pod.code, 1);

  // The selection matches nothing, so the visitor never runs and its counter stays at 0.
  auto none = Run({"deploy", "--all", "--replicas=3"});
  EXPECT_EQ(none.err, "error: no objects passed to scale\n");
  EXPECT_EQ(none.code, 1);
}

TEST_F(ScaleTest, DryRunsPrintTheObjectAsReadAndNeverWait) {
  auto client = Run({"deploy", "web", "--replicas=3", "--dry-run=client", "-o", "yaml"});
  // The printed object keeps the 2 replicas that were read, not the 3 asked for, and the single
  // GET below shows that a client dry run changes nothing on the server.
  EXPECT_EQ(client.out,
            "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n  namespace: "
            "default\nspec:\n  replicas: 2\n");
  EXPECT_THAT(tf.Server().Calls(), ElementsAre("GET " + kDeploys + "/web"));

  tf.Server().On("PATCH", kDeploys + "/web/scale", Reply::JSON(Scale(2, 2)));
  // The timeout is given on purpose: a server dry run sends the patch with dryRun=All but must
  // ignore the wait, so the clock stays at zero.
  auto server = Run({"deploy", "web", "--replicas=3", "--dry-run=server", "--timeout=30s"});
  EXPECT_EQ(server.out, "deployment.apps/web scaled\n");
  EXPECT_EQ(tf.Server().Calls().back(), "PATCH " + kDeploys + "/web/scale?dryRun=All");
  EXPECT_EQ(tf.Clock().Slept(), 0s);
}

TEST_F(ScaleTest, TimeoutWaitsUntilTheObservedReplicasMatch) {
  tf.Server().On("PATCH", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  // The first poll observes 2 replicas and the second 3, so the wait ends after one interval of a
  // second.
  tf.Server()
      .On("GET", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)))
      .On("GET", kDeploys + "/web/scale", Reply::JSON(Scale(3, 3)));
  auto r = Run({"deploy", "web", "--replicas=3", "--timeout=30s"});
  EXPECT_EQ(r.out, "deployment.apps/web scaled\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tf.Clock().Slept(), 1s);

  // A separate factory starts with an unused clock, so the 30 seconds checked below belong to this
  // run alone.
  TestFactory t;
  t.Server().On("GET", kDeploys + "/web", Reply::JSON(Deployment("web", 2)));
  t.Server().On("PATCH", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  // This one reply is repeated for every poll, so the observed count stays at 2 and the wait runs
  // to its limit.
  t.Server().On("GET", kDeploys + "/web/scale", Reply::JSON(Scale(3, 2)));
  auto late = t.RunCmd(NewCmdScale(t.Factory(), t.Streams()),
                       {"deploy", "web", "--replicas=3", "--timeout=30s"});
  // The patch was accepted, yet nothing is printed, because the timeout error returns before the
  // object reaches the printer.
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(late.err, "error: timed out waiting for \"web\" to be synced\n");
  EXPECT_EQ(late.code, 1);
  EXPECT_EQ(t.Clock().Slept(), 30s);
}

TEST_F(ScaleTest, CompletesDeploymentThenNames) {
  tf.Server().On("GET", kDeploys,
                 Reply::JSON({{"apiVersion", "apps/v1"},
                              {"kind", "DeploymentList"},
                              {"metadata", json::object()},
                              {"items", {Deployment("web", 1), Deployment("api", 1)}}}));
  // With no type typed yet, deployment is the only one offered, as that is the list NewCmdScale
  // passes to the completion function.
  auto types = tf.Complete(NewCmdScale(tf.Factory(), tf.Streams()), {""});
  EXPECT_EQ(types.out, "deployment\n:4\n");
  // Both deployments are listed by the server; the prefix "w" leaves out api.
  auto names = tf.Complete(NewCmdScale(tf.Factory(), tf.Streams()), {"deployment", "w"});
  EXPECT_EQ(names.out, "web\n:4\n");
}

}  // namespace
}  // namespace tavor::cmd::scale
