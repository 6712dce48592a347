/*
 * Exercises the creation and application of strategic merge patches against a small embedded
 * schema document. Schemas come out of one parsed document, are first checked on their own, and
 * are then handed to the create and apply calls. Three-way cases go in a circle: manifest, last
 * configuration and live object give a patch, which is compared literally and then applied to the
 * same live object to check the outcome. Two larger Deployment scenarios read their inputs and
 * expected patches from JSON fixtures on disk. The remaining tests cover hand-written directives,
 * rejected input and conflicts with live changes.
 */
#include "kube/patch/strategic_merge_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kube::patch {
namespace {

using json = nlohmann::json;

// Fixture paths are taken relative to TAVOR_SOURCE_DIR, or to the working directory when it is
// unset, so without the variable the tests that read fixtures must be started from the source
// root.
json Testdata(const std::string& name) {
  const char* root = std::getenv("TAVOR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/kube/patch/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  // The stream is not checked after opening: a missing file yields empty text, on which
  // json::parse throws, so the test fails here with a parse error instead of going on with an
  // empty document.
  return json::parse(text.str());
}

// A cut-down /openapi/v2 document carrying the patch extensions of the fields the cases touch,
// shaped as the server publishes them (extensions on the property, the type behind "$ref").
constexpr const char* kOpenAPI = R"({
 "definitions": {
  "io.k8s.api.apps.v1.Deployment": {
   "x-kubernetes-group-version-kind": [{"group": "apps", "version": "v1", "kind": "Deployment"}],
   "properties": {
    "metadata": {"$ref": "#/definitions/io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"},
    "spec": {"$ref": "#/definitions/io.k8s.api.apps.v1.DeploymentSpec"}}},
  "io.k8s.api.apps.v1.DeploymentSpec": {"properties": {
    "replicas": {"type": "integer"},
    "paused": {"type": "boolean"},
    "strategy": {"$ref": "#/definitions/io.k8s.api.apps.v1.DeploymentStrategy",
                 "x-kubernetes-patch-strategy": "retainKeys"},
    "template": {"$ref": "#/definitions/io.k8s.api.core.v1.PodTemplateSpec"}}},
  "io.k8s.api.apps.v1.DeploymentStrategy": {"properties": {
    "type": {"type": "string"},
    "rollingUpdate": {"$ref": "#/definitions/io.k8s.api.apps.v1.RollingUpdateDeployment"}}},
  "io.k8s.api.apps.v1.RollingUpdateDeployment": {"properties": {
    "maxSurge": {"type": "string"}, "maxUnavailable": {"type": "string"}}},
  "io.k8s.api.core.v1.Pod": {
   "x-kubernetes-group-version-kind": [{"group": "", "version": "v1", "kind": "Pod"}],
   "properties": {
    "metadata": {"$ref": "#/definitions/io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"},
    "spec": {"$ref": "#/definitions/io.k8s.api.core.v1.PodSpec"}}},
  "io.k8s.api.core.v1.PodTemplateSpec": {"properties": {
    "metadata": {"$ref": "#/definitions/io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"},
    "spec": {"$ref": "#/definitions/io.k8s.api.core.v1.PodSpec"}}},
  "io.k8s.api.core.v1.PodSpec": {"properties": {
    "containers": {"type": "array", "items": {"$ref": "#/definitions/io.k8s.api.core.v1.Container"},
                   "x-kubernetes-patch-merge-key": "name", "x-kubernetes-patch-strategy": "merge"},
    "volumes": {"type": "array", "items": {"$ref": "#/definitions/io.k8s.api.core.v1.Volume"},
                "x-kubernetes-patch-merge-key": "name",
                "x-kubernetes-patch-strategy": "merge,retainKeys"},
    "tolerations": {"type": "array", "items": {"type": "object"}}}},
  "io.k8s.api.core.v1.Container": {"properties": {
    "name": {"type": "string"}, "image": {"type": "string"},
    "args": {"type": "array", "items": {"type": "string"}},
    "env": {"type": "array", "items": {"$ref": "#/definitions/io.k8s.api.core.v1.EnvVar"},
            "x-kubernetes-patch-merge-key": "name", "x-kubernetes-patch-strategy": "merge"},
    "ports": {"type": "array", "items": {"$ref": "#/definitions/io.k8s.api.core.v1.ContainerPort"},
              "x-kubernetes-list-map-keys": ["containerPort", "protocol"],
              "x-kubernetes-list-type": "map",
              "x-kubernetes-patch-merge-key": "containerPort",
              "x-kubernetes-patch-strategy": "merge"},
    "volumeMounts": {"type": "array", "items": {"type": "object"},
                     "x-kubernetes-patch-merge-key": "mountPath",
                     "x-kubernetes-patch-strategy": "merge"}}},
  "io.k8s.api.core.v1.EnvVar": {"properties": {"name": {"type": "string"},
                                              "value": {"type": "string"}}},
  "io.k8s.api.core.v1.ContainerPort": {"properties": {"containerPort": {"type": "integer"},
                                                     "protocol": {"type": "string"}}},
  "io.k8s.api.core.v1.Volume": {"properties": {"name": {"type": "string"},
                                              "emptyDir": {"type": "object"},
                                              "configMap": {"type": "object"}}},
  "io.k8s.api.policy.v1.PodDisruptionBudget": {
   "x-kubernetes-group-version-kind": [{"group": "policy", "version": "v1",
                                        "kind": "PodDisruptionBudget"}],
   "properties": {"spec": {"$ref": "#/definitions/io.k8s.api.policy.v1.PodDisruptionBudgetSpec"}}},
  "io.k8s.api.policy.v1.PodDisruptionBudgetSpec": {"properties": {
    "selector": {"$ref": "#/definitions/io.k8s.apimachinery.pkg.apis.meta.v1.LabelSelector",
                 "x-kubernetes-patch-strategy": "replace"}}},
  "io.k8s.apimachinery.pkg.apis.meta.v1.LabelSelector": {"properties": {
    "matchLabels": {"type": "object", "additionalProperties": {"type": "string"}}}},
  "io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta": {"properties": {
    "name": {"type": "string"},
    "labels": {"type": "object", "additionalProperties": {"type": "string"}},
    "annotations": {"type": "object", "additionalProperties": {"type": "string"}},
    "finalizers": {"type": "array", "items": {"type": "string"},
                   "x-kubernetes-patch-strategy": "merge"}}}
 }
})";

