/*
 * Runs the delete command against a fake API server and compares its output, exit code and the
 * requests it sent. Replies are registered by method and path, then the command is built and run
 * with real arguments, so flag parsing, Complete, Validate and RunDelete are exercised together.
 * The server's request log grows across the runs of one factory. Tests that go through many cases
 * therefore create a new factory for each, while others count on the accumulated log.
 */
#include "internal/cmd/delete/delete.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::del {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

json Success() { return {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Success"}}; }

json Pod(const std::string& name, const std::string& ns) {
  return {{"apiVersion", "v1"}, {"kind", "Pod"}, {"metadata", {{"name", name}, {"namespace", ns}}}};
}

// tf and its server are shared by all Delete calls within one test, while gtest builds a new
// fixture for each test.
class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override { tf.root_name = "tavorctl"; }

  // Builds a new command per call, so flags given in one call do not carry over to the next.
  RunResult Delete(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdDelete(tf.Factory(), tf.Streams()), args);
  }

  // The DeleteOptions body of the last DELETE.
  json LastDeleteBody() {
    // Later requests overwrite earlier ones, and the result is a null JSON value when no DELETE
    // was sent.
    json body;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "DELETE") body = json::parse(r.body);
    }
    return body;
  }

  TestFactory tf;
};

TEST_F(DeleteTest, DeletesByTypeAndNameWithBackgroundCascading) {
  tf.Server().On("DELETE", "/api/v1/namespaces/demo/pods/web", Reply::JSON(Success()));
  tf.Server().On("DELETE", "/apis/apps/v1/namespaces/demo/deployments/web", Reply::JSON(Success()));
  auto r = Delete({"pod/web", "deploy/web", "-n", "demo"});
  EXPECT_EQ(r.out, "pod \"web\" deleted\ndeployment.apps \"web\" deleted\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // The exact list also shows that objects given by type and name are deleted without being read
  // first.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("DELETE /api/v1/namespaces/demo/pods/web",
                          "DELETE /apis/apps/v1/namespaces/demo/deployments/web"));
  json body = LastDeleteBody();
  EXPECT_EQ(body["propagationPolicy"], "Background");
  // Without grace flags the period stays negative, and DeleteResult leaves the field out.
  EXPECT_FALSE(body.contains("gracePeriodSeconds"));
}

TEST_F(DeleteTest, GracePeriodFlagsDecideTheWordAndTheRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string out;
    std::string err;
    std::optional<int> grace;
  };
  // The expected grace follows the steps in Complete: --force turns the negative default into 0,
  // --now gives 1, and -o name alone leaves it unset. The word "force" appears for 0 and not for
  // 1, and -o name hides it altogether.
  const std::vector<Case> cases = {
      {{"--force"},
       "pod \"web\" force deleted\n",
       "Warning: Immediate deletion does not wait for confirmation that the running resource "
       "has been terminated. The resource may continue to run on the cluster indefinitely.\n",
       0},
      {{"--now"}, "pod \"web\" deleted\n", "", 1},
      {{"-o", "name"}, "pod/web\n", "", std::nullopt},
      {{"--force", "-o", "name"}, "pod/web\n", "", 0},
  };
  for (const auto& c : cases) {
    // A separate server per case keeps the search for the DELETE body below from picking up a
    // request of an earlier case.
    TestFactory t;
    t.Server().On("DELETE", "/api/v1/namespaces/default/pods/web", Reply::JSON(Success()));
    std::vector<std::string> args = {"pod", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = t.RunCmd(NewCmdDelete(t.Factory(), t.Streams()), args);
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.err));
    EXPECT_EQ(r.code, 0);
    json body;
    for (const auto& req : t.Server().Requests()) {
      if (req.method == "DELETE") body = json::parse(req.body);
    }
    if (c.grace) {
      EXPECT_EQ(body["gracePeriodSeconds"], *c.grace);
    } else {
      EXPECT_FALSE(body.contains("gracePeriodSeconds"));
    }
  }
}

// The cases stop at different stages. --now with --force and -o yaml are refused by Validate, the
// first because Complete has already turned --now into a period of 1. The invalid dry-run value
// fails earlier, in Complete.
TEST_F(DeleteTest, OptionErrorsStopBeforeAnyDelete) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pod", "web", "--now", "--force"},
       "error: --force and --grace-period greater than 0 cannot be specified together\n"},
      {{"pod", "web", "-o", "yaml"},
       "error: unexpected -o output mode: yaml. We only support '-o name'\n"},
      // The builder refuses first, as kubectl's does.
      {{"pods", "--all", "--field-selector", "a=b"},
       "error: setting 'all' parameter but found a non empty selector. \n"},
      {{"pod", "web", "--dry-run=maybe"},
       "error: Invalid dry-run value (maybe). Must be \"none\", \"server\", or \"client\".\n"},
      {{"pods"}, "error: resource(s) were provided, but no name was specified\n"},
  };
  for (const auto& [args, err] : cases) {
    TestFactory t;
    auto r = t.RunCmd(NewCmdDelete(t.Factory(), t.Streams()), args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 1);
    // Stronger than "no DELETE": nothing at all reached the server, not even a listing.
    EXPECT_THAT(t.Server().Calls(), IsEmpty());
  }
}

