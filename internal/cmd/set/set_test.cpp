/*
 * Tests the set commands end to end against a fake API server. Each test registers replies by
 * method and path, runs the command line through NewCmdSet, and compares the output, error text
 * and exit code, along with the PATCH requests that the server recorded. Deployment and Container
 * build the objects served. Since the server echoes a fixed object for a patch, what a command
 * changed is judged from the request body and not from the reply.
 */
#include "internal/cmd/set/set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kube/cmdtesting/test_factory.h"
#include "kube/rest/headers.h"

namespace tavor::cmd::set {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Has to agree with the name and namespace that Deployment puts in its metadata, as the commands
// derive the request path from "deploy/web".
constexpr const char* kDeploy = "/apis/apps/v1/namespaces/default/deployments/web";

// The empty strategy and status and the null creationTimestamp are fields that typed output also
// carries, as the local YAML test below shows. Both parameters are JSON arrays of containers; a
// null init leaves initContainers out altogether.
json Deployment(json containers, json init = nullptr) {
  json d = {{"apiVersion", "apps/v1"},
            {"kind", "Deployment"},
            {"metadata",
             {{"name", "web"},
              {"namespace", "default"},
              {"resourceVersion", "7"},
              {"creationTimestamp", "2024-01-01T00:00:00Z"}}},
            {"spec",
             {{"replicas", 1},
              {"strategy", json::object()},
              {"template",
               {{"metadata", {{"creationTimestamp", nullptr}}},
                {"spec", {{"containers", std::move(containers)}}}}}}},
            {"status", json::object()}};
  if (!init.is_null()) d["spec"]["template"]["spec"]["initContainers"] = std::move(init);
  return d;
}

json Container(const std::string& name, const std::string& image, json extra = json::object()) {
  json c = {{"name", name}, {"image", image}, {"resources", json::object()}};
  // Replaces whole top-level members, so an extra "resources" takes the place of the empty one
  // instead of being merged into it.
  c.update(extra);
  return c;
}

// GoogleTest builds a new fixture, and so a new fake server, for each test. Within one test the
// server lives on across runs.
class SetTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& stdin = "") {
    // A new command for every run, so flag values from an earlier run can't leak into the next.
    return tf.RunCmd(NewCmdSet(tf.Factory(), tf.Streams()), args, stdin);
  }
  // Serves `obj` at kDeploy and answers patches with it.
  void Serve(const json& obj) {
    tf.Server().On("GET", kDeploy, Reply::JSON(obj));
    tf.Server().On("PATCH", kDeploy, Reply::JSON(obj));
  }
  // Collects from everything recorded so far in the test, not just the latest run, so counts add
  // up when a test runs several commands.
  std::vector<kube::rest::HTTPRequest> Patches() {
    std::vector<kube::rest::HTTPRequest> out;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "PATCH") out.push_back(r);
    }
    return out;
  }

  TestFactory tf;
};