// Finds the patch schema of a kind in the embedded document, which is parsed once on the first
// call and shared by later ones. The version is "v1" for each group, so a kind added to the
// document needs that version in its group-version-kind entry to be found. A kind the document
// lacks gives a null schema, which the Widget case below depends on.
PatchSchemaPtr SchemaFor(const std::string& group, const std::string& kind) {
  static const auto doc = discovery::OpenAPIDocument::Parse(kOpenAPI).value();
  return OpenAPIPatchSchema(doc, {group, group == "" ? "v1" : "v1", kind});
}

// Walks from the Deployment root down to the container ports, so each step has to resolve a "$ref"
// before the next field can be found. The merge tests below rest on this metadata; if this test
// fails too, look at the schema lookup before the merge code.
TEST(PatchSchemaTest, ReadsMergeKeysAndStrategiesThroughRefs) {
  auto deployment = SchemaFor("apps", "Deployment");
  ASSERT_NE(deployment, nullptr);
  auto spec = LookupField(deployment, "spec");
  // The "spec" property carries only a "$ref" and no patch extension, hence the empty strategy
  // list.
  EXPECT_TRUE(spec.meta.strategies.empty());
  auto strategy = LookupField(spec.schema, "strategy");
  // The extension sits beside the "$ref" on the property, not on the DeploymentStrategy type it
  // points to, so the lookup must read it before following the reference.
  EXPECT_EQ(strategy.meta.strategies, std::vector<std::string>{"retainKeys"});
  auto pod_spec = LookupField(LookupField(spec.schema, "template").schema, "spec").schema;
  auto volumes = LookupField(pod_spec, "volumes");
  EXPECT_EQ(volumes.meta.merge_key, "name");
  // One extension string can name several strategies: "merge,retainKeys" is split at the comma and
  // keeps its order.
  EXPECT_EQ(volumes.meta.strategies, (std::vector<std::string>{"merge", "retainKeys"}));
  // A list's schema is that of its elements.
  auto ports = LookupField(LookupField(pod_spec, "containers").schema, "ports");
  EXPECT_EQ(ports.meta.merge_key, "containerPort");
  EXPECT_TRUE(ports.meta.Has("merge"));
  // Neither an undeclared field nor a null schema is an error. Both give an empty answer, so a
  // caller can descend through fields the schema does not know without checking each step.
  EXPECT_TRUE(LookupField(pod_spec, "unknownField").meta.strategies.empty());
  EXPECT_EQ(LookupField(nullptr, "x").schema, nullptr);
  EXPECT_EQ(SchemaFor("example.com", "Widget"), nullptr);
}

