/*
 * Runs the `annotate` command against a fake API server and checks its output, its exit code and
 * the requests it sent. A test first registers the replies for one deployment, then runs the
 * command with a list of arguments, and finally reads the merge patches back from the server's
 * request log. That log grows over all runs within one test, so the order of runs and checks
 * matters. The option errors use a separate factory for each case.
 */
#include "internal/cmd/annotate/annotate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::annotate {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kDeploy = "/apis/apps/v1/namespaces/default/deployments/web";

// Builds the deployment "web" at resourceVersion "7". A null argument leaves the annotations key
// out altogether, which stands for an object that was never annotated.
json Deployment(json annotations) {
  json d = {{"apiVersion", "apps/v1"},
            {"kind", "Deployment"},
            {"metadata", {{"name", "web"}, {"namespace", "default"}, {"resourceVersion", "7"}}}};
  if (!annotations.is_null()) d["metadata"]["annotations"] = std::move(annotations);
  return d;
}

class AnnotateTest : public ::testing::Test {
 protected:
  // Each call builds a new command, so flag values do not carry over from one run to the next; the
  // server behind tf stays the same.
  RunResult Annotate(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdAnnotate("tavorctl", tf.Factory(), tf.Streams()), args);
  }
  // Serves the deployment web with `annotations`; patches are answered with `patched`.
  void Serve(json annotations, json patched) {
    tf.Server().On("GET", kDeploy, Reply::JSON(Deployment(std::move(annotations))));
    tf.Server().On("PATCH", kDeploy, Reply::JSON(std::move(patched)));
  }
  // Picks the bodies of the PATCH requests out of the log, oldest first. An empty result therefore
  // means that no run so far has changed anything on the server.
  std::vector<json> Patches() {
    std::vector<json> bodies;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "PATCH") bodies.push_back(json::parse(r.body));
    }
    return bodies;
  }

  TestFactory tf;
};

