/*
 * Runs the label command in process against a scripted API server and checks its messages, exit
 * status and the requests it sent. The usual path is a GET of the object followed by a merge patch
 * holding just the difference, so many tests read the PATCH bodies back from the request log.
 * Tests that loop over cases build a new factory per case, because the log grows with each run on
 * the same one.
 */
#include "internal/cmd/label/label.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kube/cmdtesting/test_factory.h"
#include "kube/rest/headers.h"

namespace tavor::cmd::label {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serves as the path for both the GET and the PATCH of the pod web, and as the expected text in
// the call log.
constexpr const char* kPod = "/api/v1/namespaces/default/pods/web";

json Pod(const std::string& name, json labels) {
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata", {{"name", name}, {"namespace", "default"}, {"resourceVersion", "7"}}}};
  // Null leaves the key out altogether, which is not the same as an empty map: the command answers
  // the two with different patches.
  if (!labels.is_null()) pod["metadata"]["labels"] = std::move(labels);
  return pod;
}

class LabelTest : public ::testing::Test {
 protected:
  // Each call builds a new command, so flags start from their defaults, while the server's replies
  // and log carry on from the call before.
  RunResult Label(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdLabel(tf.Factory(), tf.Streams()), args);
  }
  // Serves the pod web with `labels` and answers its patches with the patched pod.
  void ServeWeb(json labels) {
    tf.Server().On("GET", kPod, Reply::JSON(Pod("web", labels)));
    // The labels are captured by copy because the handler runs after ServeWeb has returned.
    tf.Server().Handle("PATCH", kPod, [labels](const kube::rest::HTTPRequest&) {
      return Reply::JSON(Pod("web", labels));
    });
  }
  // The bodies of every PATCH, parsed.
  std::vector<json> Patches() {
    // Bodies come in the order sent and include those of earlier runs in the same test. An empty
    // result means that no PATCH was sent at all.
    std::vector<json> bodies;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "PATCH") bodies.push_back(json::parse(r.body));
    }
    return bodies;
  }

  TestFactory tf;
};