// Builds the patch for a pair of fixtures, <prefix>_current.json and <prefix>_modified.json. The
// configuration applied last has no fixture of its own, because it is read from the annotation in
// the live object. The Deployment schema is fixed here, so fixtures of another kind would need a
// different helper.
json ThreeWayFromTestdata(const std::string& prefix) {
  json current = Testdata(prefix + "_current.json");
  // The annotation holds a JSON document as a string, hence the second parse. If it is absent,
  // operator[] inserts a null and get<std::string> throws, so a fixture without the annotation
  // fails at this point.
  json original = json::parse(
      current["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"]
          .get<std::string>());
  auto patch = CreateThreeWayStrategicMergePatch(original, Testdata(prefix + "_modified.json"),
                                                 current, SchemaFor("apps", "Deployment"), true);
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns json. The
  // failure is recorded here instead, and the null returned below then differs from the expected
  // patch in the caller.
  EXPECT_TRUE(patch) << patch.error().Message();
  return patch ? *patch : json();
}

// The body kubectl 1.32 sent for a Deployment whose new manifest changes the image and args,
// drops a label, an env var and a port, adds a port, reorders the containers, switches the
// strategy to Recreate and the volume from emptyDir to configMap. Applying it to the live
// object gives the spec the server answered with.
TEST(StrategicMergePatchTest, MatchesKubectlForDeployment) {
  // Checks two things separately: the patch must equal the recorded one, and applying it to the
  // live fixture must give the recorded spec. A failure in only the second comparison points at
  // the apply side.
  json patch = ThreeWayFromTestdata("deployment");
  EXPECT_EQ(patch, Testdata("deployment_patch.json"));
  auto schema = SchemaFor("apps", "Deployment");
  auto result = ApplyStrategicMergePatch(Testdata("deployment_current.json"), patch, schema);
  ASSERT_TRUE(result) << result.error().Message();
  // The server defaults the protocol of the added port after merging.
  json& added_port = (*result)["spec"]["template"]["spec"]["containers"][1]["ports"][1];
  // The added port is asserted to hold nothing but its number before the protocol is filled in, so
  // a merge that wrongly supplied a protocol itself would not be hidden by the next line. The
  // reference points into the result, so the assignment changes the spec compared below. The
  // indexes rely on the merged order: second container, second port.
  ASSERT_EQ(added_port, json::parse(R"({"containerPort":443})"));
  added_port["protocol"] = "TCP";
  EXPECT_EQ((*result)["spec"], Testdata("deployment_patched_spec.json"));
}

// The next apply adds a container whose env and ports are not in merge-key order, and
// finalizers the live object lacks: kubectl sends the new element and the new set as written.
TEST(StrategicMergePatchTest, MatchesKubectlForAddedContainer) {
  // Only the patch is compared here; it is not applied to the live object as in the test above.
  EXPECT_EQ(ThreeWayFromTestdata("deployment_add"), Testdata("deployment_add_patch.json"));
}

// One row of the three-way table, with the documents held as JSON text. The group and kind select
// the schema, and with it how lists merge. The text "null" for the original stands for an object
// with no earlier configuration.
struct ThreeWayCase {
  const char* name;
  const char* group;
  const char* kind;
  const char* original;
  const char* modified;
  const char* current;
  const char* patch;
  const char* result;  // the patch applied to current
};

