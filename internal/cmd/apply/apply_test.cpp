/*
 * Runs the whole apply command against a fake API server and checks its output, exit code and
 * requests. Each test registers replies by method and path, and the fixture's Apply writes the
 * manifests to a temporary file and runs a fresh command on it. Registered replies and recorded
 * calls last for the whole test, so later steps build on earlier ones. An object without a GET
 * reply counts as missing, which sends apply down its create path.
 */
#include "internal/cmd/apply/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "kube/cmdtesting/test_factory.h"
#include "kube/cmdutil/apply_annotation.h"

namespace tavor::cmd::apply {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The namespace here has to agree with the "-n demo" that Apply adds to every run, or the
// registered paths would not match the requests.
const std::string kCMs = "/api/v1/namespaces/demo/configmaps";

std::string Manifest(const std::string& name, const std::string& value = "1") {
  return "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: " + name + "\ndata:\n  k: \"" +
         value + "\"\n";
}

// What the server holds after an apply of Manifest(name, value).
json Live(const std::string& name, const std::string& value = "1") {
  json cm = {{"apiVersion", "v1"},
             {"kind", "ConfigMap"},
             {"metadata", {{"name", name}, {"namespace", "demo"}}},
             {"data", {{"k", value}}}};
  // The annotation is made before uid is added, so it records only what the manifest says.
  // Applying the same Manifest(name, value) against this object then yields an empty patch.
  kube::cmdutil::CreateApplyAnnotation(cm);
  cm["metadata"]["uid"] = "u-" + name;
  return cm;
}

class ApplyTest : public ::testing::Test {
 protected:
  // This name appears in the usage hint that ArgumentErrors expects, "See 'tavorctl apply -h'".
  void SetUp() override { tf.root_name = "tavorctl"; }
  // Runs apply with `manifests` as the file behind "-f -" (the builder reads the process's
  // own standard input, which tests leave alone).
  RunResult Apply(std::vector<std::string> args, const std::string& manifests = "") {
    // Only an argument that is exactly "-" is swapped for the file path; "-f" and the rest pass
    // through.
    for (auto& a : args) {
      if (a == "-") a = file;
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it. Opening it also drops the manifests of an earlier run.
    std::ofstream(file) << manifests;
    args.insert(args.end(), {"-n", "demo"});
    return tf.RunCmd(NewCmdApply("tavorctl", tf.Factory(), tf.Streams()), args);
  }
  // Returns the calls other than GET in the order they were made, counted from the start of the
  // test and not from the last Apply.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    for (const auto& c : tf.Server().Calls()) {
      if (!c.starts_with("GET ")) writes.push_back(c);
    }
    return writes;
  }
  TestFactory tf;
  const std::string file = ::testing::TempDir() + "apply_test_manifest.yaml";
};