TEST_F(AnnotateTest, ValuesTakeEverythingAfterTheFirstEqualsSign) {
  // The reply to the patch differs from the served object in its resourceVersion, "8" instead of
  // "7", so the YAML check below can tell which of the two was printed.
  json after = Deployment({{"note", "a=b c"}});
  after["metadata"]["resourceVersion"] = "8";
  Serve(nullptr, after);
  // The same key is given twice and the last value wins. The second argument is split at its first
  // "=" only, so the key is "note" and the value "a=b c".
  auto r = Annotate({"deploy", "web", "note=x", "note=a=b c"});
  EXPECT_EQ(r.out, "deployment.apps/web annotated\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(Patches(), ElementsAre(json{{"metadata", {{"annotations", {{"note", "a=b c"}}}}}}));

  // YAML shows the object the server returned.
  Serve(nullptr, after);
  auto yaml = Annotate({"deploy", "web", "note=a=b c", "-o", "yaml"});
  EXPECT_THAT(yaml.out, ::testing::HasSubstr("resourceVersion: \"8\""));
}

TEST_F(AnnotateTest, AnyPresentKeyIsAConflictExceptTheChangeCause) {
  // The replies to the patches carry no annotations; this test looks only at the messages and at
  // what was sent.
  Serve({{"note", "same"}, {"kubernetes.io/change-cause", "old"}}, Deployment(nullptr));
  // Giving the value that is already there still counts as a conflict: the key alone decides, not
  // a comparison of values.
  auto equal = Annotate({"deploy", "web", "note=same"});
  EXPECT_EQ(equal.err,
            "error: --overwrite is false but found the following declared annotation(s): 'note' "
            "already has a value (same)\n");
  EXPECT_EQ(equal.code, 1);
  EXPECT_THAT(Patches(), IsEmpty());

  // This key is present with the value "old", yet it may be replaced without --overwrite.
  auto cause = Annotate({"deploy", "web", "kubernetes.io/change-cause=new"});
  EXPECT_EQ(cause.out, "deployment.apps/web annotated\n");
  auto overwrite = Annotate({"deploy", "web", "note=other", "--overwrite", "gone-"});
  EXPECT_EQ(overwrite.out, "deployment.apps/web annotated\n");
  // Removing "gone", which the object does not have, adds nothing to the patch, so only "note"
  // appears in it. The extra parentheses keep the preprocessor from splitting the braced value at
  // its commas.
  EXPECT_EQ(Patches().back(), (json{{"metadata", {{"annotations", {{"note", "other"}}}}}}));
}

TEST_F(AnnotateTest, OptionErrorsStopBeforeAnyRequest) {
  // Pairs the arguments with the exact error text. In the case that both sets and removes keys,
  // the message names them as "b, a", following the order of the removals rather than that of the
  // assignments.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // The printer is made first, before the arguments are looked at.
      {{"-o", "wide"},
       "error: unable to match a printer suitable for the output format \"wide\", allowed "
       "formats are: go-template,go-template-file,json,jsonpath,jsonpath-as-json,jsonpath-file,"
       "name,template,templatefile,yaml\n"},
      {{"deploy", "a=b", "web"},
       "error: all resources must be specified before annotation changes: web\n"},
      {{"deploy", "web", "a=1", "b=2", "b-", "a-"},
       "error: can not both modify and remove the following annotation(s) in the same command: "
       "b, a\n"},
      {{"deploy", "web"}, "error: at least one annotation update is required\n"},
      {{"deploy", "web", "a=b", "--local"},
       "error: can only use local files by -f rsrc.yaml or --filename=rsrc.json when "
       "--local=true is set\n"},
      {{"a=b", "--local"},
       "error: one or more files must be specified as -f rsrc.yaml or --filename=rsrc.json\n"},
      {{"deploy", "web", "--list", "-o", "name"},
       "error: --list and --output may not be specified together\n"},
  };
  for (const auto& [args, err] : cases) {
    // A factory of its own gives each case an empty request log, so the check for no calls
    // concerns this run alone.
    TestFactory t;
    auto r = t.RunCmd(NewCmdAnnotate("tavorctl", t.Factory(), t.Streams()), args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(t.Server().Calls(), IsEmpty());
  }
}

TEST_F(AnnotateTest, DryRunsSayAnnotatedWithTheirSuffix) {
  Serve(nullptr, Deployment({{"a", "b"}}));
  auto client = Annotate({"deploy", "web", "a=b", "--dry-run=client"});
  EXPECT_EQ(client.out, "deployment.apps/web annotated (dry run)\n");
  // Must come before the server dry run, which does send a patch and would leave the log no longer
  // empty.
  EXPECT_THAT(Patches(), IsEmpty());

  auto server = Annotate({"deploy", "web", "a=b", "--dry-run=server"});
  EXPECT_EQ(server.out, "deployment.apps/web annotated (server dry run)\n");
  EXPECT_EQ(tf.Server().Calls().back(), std::string("PATCH ") + kDeploy + "?dryRun=All");
}

TEST_F(AnnotateTest, ListsAndResourceVersion) {
  // The value "x=y" contains an equals sign itself, and the listing has to print it unchanged as
  // "b=x=y".
  Serve({{"a", "1"}, {"b", "x=y"}}, Deployment(nullptr));
  auto list = Annotate({"deploy/web", "--list"});
  EXPECT_EQ(list.out, "a=1\nb=x=y\n");
  EXPECT_THAT(Patches(), IsEmpty());

  // The given version equals the served "7" and travels inside the patch's metadata next to the
  // annotations. The match for exactly one patch also relies on the listing above having sent
  // none.
  auto rv = Annotate({"deploy/web", "c=3", "--resource-version=7"});
  EXPECT_EQ(rv.code, 0);
  EXPECT_THAT(
      Patches(),
      ElementsAre(json{{"metadata", {{"annotations", {{"c", "3"}}}, {"resourceVersion", "7"}}}}));
}

}  // namespace
}  // namespace tavor::cmd::annotate