// Runs the full cycle on small documents. In the finalizers case, original [x,y], manifest [y,z]
// and live [x,y,w] give three parts: x is deleted because the manifest dropped it, z is sent
// because the live object lacks it, and [y,z] is the order. Applying removes x, adds z and keeps
// w, which only the live object has, for a result of [y,z,w].
TEST(StrategicMergePatchTest, ThreeWayPatches) {
  // Dropping a whole map differs from dropping one key: when the manifest loses "annotations" or
  // "labels" itself, the patch sets the map to null, and live-only keys inside it go too. In the
  // containers case a changes image, d is new and b was dropped, so the patch holds a and d
  // followed by a delete entry for b. The unchanged c appears only in the order list, and the
  // live-only e survives at the end.
  const ThreeWayCase cases[] = {
      {"map keys added and removed; live-only keys stay", "", "Pod",
       R"({"metadata":{"labels":{"app":"web","tier":"fe"}}})",
       R"({"metadata":{"labels":{"app":"web","env":"prod"}}})",
       R"({"metadata":{"labels":{"app":"web","tier":"fe","owner":"x"}}})",
       R"({"metadata":{"labels":{"env":"prod","tier":null}}})",
       R"({"metadata":{"labels":{"app":"web","env":"prod","owner":"x"}}})"},
      {"null in the manifest deletes the live value", "apps", "Deployment", "{}",
       R"({"spec":{"replicas":null}})", R"({"spec":{"replicas":3,"paused":true}})",
       R"({"spec":{"replicas":null}})", R"({"spec":{"paused":true}})"},
      {"nested map dropped from the manifest", "apps", "Deployment",
       R"({"spec":{"template":{"metadata":{"annotations":{"a":"1"}}}}})",
       R"({"spec":{"template":{"metadata":{}}}})",
       R"({"spec":{"template":{"metadata":{"annotations":{"a":"1","b":"2"}}}}})",
       R"({"spec":{"template":{"metadata":{"annotations":null}}}})",
       R"({"spec":{"template":{"metadata":{}}}})"},
      {"nothing to do", "apps", "Deployment", R"({"spec":{"replicas":2}})",
       R"({"spec":{"replicas":2}})", R"({"spec":{"replicas":2,"paused":false}})", "{}",
       R"({"spec":{"replicas":2,"paused":false}})"},
      {"live change is overwritten by the manifest", "apps", "Deployment",
       R"({"spec":{"replicas":2}})", R"({"spec":{"replicas":3}})", R"({"spec":{"replicas":5}})",
       R"({"spec":{"replicas":3}})", R"({"spec":{"replicas":3}})"},
      {"removed from the manifest although changed live", "", "Pod",
       R"({"metadata":{"labels":{"a":"1"}}})", R"({"metadata":{}})",
       R"({"metadata":{"labels":{"a":"9","b":"2"}}})", R"({"metadata":{"labels":null}})",
       R"({"metadata":{}})"},
      {"replace-strategy scalar list is sent whole", "", "Pod",
       R"({"spec":{"containers":[{"name":"c","args":["x","y"]}]}})",
       R"({"spec":{"containers":[{"name":"c","args":["y","x"]}]}})",
       R"({"spec":{"containers":[{"name":"c","args":["x","y"],"image":"i"}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"c"}],
                   "containers":[{"args":["y","x"],"name":"c"}]}})",
       R"({"spec":{"containers":[{"name":"c","args":["y","x"],"image":"i"}]}})"},
      {"merge-strategy scalar list is a set", "", "Pod", R"({"metadata":{"finalizers":["x","y"]}})",
       R"({"metadata":{"finalizers":["y","z"]}})", R"({"metadata":{"finalizers":["x","y","w"]}})",
       R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["x"],
                       "$setElementOrder/finalizers":["y","z"],"finalizers":["z"]}})",
       R"({"metadata":{"finalizers":["y","z","w"]}})"},
      {"list of maps: change, add, remove and reorder by merge key", "", "Pod",
       R"({"spec":{"containers":[{"name":"a","image":"1"},{"name":"b","image":"1"},
                                 {"name":"c","image":"1"}]}})",
       R"({"spec":{"containers":[{"name":"c","image":"1"},{"name":"a","image":"2"},
                                 {"name":"d","image":"1"}]}})",
       R"({"spec":{"containers":[{"name":"a","image":"1","imagePullPolicy":"Always"},
                                 {"name":"b","image":"1"},{"name":"c","image":"1"},
                                 {"name":"e","image":"1"}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"c"},{"name":"a"},{"name":"d"}],
                   "containers":[{"image":"2","name":"a"},{"image":"1","name":"d"},
                                 {"$patch":"delete","name":"b"}]}})",
       R"({"spec":{"containers":[{"name":"c","image":"1"},
                                 {"name":"a","image":"2","imagePullPolicy":"Always"},
                                 {"name":"d","image":"1"},{"name":"e","image":"1"}]}})"},
      {"reorder only", "", "Pod", R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})",
       R"({"spec":{"containers":[{"name":"b"},{"name":"a"}]}})",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"b"},{"name":"a"}]}})",
       R"({"spec":{"containers":[{"name":"b"},{"name":"a"}]}})"},
      {"env var removed; a live-only env var stays", "", "Pod",
       R"({"spec":{"containers":[{"name":"n","env":[{"name":"A","value":"1"},
                                                     {"name":"B","value":"2"}]}]}})",
       R"({"spec":{"containers":[{"name":"n","env":[{"name":"A","value":"1"}]}]}})",
       R"({"spec":{"containers":[{"name":"n","env":[{"name":"A","value":"1"},
                  {"name":"B","value":"2"},{"name":"C","value":"3"}]}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"n"}],
                   "containers":[{"$setElementOrder/env":[{"name":"A"}],
                                  "env":[{"$patch":"delete","name":"B"}],"name":"n"}]}})",
       R"({"spec":{"containers":[{"name":"n","env":[{"name":"A","value":"1"},
                                                     {"name":"C","value":"3"}]}]}})"},
      {"numeric merge key (ports)", "", "Pod",
       R"({"spec":{"containers":[{"name":"n","ports":[{"containerPort":80},
                                                       {"containerPort":8080}]}]}})",
       R"({"spec":{"containers":[{"name":"n","ports":[{"containerPort":8080,"name":"alt"},
                                                       {"containerPort":443}]}]}})",
       R"({"spec":{"containers":[{"name":"n","ports":[{"containerPort":80,"protocol":"TCP"},
                                          {"containerPort":8080,"protocol":"TCP"}]}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"n"}],
                   "containers":[{"$setElementOrder/ports":[{"containerPort":8080},
                                                           {"containerPort":443}],
                                  "name":"n",
                                  "ports":[{"containerPort":8080,"name":"alt"},
                                           {"containerPort":443},
                                           {"$patch":"delete","containerPort":80}]}]}})",
       R"({"spec":{"containers":[{"name":"n","ports":[
             {"containerPort":8080,"name":"alt","protocol":"TCP"},{"containerPort":443}]}]}})"},
      {"list without strategy is replaced", "", "Pod", R"({"spec":{"tolerations":[{"key":"a"}]}})",
       R"({"spec":{"tolerations":[{"key":"b"}]}})",
       R"({"spec":{"tolerations":[{"key":"a"},{"key":"live"}]}})",
       R"({"spec":{"tolerations":[{"key":"b"}]}})", R"({"spec":{"tolerations":[{"key":"b"}]}})"},
      {"replace strategy sends the object whole", "policy", "PodDisruptionBudget",
       R"({"spec":{"selector":{"matchLabels":{"a":"1"}}}})",
       R"({"spec":{"selector":{"matchLabels":{"b":"2"}}}})",
       R"({"spec":{"selector":{"matchLabels":{"a":"1"}}}})",
       R"({"spec":{"selector":{"matchLabels":{"b":"2"}}}})",
       R"({"spec":{"selector":{"matchLabels":{"b":"2"}}}})"},
      {"retainKeys drops keys the manifest no longer names", "apps", "Deployment",
       R"({"spec":{"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":"1"}}}})",
       R"({"spec":{"strategy":{"type":"Recreate"}}})",
       R"({"spec":{"strategy":{"type":"RollingUpdate",
                               "rollingUpdate":{"maxSurge":"1","maxUnavailable":"25%"}}}})",
       R"({"spec":{"strategy":{"$retainKeys":["type"],"rollingUpdate":null,"type":"Recreate"}}})",
       R"({"spec":{"strategy":{"type":"Recreate"}}})"},
      {"no last-applied configuration: nothing is removed", "", "Pod", "null",
       R"({"metadata":{"labels":{"a":"1"}},"spec":{"containers":[{"name":"n","image":"2"}]}})",
       R"({"metadata":{"labels":{"b":"1"}},"spec":{"containers":[{"name":"n","image":"1"},
                                                                {"name":"s","image":"1"}]}})",
       R"({"metadata":{"labels":{"a":"1"}},
           "spec":{"$setElementOrder/containers":[{"name":"n"}],
                   "containers":[{"image":"2","name":"n"}]}})",
       R"({"metadata":{"labels":{"a":"1","b":"1"}},
           "spec":{"containers":[{"name":"n","image":"2"},{"name":"s","image":"1"}]}})"},
      {"kind without patch metadata merges like plain JSON", "example.com", "Widget",
       R"({"spec":{"containers":[{"name":"a"}]}})", R"({"spec":{"containers":[{"name":"b"}]}})",
       R"({"spec":{"containers":[{"name":"a"},{"name":"x"}]}})",
       R"({"spec":{"containers":[{"name":"b"}]}})", R"({"spec":{"containers":[{"name":"b"}]}})"},
  };
  for (const auto& c : cases) {
    // The schema is null for the Widget row and is passed on as it is. Without a merge key the
    // containers list is replaced whole, so the live-only element x disappears, whereas in the Pod
    // rows a live-only container stays.
    auto schema = SchemaFor(c.group, c.kind);
    json current = json::parse(c.current);
    // Overwrite is on, so a live value that differs from both other documents does not stop the
    // patch: with replicas 2 applied last, 3 in the manifest and 5 live, the patch simply sets 3.
    auto patch = CreateThreeWayStrategicMergePatch(json::parse(c.original), json::parse(c.modified),
                                                   current, schema, true);
    // A failed assertion leaves the whole test, so later rows do not run, but it must stop here
    // because the patch is dereferenced next. The comparisons use EXPECT so that a mismatch in one
    // row still lets the others report.
    ASSERT_TRUE(patch) << c.name << ": " << patch.error().Message();
    // Key order inside objects does not count in this comparison, but element order in arrays
    // does. That pins the position of delete entries, which come after the changed and added
    // elements, as well as the order lists.
    EXPECT_EQ(*patch, json::parse(c.patch)) << c.name << "\n got " << patch->dump();
    // The patch goes onto the same live document it was computed from, so the expected result also
    // shows what must survive: in the ports case 8080 keeps its live protocol "TCP" while gaining
    // the name "alt".
    auto result = ApplyStrategicMergePatch(current, *patch, schema);
    ASSERT_TRUE(result) << c.name << ": " << result.error().Message();
    EXPECT_EQ(*result, json::parse(c.result)) << c.name << "\n got " << result->dump();
  }
}