TEST_F(ApplyTest, CreatesWithTheAnnotationThenFindsItUnchangedThenConfigures) {
  tf.Server().On("POST", kCMs, Reply::JSON(Live("a"), 201));
  auto r = Apply({"-f", "-"}, Manifest("a"));
  EXPECT_EQ(r.out, "configmap/a created\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // The POST is the last request of a create, so the body at the back of the list is the object as
  // sent.
  auto posted = json::parse(tf.Server().Requests().back().body);
  EXPECT_EQ(kube::cmdutil::GetOriginalConfiguration(posted),
            "{\"apiVersion\":\"v1\",\"data\":{\"k\":\"1\"},\"kind\":\"ConfigMap\",\"metadata\":{"
            "\"annotations\":{},\"name\":\"a\",\"namespace\":\"demo\"}}\n");

  // With this reply in place the same manifest now finds a live object. Both hold k = "1", so no
  // PATCH goes out and Writes still lists just the first POST.
  tf.Server().On("GET", kCMs + "/a", Reply::JSON(Live("a")));
  r = Apply({"-f", "-"}, Manifest("a"));
  EXPECT_EQ(r.out, "configmap/a unchanged\n");
  EXPECT_THAT(Writes(), ElementsAre("POST " + kCMs));

  tf.Server().On("PATCH", kCMs + "/a", Reply::JSON(Live("a", "2")));
  // The value changes from "1" to "2", which makes the patch non-empty. The name format leaves out
  // the operation, so the PATCH has to be confirmed through Writes.
  r = Apply({"-f", "-", "-o", "name"}, Manifest("a", "2"));
  EXPECT_EQ(r.out, "configmap/a\n");
  EXPECT_THAT(Writes(), ElementsAre("POST " + kCMs, "PATCH " + kCMs + "/a"));
}

TEST_F(ApplyTest, DryRuns) {
  tf.Server().On("GET", kCMs + "/old", Reply::JSON(Live("old")));
  // "new" has no GET reply and would be created, while "old" exists with another value. No POST or
  // PATCH reply is registered yet, as a client dry run must not need one.
  auto r = Apply({"-f", "-", "--dry-run=client"}, Manifest("new") + "---\n" + Manifest("old", "2"));
  EXPECT_EQ(r.out, "configmap/new created (dry run)\nconfigmap/old configured (dry run)\n");
  EXPECT_THAT(Writes(), IsEmpty());

  tf.Server().On("POST", kCMs, Reply::JSON(Live("new")));
  tf.Server().On("PATCH", kCMs + "/old", Reply::JSON(Live("old", "2")));
  r = Apply({"-f", "-", "--dry-run=server"}, Manifest("new") + "---\n" + Manifest("old", "2"));
  EXPECT_EQ(r.out,
            "configmap/new created (server dry run)\nconfigmap/old configured (server dry run)\n");
  // A server dry run does send the writes, each marked with dryRun=All.
  EXPECT_THAT(Writes(),
              ElementsAre("POST " + kCMs + "?dryRun=All", "PATCH " + kCMs + "/old?dryRun=All"));

  r = Apply({"-f", "-", "--dry-run=server", "--force"}, Manifest("new"));
  EXPECT_EQ(r.err, "error: --dry-run=server cannot be used with --force\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(ApplyTest, OutputFormatsPrintEveryObjectOnceAtTheEnd) {
  tf.Server().On("POST", kCMs, Reply::JSON(Live("a")));
  tf.Server().On("GET", kCMs + "/b", Reply::JSON(Live("b")));
  auto r = Apply({"-f", "-", "-o", "jsonpath={.items[*].metadata.name}"},
                 Manifest("a") + "---\n" + Manifest("b"));
  // "a" is created and "b" is unchanged, yet both appear, in manifest order. The .items path works
  // because two objects are wrapped in a List.
  EXPECT_EQ(r.out, "a b");
  EXPECT_EQ(r.code, 0) << r.err;

  // A single object is printed without the List, so the path starts at .metadata. The uid is
  // absent from the manifest, so "u-b" shows that the server's copy is what gets printed.
  r = Apply({"-f", "-", "-o", "jsonpath={.metadata.uid}"}, Manifest("b"));
  EXPECT_EQ(r.out, "u-b");
}

TEST_F(ApplyTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string stdin;
    std::string err;
  } cases[] = {
      {{}, "", "error: must specify one of -f and -k\n"},
      {{"x", "y"},
       "",
       "error: Unexpected args: [x y]\nSee 'tavorctl apply -h' for help and examples\n"},
      {{"-f", "-"}, "# nothing\n", "error: no objects passed to apply\n"},
      {{"-f", "-", "--all", "-l", "a=b"},
       Manifest("a"),
       "error: cannot set --all and --selector at the same time\n"},
      {{"-f", "-", "--cascade=sideways"},
       Manifest("a"),
       "error: invalid cascade value (sideways). Must be \"background\", \"foreground\", or "
       "\"orphan\"\n"},
      {{"-f", "-", "--dry-run=maybe"},
       Manifest("a"),
       "error: Invalid dry-run value (maybe). Must be \"none\", \"server\", or \"client\".\n"},
      {{"-f", "-"},
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  generateName: gen-\n",
       "error: from gen-: cannot use generate name with apply\n"},
  };
  // The cases stop at different stages: some in ToOptions, the --all conflict in Validate, and the
  // empty file and generateName in Run. A single check of Writes after the loop covers them all,
  // because calls add up across runs.
  for (const auto& c : cases) {
    auto r = Apply(c.args, c.stdin);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 1);
  }
  EXPECT_THAT(Writes(), IsEmpty());
}