TEST_F(LabelTest, SendsTheSmallestMergePatchAndSaysWhatChanged) {
  struct Case {
    json labels;  // on the pod before
    std::vector<std::string> args;
    std::string out;
    json patch;
  };
  // In a merge patch a null value removes a key, which is why "tier-" is expected as tier set to
  // null. Removing a label that is not there changes nothing, so it gives an empty patch when the
  // pod has a label map.
  const std::vector<Case> cases = {
      {{{"app", "web"}},
       {"tier=gold"},
       "pod/web labeled\n",
       {{"metadata", {{"labels", {{"tier", "gold"}}}}}}},
      // The same value is no conflict; the empty patch is still sent.
      {{{"app", "web"}}, {"app=web"}, "pod/web not labeled\n", json::object()},
      {{{"app", "web"}},
       {"app=db", "--overwrite"},
       "pod/web labeled\n",
       {{"metadata", {{"labels", {{"app", "db"}}}}}}},
      {{{"app", "web"}, {"tier", "gold"}},
       {"tier-"},
       "pod/web unlabeled\n",
       {{"metadata", {{"labels", {{"tier", nullptr}}}}}}},
      {{{"app", "web"}},
       {"gone-"},
       "label \"gone\" not found.\npod/web not labeled\n",
       json::object()},
      // An object without labels gains an empty map, as kubectl writes it back.
      {nullptr,
       {"gone-"},
       "label \"gone\" not found.\npod/web labeled\n",
       {{"metadata", {{"labels", json::object()}}}}},
  };
  for (const auto& c : cases) {
    // A separate factory keeps the call log to this case's own GET and PATCH; with a shared one
    // the exact check on the calls would fail from the second case on.
    TestFactory t;
    t.Server().On("GET", kPod, Reply::JSON(Pod("web", c.labels)));
    t.Server().On("PATCH", kPod, Reply::JSON(Pod("web", c.labels)));
    std::vector<std::string> args = {"pods", "web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = t.RunCmd(NewCmdLabel(t.Factory(), t.Streams()), args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    // Exactly two calls are expected in every case, including those whose patch is empty.
    ASSERT_THAT(t.Server().Calls(),
                ElementsAre(std::string("GET ") + kPod, std::string("PATCH ") + kPod));
    for (const auto& req : t.Server().Requests()) {
      if (req.method != "PATCH") continue;
      // Comparing parsed JSON makes the order of keys and the spacing irrelevant.
      EXPECT_EQ(json::parse(req.body), c.patch);
      EXPECT_EQ(kube::rest::HeaderGet(req.header, "Content-Type"), "application/merge-patch+json");
    }
  }
}

// The pod already has tier=gold, so only app is in conflict, and the message names only that one.
// The conflict stops the whole update of the object, so no patch is sent.
TEST_F(LabelTest, RefusesToOverwriteADifferentValue) {
  tf.Server().On("GET", kPod, Reply::JSON(Pod("web", {{"app", "web"}, {"tier", "gold"}})));
  auto r = Label({"pods", "web", "app=db", "tier=gold"});
  EXPECT_EQ(r.err, "error: 'app' already has a value (web), and --overwrite is false\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(Patches(), IsEmpty());
}

TEST_F(LabelTest, ArgumentErrorsStopBeforeAnyRequest) {
  // One character over the limit of 63.
  const std::string long_value(64, 'a');
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pods", "web", "a=" + long_value},
       "error: invalid label value: \"a=" + long_value +
           "\": must be no more than 63 characters\n"},
      {{"pods", "web", "a=b=c"}, "error: invalid label spec: a=b=c\n"},
      {{"pods", "web", "a=-b"},
       "error: invalid label value: \"a=-b\": a valid label must be an empty string or consist of "
       "alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
       "character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used for validation is "
       "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')\n"},
      {{"pods", "a=b", "web"},
       "error: all resources must be specified before label changes: web\n"},
      {{"pods", "web", "a=b", "a-"},
       "error: can not both modify and remove a label in the same command\n"},
      {{"pods", "web"}, "error: at least one label update is required\n"},
      {{"a=b"},
       "error: one or more resources must be specified as <resource> <name> or "
       "<resource>/<name>\n"},
      {{"pods", "--all", "-l", "x=y", "a=b"},
       "error: cannot set --all and --selector at the same time\n"},
      {{"pods", "--all", "--field-selector", "x=y", "a=b"},
       "error: cannot set --all and --field-selector at the same time\n"},
      {{"pods", "web", "a=b", "--local"},
       "error: can only use local files by -f pod.yaml or --filename=pod.json when --local=true "
       "is set\n"},
      {{"a=b", "--local"},
       "error: one or more files must be specified as -f pod.yaml or --filename=pod.json\n"},
      {{"a=b", "--local", "--dry-run=server"},
       "error: cannot specify --local and --dry-run=server - did you mean --dry-run=client?\n"},
      {{"pods", "web", "--list", "-o", "yaml"},
       "error: --list and --output may not be specified together\n"},
  };
  // The cases fall into three groups: malformed labels, a missing or misplaced resource, and flags
  // that exclude each other. In "pods a=b web" the first argument with an equals sign starts the
  // label changes, so the plain word after it is refused.
  for (const auto& [args, err] : cases) {
    TestFactory t;
    auto r = t.RunCmd(NewCmdLabel(t.Factory(), t.Streams()), args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 1);
    // Checks that the refusal comes from the arguments alone, before the object is looked up.
    EXPECT_THAT(t.Server().Calls(), IsEmpty());
  }
}

TEST_F(LabelTest, ListsLabelsWithAHeaderPerObjectOnlyForSeveral) {
  tf.Server().On("GET", kPod, Reply::JSON(Pod("web", {{"app", "web"}, {"tier", "gold"}})));
  auto one = Label({"pods", "web", "--list"});
  EXPECT_EQ(one.out, "app=web\ntier=gold\n");
  EXPECT_EQ(one.code, 0);

  tf.Server().On("GET", "/api/v1/namespaces/default/pods/db",
                 Reply::JSON(Pod("db", {{"app", "db"}})));
  // With two objects each list gets a heading and its lines are indented by one space. The part
  // between the dot and the slash in "Pod./web" is empty for these v1 pods.
  auto two = Label({"pods", "web", "db", "--list"});
  EXPECT_EQ(two.out,
            "Listing labels for Pod./web:\n app=web\n tier=gold\n"
            "Listing labels for Pod./db:\n app=db\n");
  EXPECT_THAT(Patches(), IsEmpty());
}