// Checks the round trip and not the patch text, so a different but equivalent patch would still
// pass. The edits cover a label, the retainKeys strategy, a container swapped for another and an
// env var replaced inside a container that stays.
TEST(StrategicMergePatchTest, TwoWayPatchTurnsOriginalIntoModified) {
  auto schema = SchemaFor("apps", "Deployment");
  json original = json::parse(R"({"metadata":{"labels":{"a":"1","b":"2"}},
      "spec":{"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":"1"}},
              "template":{"spec":{"containers":[{"name":"a","env":[{"name":"X","value":"1"}]},
                                                {"name":"b"}]}}}})");
  json modified = json::parse(R"({"metadata":{"labels":{"a":"1","c":"3"}},
      "spec":{"strategy":{"type":"Recreate"},
              "template":{"spec":{"containers":[{"name":"a","env":[{"name":"Y","value":"2"}]},
                                                {"name":"c"}]}}}})");
  auto patch = CreateTwoWayStrategicMergePatch(original, modified, schema);
  ASSERT_TRUE(patch) << patch.error().Message();
  auto result = ApplyStrategicMergePatch(original, *patch, schema);
  ASSERT_TRUE(result) << result.error().Message();
  // Full equality is possible because the target is the original itself. There is no live-only
  // content to preserve, so whatever the patch fails to delete shows up as a difference.
  EXPECT_EQ(*result, modified) << patch->dump();
}