// The bare group counts as a usage failure: its help goes to the error stream and the exit code is
// 1, unlike --help, which prints to the output and exits with 0.
TEST_F(SetTest, TheGroupAloneShowsItsHelpAndAnUnknownWordIsAUsageError) {
  auto r = Run({});
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Available Commands:\n  env "));
  EXPECT_THAT(r.err, HasSubstr("  image "));
  EXPECT_THAT(r.err, HasSubstr("  resources "));
  EXPECT_EQ(r.code, 1);

  r = Run({"foo"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown command \"foo\"\nSee 'kubectl set -h' for help and examples\n");
  EXPECT_EQ(r.code, 1);
}

TEST_F(SetTest, ImageAndEnvHelpListTheKindsWithPodTemplatesAsAnIndentedBlock) {
  // resources is left out because it builds its long text differently, pointing to api-resources
  // instead of listing kinds.
  for (const char* sub : {"image", "env"}) {
    auto r = Run({sub, "--help"});
    EXPECT_THAT(r.out, HasSubstr("\n\n Possible resources include (case insensitive):\n\n        "
                                 "pod (po), replicationcontroller (rc), deployment (deploy), "
                                 "daemonset (ds), statefulset (sts), cronjob (cj), replicaset "
                                 "(rs)\n\nExamples:\n"))
        << sub;
    EXPECT_EQ(r.code, 0);
  }
}

// Only the changed container appears under "containers", while $setElementOrder names all of them
// to keep their order. The init container also runs nginx but must stay out of the patch, as only
// "app" was asked for.
TEST_F(SetTest, ImageSendsTheStrategicMergePatchKubectlSends) {
  Serve(Deployment({Container("app", "nginx"), Container("side", "busybox")},
                   {Container("init", "nginx")}));
  auto r = Run({"image", "deploy/web", "app=nginx:1.25"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "deployment.apps/web image updated\n");
  EXPECT_EQ(r.code, 0);
  auto patches = Patches();
  ASSERT_EQ(patches.size(), 1u);
  // Compared as raw text, so the order of the members matters here as well as their values.
  EXPECT_EQ(patches[0].body,
            R"({"spec":{"template":{"spec":{"$setElementOrder/containers":[{"name":"app"},)"
            R"({"name":"side"}],"containers":[{"image":"nginx:1.25","name":"app"}]}}}})");
  EXPECT_EQ(kube::rest::HeaderGet(patches[0].header, "Content-Type"),
            "application/strategic-merge-patch+json");
  EXPECT_THAT(patches[0].url.String(), HasSubstr("fieldManager=kubectl-set"));
}

TEST_F(SetTest, ImageReportsWhatItCouldNotChange) {
  // An empty err also means that exit code 0 is expected; patches is the number of PATCH requests
  // the case may send.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    size_t patches;
  };
  const std::vector<Case> cases = {
      // "*" reaches init containers too.
      {{"image", "deploy/web", "*=redis"}, "deployment.apps/web image updated\n", "", 1},
      // The same image is no change: nothing is sent or printed.
      {{"image", "deploy/web", "app=nginx"}, "", "", 0},
      // A missing container fails the command, but the other change is still made.
      {{"image", "deploy/web", "app=redis", "nope=redis"},
       "deployment.apps/web image updated\n",
       "error: unable to find container named \"nope\"\n",
       1},
      {{"image", "deploy/web"}, "", "error: at least one image update is required\n", 0},
      {{"image", "deploy/web", "a=b", "*=c"},
       "",
       "error: all containers are already specified by *, but saw more than one "
       "container_name=container_image pairs\n",
       0},
      {{"image", "deploy/web", "app-"}, "", "error: invalid image format: app-\n", 0},
      {{"image", "deploy/web", "a=b", "deploy/other"},
       "",
       "error: all resources must be specified before image changes: deploy/other\n",
       0},
      {{"image", "deploy/web", "a=b", "--local"},
       "",
       "error: you must specify resources by --filename when --local is set.\n"
       "Example resource "
       "specifi"
       "cations include:\n"
       "   '-f rsrc.yaml'\n"
       "   '--filename=rsrc.json'\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A factory of its own for each case, so the count of patches starts at zero and doesn't
    // include those of earlier cases.
    TestFactory t;
    json d = Deployment({Container("app", "nginx")}, {Container("init", "nginx")});
    t.Server().On("GET", kDeploy, Reply::JSON(d));
    t.Server().On("PATCH", kDeploy, Reply::JSON(d));
    auto r = t.RunCmd(NewCmdSet(t.Factory(), t.Streams()), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1);
    size_t patches = 0;
    // The comparison adds 1 for a PATCH and 0 for any other method.
    for (const auto& req : t.Server().Requests()) patches += req.method == "PATCH";
    EXPECT_EQ(patches, c.patches);
  }
}

// Covers two failures at different stages: a Service has no pod template, so it fails while the
// change is computed, and the 422 reply fails only once the patch has been sent.
TEST_F(SetTest, ObjectsWithoutAPodTemplateAndRefusedPatchesAreErrors) {
  tf.Server().On("GET", "/api/v1/namespaces/default/services/web",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "Service"},
                              {"metadata", {{"name", "web"}, {"namespace", "default"}}}}));
  auto r = Run({"image", "svc/web", "a=b"});
  EXPECT_EQ(r.err,
            "error: services/web the object is not a pod or does not have a pod template: "
            "*v1.Service\n");
  EXPECT_EQ(r.code, 1);

  tf.Server().On("GET", kDeploy, Reply::JSON(Deployment({Container("app", "nginx")})));
  tf.Server().On("PATCH", kDeploy, Reply::Status(422, "Invalid", "bad image"));
  r = Run({"image", "deploy/web", "app=BAD"});
  // The success line must not be printed for a refused patch. The error joins the prefix given to
  // Sending with the server's message.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: failed to patch image update to pod template: bad image\n");
  EXPECT_EQ(r.code, 1);
}

