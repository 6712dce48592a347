/*
 * Covers wildcard matching, the lookup of pod specs, normalization and the patches computed from
 * them. The first three groups call the helpers directly on small JSON values. The last runs
 * CalculatePatches with a change function that uses PodSpecOf, so it also shows how a lookup error
 * reaches the resulting patch list. No server is involved, since nothing here is sent.
 */
#include "kube/set/pod_template.h"

#include <gtest/gtest.h>

#include "kube/set/patches.h"

namespace kube::set {
namespace {

using nlohmann::json;

TEST(SelectStringTest, MatchesAsKubectlsWildcardsDo) {
  struct Case {
    const char* s;
    const char* spec;
    bool match;
  };
  const Case cases[] = {
      {"app", "*", true},
      {"app", "app", true},
      {"app", "ap", false},
      {"app", "a*", true},
      {"ap", "*p", true},
      // The last part is taken where it first occurs, so it must end the name there.
      {"app", "*p", false},
      {"app", "b*", false},
      {"sidecar", "s*r", true},
      {"sidecar", "s*x", false},
      {"a-b-c", "a*c", true},
      // The first part is not anchored at the start, as in kubectl.
      {"ab", "b*", true},
      // Later parts are found relative to the previous one but compared as absolute offsets.
      {"abcabc", "a*c*c", false},
  };
  // The pattern is printed with each mismatch, and the loop goes on, so one run shows all the
  // failing rows.
  for (const auto& c : cases) {
    EXPECT_EQ(SelectString(c.s, c.spec), c.match) << c.s << " " << c.spec;
  }
}

TEST(PodSpecOfTest, FindsTheSpecOfEachWorkloadAndNamesOtherTypes) {
  const std::vector<std::pair<json, std::vector<std::string>>> found = {
      {{{"apiVersion", "v1"}, {"kind", "Pod"}}, {"spec"}},
      {{{"apiVersion", "v1"}, {"kind", "ReplicationController"}}, {"spec", "template", "spec"}},
      {{{"apiVersion", "apps/v1"}, {"kind", "StatefulSet"}}, {"spec", "template", "spec"}},
      {{{"apiVersion", "extensions/v1beta1"}, {"kind", "DaemonSet"}}, {"spec", "template", "spec"}},
      {{{"apiVersion", "batch/v1"}, {"kind", "CronJob"}},
       {"spec", "jobTemplate", "spec", "template", "spec"}},
  };
  // The bindings are copies on purpose: PodSpecOf needs an object it can change, and the table is
  // const.
  for (auto [obj, path] : found) {
    auto spec = PodSpecOf(obj);
    ASSERT_TRUE(spec) << obj;
    (**spec)["marker"] = true;
    // Walking the expected path by hand and finding the marker there proves that the returned
    // pointer leads into the object itself, at the right depth, and not to a copy.
    const json* at = &obj;
    for (const auto& key : path) at = &(*at)[key];
    EXPECT_EQ((*at)["marker"], true) << obj;
  }
  // Service and Ingress are built-in kinds without a pod template, so they get a typed name.
  // Widget is unknown and falls back to the generic one.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"apiVersion", "v1"}, {"kind", "Service"}}, "*v1.Service"},
      {{{"apiVersion", "networking.k8s.io/v1"}, {"kind", "Ingress"}}, "*v1.Ingress"},
      {{{"apiVersion", "example.com/v1"}, {"kind", "Widget"}}, "*unstructured.Unstructured"},
  };
  for (auto [obj, type] : refused) {
    auto spec = PodSpecOf(obj);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().Message(),
              "the object is not a pod or does not have a pod template: " + type);
  }
}

TEST(NormalizeAsTypedTest, AddsWhatTheTypedObjectsAlwaysWrite) {
  json d = json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"w"},
      "spec":{"template":{"spec":{"containers":[{"name":"c","env":[{"name":"E","value":""}],
      "ports":[{"name":"http"}]}]}}}})");
  NormalizeAsTyped(d);
  // The empty value of E disappears, while the port without a number gains containerPort 0. The
  // strategy, status and resources appear as empty objects, and both metadata levels get a null
  // timestamp.
  EXPECT_EQ(d, json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment",
      "metadata":{"name":"w","creationTimestamp":null},
      "spec":{"strategy":{},"template":{"metadata":{"creationTimestamp":null},
        "spec":{"containers":[{"name":"c","env":[{"name":"E"}],"ports":[{"name":"http",
        "containerPort":0}],"resources":{}}]}}},
      "status":{}})"));
  // Other kinds stay as they are.
  json svc = {{"apiVersion", "v1"}, {"kind", "Service"}, {"metadata", {{"name", "s"}}}};
  const json before = svc;
  NormalizeAsTyped(svc);
  EXPECT_EQ(svc, before);
}

TEST(CalculatePatchesTest, LeavesOutObjectsTheChangeSkipsAndKeepsErrors) {
  std::vector<std::shared_ptr<resource::Info>> infos;
  // The Service in the middle has no pod spec for PodSpecOf, so the change fails there, between
  // two objects where it works.
  for (const char* kind : {"Pod", "Service", "Pod"}) {
    auto info = std::make_shared<resource::Info>();
    info->object = {{"apiVersion", "v1"},
                    {"kind", kind},
                    {"metadata", {{"name", "x"}, {"creationTimestamp", "t"}}},
                    {"spec", {{"containers", {{{"name", "c"}, {"image", "a"}}}}}},
                    {"status", json::object()}};
    infos.push_back(info);
  }
  int calls = 0;
  // KUBE_TRY passes the error of PodSpecOf on as the result of the change. The counter is raised
  // first, so the calls are numbered 1 to 3 even though the second fails.
  auto patches = CalculatePatches(infos, [&](api::Object& obj) -> Result<bool> {
    ++calls;
    json* spec = KUBE_TRY(PodSpecOf(obj));
    (*spec)["containers"][0]["image"] = "b";
    return calls == 1;  // the third object is left out
  });
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_FALSE(patches[0].err);
  // The container's name is there because the list is merged by it, next to the directive that
  // keeps the order. The empty resources that normalization adds are absent, since both sides of
  // the comparison have them.
  EXPECT_EQ(patches[0].patch, json::parse(R"({"spec":{"$setElementOrder/containers":[{"name":"c"}],
                "containers":[{"image":"b","name":"c"}]}})"));
  ASSERT_TRUE(patches[1].err);
  // The result skips objects that were left out, so an entry must be tied to its object by the
  // info pointer, not by its index.
  EXPECT_EQ(patches[1].info, infos[1].get());
}

}  // namespace
}  // namespace kube::set