// Feeds hand-written patches to the apply side alone, reaching forms that the three-way table does
// not produce, such as "$patch" set to "replace" or a delete that matches several elements.
TEST(StrategicMergePatchTest, AppliesDirectives) {
  struct Case {
    const char* name;
    const char* target;
    const char* patch;
    const char* want;
  };
  // "$patch": "delete" on a map empties it but leaves the key with {}. A "replace" element affects
  // the whole list even when it comes last, and is itself dropped. For ordering, live [a,x,b,c]
  // with order [c,b,a] gives [x,c,b,a]: x stands at live index 1, ahead of c at index 3, so it
  // goes first, and the named items then follow in patch order.
  const Case cases[] = {
      {"$patch: replace on a map", R"({"metadata":{"labels":{"a":"1","b":"2"}}})",
       R"({"metadata":{"labels":{"$patch":"replace","c":"3"}}})",
       R"({"metadata":{"labels":{"c":"3"}}})"},
      {"$patch: delete on a map", R"({"metadata":{"labels":{"a":"1"},"name":"x"}})",
       R"({"metadata":{"labels":{"$patch":"delete"}}})",
       R"({"metadata":{"labels":{},"name":"x"}})"},
      {"$patch: replace element replaces the list",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]}})",
       R"({"spec":{"containers":[{"name":"z","image":"i"},{"$patch":"replace"}]}})",
       R"({"spec":{"containers":[{"name":"z","image":"i"}]}})"},
      {"$patch: delete element removes every match",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"},{"name":"a","image":"2"}]}})",
       R"({"spec":{"containers":[{"name":"a","$patch":"delete"}]}})",
       R"({"spec":{"containers":[{"name":"b"}]}})"},
      {"$deleteFromPrimitiveList removes duplicates too",
       R"({"metadata":{"finalizers":["x","y","x","z"]}})",
       R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["x"]}})",
       R"({"metadata":{"finalizers":["y","z"]}})"},
      {"$retainKeys inside a list element",
       R"({"spec":{"volumes":[{"name":"d","emptyDir":{}},{"name":"e","emptyDir":{}}]}})",
       R"({"spec":{"volumes":[{"$retainKeys":["configMap","name"],"configMap":{"name":"c"},
                                "name":"d"}]}})",
       R"({"spec":{"volumes":[{"name":"d","configMap":{"name":"c"}},{"name":"e","emptyDir":{}}]}})"},
      {"patch order beats live order; a live-only item stays ahead of later patch items",
       R"({"spec":{"containers":[{"name":"a"},{"name":"x"},{"name":"b"},{"name":"c"}]}})",
       R"({"spec":{"$setElementOrder/containers":[{"name":"c"},{"name":"b"},{"name":"a"}]}})",
       R"({"spec":{"containers":[{"name":"x"},{"name":"c"},{"name":"b"},{"name":"a"}]}})"},
      {"nulls inside an added value mean nothing", R"({})",
       R"({"spec":{"extra":{"a":null,"b":1}}})", R"({"spec":{"extra":{"b":1}}})"},
      {"null for a missing key is ignored", R"({"spec":{}})", R"({"spec":{"gone":null}})",
       R"({"spec":{}})"},
  };
  // One Pod schema serves all rows. The "extra" and "gone" fields are not declared in it, so those
  // rows also show that null handling works for unknown fields.
  auto schema = SchemaFor("", "Pod");
  for (const auto& c : cases) {
    auto result = ApplyStrategicMergePatch(json::parse(c.target), json::parse(c.patch), schema);
    ASSERT_TRUE(result) << c.name << ": " << result.error().Message();
    EXPECT_EQ(*result, json::parse(c.want)) << c.name << "\n got " << result->dump();
  }
}