// Goes through the three ways of not persisting a change: --local works from the file alone, a
// client dry run reads the object but sends no patch, and a server dry run sends one marked
// dryRun=All.
TEST_F(SetTest, LocalAndClientDryRunsPrintTheTypedObjectWithoutSending) {
  auto dir = std::filesystem::temp_directory_path() / "set-test-local";
  std::filesystem::create_directories(dir);
  const auto file = (dir / "d.yaml").string();
  std::ofstream(file) << "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n"
                         "spec:\n  template:\n    spec:\n      containers:\n      - name: app\n"
                         "        image: nginx\n";
  auto r = Run({"image", "-f", file, "app=nginx:1.25", "--local", "-o", "yaml"});
  EXPECT_EQ(r.err, "");
  // The file has no status, strategy, resources or creationTimestamp; they appear because the
  // object is printed in its typed form.
  EXPECT_EQ(r.out,
            "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  creationTimestamp: null\n"
            "  name: web\nspec:\n  strategy: {}\n  template:\n    metadata:\n"
            "      creationTimestamp: null\n    spec:\n      containers:\n"
            "      - image: nginx:1.25\n        name: app\n        resources: {}\nstatus: {}\n");
  // Not even discovery: local work needs no server.
  EXPECT_THAT(tf.Server().Requests(), IsEmpty());

  // Also pins the canonical quantities, with 0.5 printed as 500m and 1024Mi as 1Gi.
  r = Run({"resources", "-f", file, "--limits=cpu=0.5,memory=1024Mi", "--local", "-o",
           "jsonpath={.spec.template.spec.containers[0].resources}"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({"limits":{"cpu":"500m","memory":"1Gi"}})");

  Serve(Deployment({Container("app", "nginx")}));
  // No PATCH has been recorded up to this point, so the single one counted after the next run
  // belongs to the server dry run.
  r = Run({"image", "deploy/web", "app=redis", "--dry-run=client"});
  EXPECT_EQ(r.out, "deployment.apps/web image updated (dry run)\n");
  EXPECT_THAT(Patches(), IsEmpty());
  r = Run({"image", "deploy/web", "app=redis", "--dry-run=server", "-o", "name"});
  EXPECT_EQ(r.out, "deployment.apps/web\n");
  ASSERT_EQ(Patches().size(), 1u);
  EXPECT_THAT(Patches()[0].url.String(), HasSubstr("dryRun=All"));
  std::filesystem::remove_all(dir);
}

// The wildcard "a*" selects app and leaves side alone. The cpu limit already on app is unchanged,
// so the patch mentions only the new memory limit and the cpu request.
TEST_F(SetTest, ResourcesSetTheGivenListsOnTheSelectedContainers) {
  Serve(Deployment({Container("app", "nginx", {{"resources", {{"limits", {{"cpu", "1"}}}}}}),
                    Container("side", "busybox")}));
  auto r =
      Run({"resources", "deploy/web", "-c", "a*", "--limits=memory=256Mi", "--requests=cpu=100m"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "deployment.apps/web resource requirements updated\n");
  auto patches = Patches();
  ASSERT_EQ(patches.size(), 1u);
  // Both sides are parsed first, so only the content has to match and not the order of members.
  EXPECT_EQ(
      json::parse(patches[0].body),
      json::parse(R"({"spec":{"template":{"spec":{"$setElementOrder/containers":)"
                  R"([{"name":"app"},{"name":"side"}],"containers":[{"name":"app",)"
                  R"("resources":{"limits":{"memory":"256Mi"},"requests":{"cpu":"100m"}}}]}}}})"));

  // The value of 100000 digits guards the choice of RE2 in ParseResourceList: it has to end in the
  // ordinary message and not exhaust the stack. The last entry shows that an unmatched container
  // is an error for this subcommand.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"resources", "deploy/web"},
       "error: you must specify an update to requests or limits (in the form of "
       "--requests/--limits)\n"},
      {{"resources", "deploy/web", "--limits=cpu"},
       "error: Invalid argument syntax cpu, expected <resource>=<value>\n"},
      {{"resources", "deploy/web", "--limits=cpu=lots"},
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'\n"},
      {{"resources", "deploy/web", "--limits=cpu=" + std::string(100000, '1') + "x"},
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'\n"},
      {{"resources", "deploy/web", "-c", "nope", "--limits=cpu=1"},
       "error: unable to find container named nope\n"},
  };
  for (const auto& [args, err] : errors) {
    SCOPED_TRACE(::testing::PrintToString(args));
    r = Run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.code, 1);
  }
}

TEST_F(SetTest, EnvMergesSetsAndRemovalsFromArgumentsFlagsAndStdin) {
  Serve(Deployment(
      {Container("app", "nginx",
                 {{"env", {{{"name", "A"}, {"value", "1"}}, {{"name", "B"}, {"value", "2"}}}}})}));
  // "-e -" reads the two input lines. The first is a comment and adds nothing; the second loses
  // the text from "#" on but keeps the space before it, hence the value "4 " in the patch.
  auto r = Run({"env", "deploy/web", "-e", "-", "B-", "C=3"}, "# comment\nD=4 # four\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "deployment.apps/web env updated\n");
  auto patches = Patches();
  ASSERT_EQ(patches.size(), 1u);
  // A stays, B goes, D (standard input) and C (arguments) are appended in that order; the
  // patch lists changes in the new list's order, then deletions.
  EXPECT_EQ(json::parse(patches[0].body)["spec"]["template"]["spec"]["containers"][0],
            json::parse(R"({"$setElementOrder/env":[{"name":"A"},{"name":"D"},{"name":"C"}],)"
                        R"("env":[{"name":"D","value":"4 "},{"name":"C","value":"3"},)"
                        R"({"$patch":"delete","name":"B"}],"name":"app"})"));

  // Only the first message names the object, because the overwrite check runs inside update for
  // each object; the other cases are refused for the command line as a whole.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"env", "deploy/web", "A=9", "--overwrite=false"},
       "error: deployments/web 'A' already has a value (1), and --overwrite is false\n"},
      {{"env", "deploy/web", "1X=a"},
       "error: \"1X\" is not a valid key name: a valid environment variable name must consist "
       "of alphabetic characters, digits, '_', '-', or '.', and must not start with a digit "
       "(e.g. 'my.env-name',  or 'MY_ENV.NAME',  or 'MyEnvName1', regex used for validation "
       "is '[-._a-zA-Z][-._a-zA-Z0-9]*')\n"},
      {{"env", "deploy/web", "X=1", "X-"},
       "error: can not both modify and remove the same environment variable in the same "
       "command\n"},
      {{"env", "X=1", "deploy/web"},
       "error: all resources must be specified before environment changes: X=1 deploy/web\n"},
      {{"env", "deploy/web", "--keys=a"},
       "error: when specifying --keys, a configmap or secret must be provided with --from\n"},
      {{"env", "deploy/web", "--list", "-o", "yaml"},
       "error: --list and --output may not be specified together\n"},
  };
  for (const auto& [args, err] : errors) {
    SCOPED_TRACE(::testing::PrintToString(args));
    r = Run(args);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.code, 1);
  }
}