TEST_F(LabelTest, DryRuns) {
  ServeWeb({{"app", "web"}});
  auto client = Label({"pods", "web", "tier=gold", "--dry-run=client"});
  EXPECT_EQ(client.out, "pod/web labeled (dry run)\n");
  // The client dry run reports the change without sending it.
  EXPECT_THAT(Patches(), IsEmpty());

  auto server = Label({"pods", "web", "tier=gold", "--dry-run=server"});
  EXPECT_EQ(server.out, "pod/web labeled (server dry run)\n");
  // The server dry run does send the patch, marked by the query. Only the last call is compared
  // because the log also holds the calls made before it.
  EXPECT_EQ(tf.Server().Calls().back(), std::string("PATCH ") + kPod + "?dryRun=All");
}

TEST_F(LabelTest, LocalFilesAreChangedWithoutTheServer) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "label-local";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the command reads it.
  std::ofstream(dir / "pod.yaml") << "apiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n";
  auto r = Label({"-f", (dir / "pod.yaml").string(), "--local", "tier=gold", "-o", "yaml"});
  // The printed object replaces the usual "labeled" line, and its keys come out sorted, with
  // labels ahead of name.
  EXPECT_EQ(r.out,
            "apiVersion: v1\nkind: Pod\nmetadata:\n  labels:\n    tier: gold\n  name: web\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());
}

TEST_F(LabelTest, ResourceVersionIsSentAndOnlyForOneObject) {
  // Two names with one version are refused before any request is made, so the missing reply for db
  // does not matter.
  auto many = Label({"pods", "web", "db", "a=b", "--resource-version=3"});
  EXPECT_EQ(many.err, "error: --resource-version may only be used with a single resource\n");
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());

  tf.Server().On("GET", kPod, Reply::JSON(Pod("web", {{"app", "web"}})));
  tf.Server().On("PATCH", kPod,
                 Reply::Status(409, "Conflict",
                               "Operation cannot be fulfilled on pods \"web\": the object has been "
                               "modified; please apply your changes to the latest version and try "
                               "again",
                               {{"name", "web"}, {"kind", "pods"}}));
  // The label already has this value, so the resource version is the only thing left for the patch
  // to carry. The server's conflict is passed on with its own text.
  auto r = Label({"pods", "web", "app=web", "--resource-version=3"});
  EXPECT_EQ(r.err,
            "Error from server (Conflict): Operation cannot be fulfilled on pods \"web\": the "
            "object has been modified; please apply your changes to the latest version and try "
            "again\n");
  EXPECT_EQ(r.code, 1);
  // The version the pod had is left out, so the patch carries the given one even when equal.
  EXPECT_THAT(Patches(), ElementsAre(json{{"metadata", {{"resourceVersion", "3"}}}}));
}

TEST_F(LabelTest, AFailingObjectDoesNotStopTheOthers) {
  ServeWeb({{"app", "web"}});
  tf.Server().On("GET", "/api/v1/namespaces/default/pods/gone",
                 Reply::NotFound("pods", "", "gone"));
  // The missing pod is named first, so the output shows that the command went on to web after the
  // failure. One failed object is enough for exit status 1.
  auto r = Label({"pods", "gone", "web", "tier=gold"});
  EXPECT_EQ(r.out, "pod/web labeled\n");
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"gone\" not found\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(LabelTest, UnknownOutputFormatFailsWhenTheFirstObjectIsPrinted) {
  ServeWeb({{"app", "web"}});
  auto r = Label({"pods", "web", "tier=gold", "-o", "table"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: unable to match a printer suitable for the output format \"table\", allowed "
            "formats are: go-template,go-template-file,json,jsonpath,jsonpath-as-json,"
            "jsonpath-file,name,template,templatefile,yaml\n");
  // The format is looked up only when there is an object to print, which is after the update, so
  // the patch has been sent although the command ends in an error.
  EXPECT_THAT(Patches(), ElementsAre(json{{"metadata", {{"labels", {{"tier", "gold"}}}}}}));
}

TEST_F(LabelTest, CompletesTypesThenNames) {
  tf.Server().On("GET", "/api/v1/namespaces/default/pods",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "PodList"},
                              {"metadata", json::object()},
                              {"items", {Pod("web", nullptr), Pod("db", nullptr)}}}));
  // Both pods are in the list, and the typed "w" leaves only web as a candidate.
  auto r = tf.Complete(NewCmdLabel(tf.Factory(), tf.Streams()), {"pods", "w"});
  EXPECT_EQ(r.out, "web\n:4\n");
}

}  // namespace
}  // namespace tavor::cmd::label