// Each patch must be refused with an error result and not applied in part. The expected text is
// only a fragment, since a message may go on to print the offending value.
TEST(StrategicMergePatchTest, RejectsMalformedPatches) {
  struct Case {
    const char* patch;
    const char* error;
  };
  // Two rows break agreement between parts of a patch. "$retainKeys" has to list each key the
  // patch itself sets, and here configMap is missing from it. "$setElementOrder" has to cover the
  // elements sent beside it, and here it names b while the list sends a. The last row has a
  // directive with nothing after the slash, so there is no field to order.
  const Case cases[] = {
      {R"({"spec":{"containers":[{"$patch":"merge"}]}})",
       "merging lists cannot yet be specified in the patch"},
      {R"({"metadata":{"labels":{"$patch":"bogus"}}})", "unknown patch type: bogus in map: "},
      {R"({"spec":{"containers":[{"image":"i"}]}})", "does not contain declared merge key: name"},
      {R"({"spec":{"volumes":[{"$retainKeys":["name"],"name":"d","configMap":{}}]}})",
       "invalid patch format of retainKeys"},
      {R"({"spec":{"$setElementOrder/containers":[{"name":"b"}],"containers":[{"name":"a"}]}})",
       "doesn't match $setElementOrder list"},
      {R"({"metadata":{"$setElementOrder/":[]}})", "invalid patch format of setElementOrder list"},
  };
  // The target holds the container and the volume that the patches refer to by name, so the
  // rejections concern the form of the patch and not an absent element.
  json target = json::parse(R"({"metadata":{"labels":{"a":"1"}},
      "spec":{"containers":[{"name":"a"}],"volumes":[{"name":"d","emptyDir":{}}]}})");
  auto schema = SchemaFor("", "Pod");
  for (const auto& c : cases) {
    auto result = ApplyStrategicMergePatch(target, json::parse(c.patch), schema);
    ASSERT_FALSE(result) << c.patch;
    EXPECT_NE(result.error().Message().find(c.error), std::string::npos)
        << result.error().Message();
  }
  // This error arises while a patch is created, not applied. The finalizers have the merge
  // strategy and are compared element by element, and an element that is itself a list is refused.
  auto lists = CreateTwoWayStrategicMergePatch(
      json::parse(R"({"metadata":{"finalizers":[["a"]]}})"),
      json::parse(R"({"metadata":{"finalizers":[["b"]]}})"), schema);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error().Message(), "lists of lists are not supported");
}