// Covers imports and --list --resolve together. Of the two config map keys, --keys keeps only
// db-host, which is renamed to DB_HOST and then prefixed to P_DB_HOST. Being listed after the
// edit, it resolves to "db" like the variables that were there before.
TEST_F(SetTest, EnvImportsKeysAndListsWithReferencesResolved) {
  tf.Server().On("GET", "/api/v1/namespaces/default/configmaps/cfg",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "ConfigMap"},
                              {"metadata", {{"name", "cfg"}, {"namespace", "default"}}},
                              {"data", {{"db-host", "db"}, {"port", "5432"}}}}));
  tf.Server().On("GET", "/api/v1/namespaces/default/secrets/pw",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", "pw"}, {"namespace", "default"}}},
                              {"data", {{"pass", "czNjcjN0"}}}}));
  // One variable for each outcome: PASS refers to a secret that is served, GONE to one the server
  // doesn't know, and ME to a field of the object itself.
  Serve(Deployment({Container(
      "app", "nginx",
      {{"env",
        {{{"name", "PASS"}, {"valueFrom", {{"secretKeyRef", {{"name", "pw"}, {"key", "pass"}}}}}},
         {{"name", "GONE"}, {"valueFrom", {{"secretKeyRef", {{"name", "missing"}, {"key", "k"}}}}}},
         {{"name", "ME"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.name"}}}}}}}}})}));

  auto r = Run({"env", "deploy/web", "--from=configmap/cfg", "--keys=db-host", "--prefix=P_",
                "--list", "--resolve"});
  // GONE appears here as a commented reference and again as an error below, while the secret's
  // base64 data is printed decoded.
  EXPECT_EQ(r.out,
            "# Deployment web, container app\nPASS=s3cr3t\n# GONE from secret missing, key k\n"
            "ME=web\nP_DB_HOST=db\n");
  EXPECT_EQ(r.err,
            "Warning: key db-host transferred to DB_HOST\n"
            "error retrieving reference for GONE: secrets \"missing\" not found\n");
  // An unresolved reference doesn't change the exit code, because Run returns as soon as listing
  // is done. The imported variable exists only in memory, so no patch goes out.
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(Patches(), IsEmpty());

  // Unlike the same mistake with resources, an unmatched container name is only a warning here,
  // with exit code 0 and nothing sent.
  r = Run({"env", "deploy/web", "-c", "nope", "X=1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Warning: Deployment/web does not have any containers matching \"nope\"\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(Patches(), IsEmpty());
}

}  // namespace
}  // namespace tavor::cmd::set