// Failing objects do not stop the others; their errors come together at the end, and the
// combined output is not printed.
TEST_F(ApplyTest, FailuresAreCollectedAndTheRestApplied) {
  tf.Server().On("POST", kCMs, Reply::JSON(Live("a")));
  tf.Server().On("GET", kCMs + "/bad", Reply::Status(500, "InternalError", "boom"));
  tf.Server().On("GET", kCMs + "/worse", Reply::Status(403, "Forbidden", "no"));
  // The good object sits between the two failing ones, so its "created" line shows that the run
  // went on after the first error, and the Forbidden text shows that it went on to the last.
  auto r =
      Apply({"-f", "-"}, Manifest("bad") + "---\n" + Manifest("a") + "---\n" + Manifest("worse"));
  EXPECT_EQ(r.out, "configmap/a created\n");
  EXPECT_THAT(r.err, HasSubstr("Error from server (InternalError): error when retrieving current "
                               "configuration of:\nResource: \"/v1, Resource=configmaps\", "
                               "GroupVersionKind: \"/v1, Kind=ConfigMap\"\nName: \"bad\", "
                               "Namespace: \"demo\"\nfrom server for: \"" +
                               file + "\": boom\n"));
  EXPECT_THAT(r.err, HasSubstr("Error from server (Forbidden): error when retrieving"));
  EXPECT_EQ(r.code, 1);
}

TEST_F(ApplyTest, PatchFailuresQuoteThePatchAndWarnOnDeletingObjects) {
  tf.Server().On("GET", kCMs + "/a", Reply::JSON(Live("a")));
  tf.Server().On("PATCH", kCMs + "/a", Reply::Status(422, "Invalid", "data is invalid"));
  // The live value is "1" and the manifest says "2", so the quoted patch starts with the data
  // change from 1 to 2.
  auto r = Apply({"-f", "-"}, Manifest("a", "2"));
  EXPECT_THAT(
      r.err,
      HasSubstr("The request is invalid: error when applying patch:\n{\"data\":{\"k\":\"2\"},"));
  EXPECT_THAT(r.err,
              HasSubstr("\nto:\nResource: \"/v1, Resource=configmaps\", GroupVersionKind: "
                        "\"/v1, Kind=ConfigMap\"\nName: \"a\", Namespace: \"demo\"\nfor: "
                        "\"" +
                        file + "\": error when patching \"" + file + "\": data is invalid\n"));

  json deleting = Live("a", "3");
  deleting["metadata"]["deletionTimestamp"] = "2024-01-02T03:04:05Z";
  tf.Server().On("PATCH", kCMs + "/b", Reply::JSON(deleting));
  // Live data "1" against the manifest's "3" gives a non-empty patch, so the PATCH is sent and its
  // reply, which carries the deletion timestamp, is used.
  json live_b = Live("a");
  live_b["metadata"]["name"] = "b";
  tf.Server().On("GET", kCMs + "/b", Reply::JSON(live_b));
  r = Apply({"-f", "-"}, Manifest("b", "3"));
  // The manifest names "b", but the PATCH reply was built from Live("a", "3"). Both the result
  // line and the warning say "a" because they are taken from the returned object.
  EXPECT_EQ(r.out, "configmap/a configured\n");
  EXPECT_EQ(r.err, "Warning: Detected changes to resource a which is currently being deleted.\n");
}

}  // namespace
}  // namespace tavor::cmd::apply