// With overwrite off, the fields the patch sets are checked against what changed between the last
// configuration and the live object. Replicas goes from 2 to 3 in the manifest and from 2 to 5
// live, so both sides touch the same field and the call fails.
TEST(StrategicMergePatchTest, WithoutOverwriteLiveChangesConflict) {
  auto schema = SchemaFor("apps", "Deployment");
  json original = json::parse(R"({"spec":{"replicas":2,"paused":false}})");
  json modified = json::parse(R"({"spec":{"replicas":3,"paused":false}})");
  auto conflict = CreateThreeWayStrategicMergePatch(
      original, modified, json::parse(R"({"spec":{"replicas":5,"paused":false}})"), schema, false);
  ASSERT_FALSE(conflict);
  // The type is checked as well as the text, so that a caller can tell a conflict from other
  // failures without reading the message.
  ASSERT_NE(conflict.error().As<ConflictError>(), nullptr);
  // The message prints both sides as YAML: the patch with 3, then the live change with 5. The
  // field paused is equal in the three documents, so it must appear in neither part. The blank
  // lines are part of the expected text.
  EXPECT_EQ(conflict.error().Message(),
            "patch:\nspec:\n  replicas: 3\n\nconflicts with changes made from original to "
            "current:\nspec:\n  replicas: 5\n\n");
  // A live change elsewhere does not conflict.
  auto ok = CreateThreeWayStrategicMergePatch(
      original, modified,
      json::parse(R"({"spec":{"replicas":2,"paused":false,"minReadySeconds":5}})"), schema, false);
  ASSERT_TRUE(ok) << ok.error().Message();
  // The live minReadySeconds is neither sent nor deleted, because neither the last configuration
  // nor the manifest names it. Only the manifest's own change of replicas remains.
  EXPECT_EQ(*ok, json::parse(R"({"spec":{"replicas":3}})"));
}

}  // namespace
}  // namespace kube::patch
