/*
 * Checks the compiled-in patch metadata at three depths: which kinds count as built in, which
 * strategies and merge keys turn up along nested fields, and whether a three-way patch computed
 * from them equals a stored one. The last test reads JSON fixtures from disk, so it depends on the
 * source directory being found.
 */
#include "kube/patch/builtin_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kube/patch/strategic_merge_patch.h"

namespace kube::patch {
namespace {

using json = nlohmann::json;

// Falls back to the working directory when the variable is unset. A file that can't be opened
// reads as empty text, on which json::parse throws, so a wrong path shows up as a parse exception.
json Testdata(const std::string& name) {
  const char* root = std::getenv("TAVOR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/kube/patch/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

TEST(BuiltinSchemaTest, KnowsTheTypedKinds) {
  EXPECT_TRUE(IsBuiltinKind({"", "v1", "Pod"}));
  EXPECT_TRUE(IsBuiltinKind({"", "v1", "ConfigMapList"}));
  EXPECT_TRUE(IsBuiltinKind({"apps", "v1", "Deployment"}));
  EXPECT_TRUE(IsBuiltinKind({"rbac.authorization.k8s.io", "v1", "ClusterRole"}));
  EXPECT_FALSE(IsBuiltinKind({"", "v2", "Pod"}));
  EXPECT_FALSE(IsBuiltinKind({"apps", "v1", "Widget"}));
  EXPECT_FALSE(IsBuiltinKind({"example.com", "v1", "Widget"}));
  EXPECT_FALSE(IsBuiltinKind({"apiextensions.k8s.io", "v1", "CustomResourceDefinition"}));
}

TEST(BuiltinSchemaTest, MergeKeysAlongThePodTemplate) {
  auto cron = BuiltinPatchSchema({"batch", "v1", "CronJob"});
  // Descends one field at a time to the pod spec inside a CronJob; a link missing from the chain
  // would make the assertion below fail.
  auto pod_spec = cron;
  for (const char* step : {"spec", "jobTemplate", "spec", "template", "spec"})
    pod_spec = LookupField(pod_spec, step).schema;
  ASSERT_NE(pod_spec, nullptr);
  auto env = LookupField(LookupField(pod_spec, "initContainers").schema, "env");
  EXPECT_EQ(env.meta.merge_key, "name");
  EXPECT_EQ(LookupField(pod_spec, "volumes").meta.strategies,
            (std::vector<std::string>{"merge", "retainKeys"}));
  // Tolerations is not listed in the pod spec node, so it comes back without strategies.
  EXPECT_TRUE(LookupField(pod_spec, "tolerations").meta.strategies.empty());
  auto service_ports =
      LookupField(LookupField(BuiltinPatchSchema({"", "v1", "Service"}), "spec").schema, "ports");
  EXPECT_EQ(service_ports.meta.merge_key, "port");
  // ConfigMap has no branch of its own and gets the default root, which still leads to the shared
  // object metadata.
  auto finalizers = LookupField(
      LookupField(BuiltinPatchSchema({"", "v1", "ConfigMap"}), "metadata").schema, "finalizers");
  EXPECT_TRUE(finalizers.meta.Has("merge"));
}

// Without the server's OpenAPI document the compiled-in metadata must give kubectl's body.
TEST(BuiltinSchemaTest, MatchesKubectlForDeployment) {
  for (std::string prefix : {"deployment", "deployment_add"}) {
    json current = Testdata(prefix + "_current.json");
    // The annotation's value is a string that itself contains JSON, so it needs a second parse to
    // give the last applied object.
    json original = json::parse(
        current["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"]
            .get<std::string>());
    auto patch =
        CreateThreeWayStrategicMergePatch(original, Testdata(prefix + "_modified.json"), current,
                                          BuiltinPatchSchema({"apps", "v1", "Deployment"}), true);
    ASSERT_TRUE(patch) << patch.error().Message();
    // The comparison covers the whole patch: key order in objects doesn't matter, but the order of
    // array elements does.
    EXPECT_EQ(*patch, Testdata(prefix + "_patch.json")) << prefix;
  }
}

}  // namespace
}  // namespace kube::patch