TEST_F(DeleteTest, NotFoundFailsUnlessIgnoredAndOthersAreStillDeleted) {
  tf.Server().On("DELETE", "/api/v1/namespaces/default/pods/gone",
                 Reply::NotFound("pods", "", "gone"));
  tf.Server().On("DELETE", "/api/v1/namespaces/default/pods/web", Reply::JSON(Success()));
  // The missing pod comes first on purpose, since the deletion of "web" then proves that the visit
  // goes on after a failure. The command still exits with 1.
  auto r = Delete({"pods", "gone", "web"});
  EXPECT_EQ(r.out, "pod \"web\" deleted\n");
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"gone\" not found\n");
  EXPECT_EQ(r.code, 1);

  // Both replies are still registered, so the flag is the one difference from the run above. The
  // filtered error leaves standard error empty and the exit code 0.
  auto ignored = Delete({"pods", "gone", "web", "--ignore-not-found"});
  EXPECT_EQ(ignored.out, "pod \"web\" deleted\n");
  EXPECT_EQ(ignored.err, "");
  EXPECT_EQ(ignored.code, 0);
}

TEST_F(DeleteTest, SelectorsListThenDeleteAndSayWhenNothingMatched) {
  auto none = Delete({"pods", "-l", "app=none"});
  EXPECT_EQ(none.out, "No resources found\n");
  EXPECT_EQ(none.code, 0);

  // The two pods live in different namespaces, so the DELETE paths below show that each request
  // uses the object's own namespace and not the default one.
  tf.Server().On("GET", "/api/v1/pods",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "PodList"},
                              {"metadata", json::object()},
                              {"items", {Pod("a", "one"), Pod("b", "two")}}}));
  tf.Server().On("DELETE", "/api/v1/namespaces/one/pods/a", Reply::JSON(Success()));
  tf.Server().On("DELETE", "/api/v1/namespaces/two/pods/b", Reply::JSON(Success()));
  auto all = Delete({"pods", "-l", "app=web", "-A"});
  EXPECT_EQ(all.out, "pod \"a\" deleted\npod \"b\" deleted\n");
  EXPECT_EQ(all.code, 0);
  // The log covers both runs: the first GET belongs to the selector that matched nothing, and the
  // -A run lists without a namespace in the path.
  EXPECT_THAT(
      tf.Server().Calls(),
      ElementsAre("GET /api/v1/namespaces/default/pods?labelSelector=app=none",
                  "GET /api/v1/pods?labelSelector=app=web", "DELETE /api/v1/namespaces/one/pods/a",
                  "DELETE /api/v1/namespaces/two/pods/b"));
}

TEST_F(DeleteTest, DryRuns) {
  // No DELETE reply is registered yet, and none is needed: the client strategy prints the line and
  // returns before the request.
  auto client = Delete({"pod", "web", "--dry-run=client"});
  EXPECT_EQ(client.out, "pod \"web\" deleted (dry run)\n");
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());

  tf.Server().On("DELETE", "/api/v1/namespaces/default/pods/web", Reply::JSON(Success()));
  auto server = Delete({"pod", "web", "--dry-run=server"});
  EXPECT_EQ(server.out, "pod \"web\" deleted (server dry run)\n");
  EXPECT_EQ(server.code, 0);
  // One entry in total, since the client dry run above added none to the same log.
  EXPECT_THAT(tf.Server().Calls(), ElementsAre("DELETE /api/v1/namespaces/default/pods/web"));
  // The boolean set in DeleteResult reaches the server as the list ["All"], the form the
  // Kubernetes API expects.
  EXPECT_EQ(LastDeleteBody()["dryRun"], json::array({"All"}));
}

TEST_F(DeleteTest, WarnsOnceAboutClusterScopedObjectsWhenTheNamespaceWasGiven) {
  tf.Server().On("DELETE", "/api/v1/namespaces/a", Reply::JSON(Success()));
  tf.Server().On("DELETE", "/api/v1/namespaces/b", Reply::JSON(Success()));
  // Two cluster-scoped objects and an explicit -n give a single warning, because WarnClusterScope
  // is cleared once it has been printed.
  auto r = Delete({"namespaces", "a", "b", "-n", "demo"});
  EXPECT_EQ(r.out, "namespace \"a\" deleted\nnamespace \"b\" deleted\n");
  EXPECT_EQ(r.err,
            "Warning: deleting cluster-scoped resources, not scoped to the provided namespace\n");

  // Without -n the namespace is not explicitly set, so the same kind of object is deleted without
  // a warning.
  auto quiet = Delete({"namespaces", "a"});
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace tavor::cmd::del
