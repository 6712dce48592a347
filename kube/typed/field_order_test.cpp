/*
 * Feeds parsed JSON objects through InTypedOrder and compares the compact text that MarshalOrdered
 * writes. The comparison is on text because key order is what matters here, and comparing sorted
 * JSON values would not show it. One test follows a deeply nested workload of known types; the
 * other is a table of inputs where type knowledge runs out at some level.
 */
#include "kube/typed/field_order.h"

#include <gtest/gtest.h>

namespace kube::typed {
namespace {

using nlohmann::json;

// Our objects hold sorted keys (nlohmann::json); the reorder must give Go's struct order at
// every depth, through lists, inlined structs and the types of nested fields.
TEST(InTypedOrderTest, NestedTypesFollowTheirDeclaredOrder) {
  // The scrambled key order in this text does not reach the reorder: nlohmann::json sorts keys
  // while parsing, so the input starts out alphabetical at every level.
  const json deployment = json::parse(R"({
    "status": {},
    "spec": {
      "template": {
        "spec": {
          "volumes": [{"secret": {"secretName": "s", "defaultMode": 420}, "name": "v"}],
          "containers": [{
            "resources": {"requests": {"memory": "1Gi", "cpu": "1"}, "limits": {"cpu": "2"}},
            "readinessProbe": {"periodSeconds": 5, "httpGet": {"port": 80, "path": "/"}},
            "name": "web",
            "image": "nginx",
            "env": [{"valueFrom": {"fieldRef": {"fieldPath": "metadata.name",
                                                "apiVersion": "v1"}}, "name": "POD"}]
          }]
        },
        "metadata": {"labels": {"b": "2", "a": "1"}, "creationTimestamp": null}
      },
      "selector": {"matchLabels": {"app": "web"}},
      "replicas": 1
    },
    "metadata": {"namespace": "ns", "name": "web", "labels": {"z": "1", "a": "2"}},
    "kind": "Deployment",
    "apiVersion": "apps/v1"
  })");
  // Struct fields and map keys differ here: metadata gives name, namespace, labels, where sorting
  // would put labels first, while the keys inside labels are sorted, a before z. The same type
  // applies again inside the pod template, where creationTimestamp comes before labels.
  EXPECT_EQ(
      MarshalOrdered(InTypedOrder(deployment)),
      R"({"kind":"Deployment","apiVersion":"apps/v1",)"
      R"("metadata":{"name":"web","namespace":"ns","labels":{"a":"2","z":"1"}},)"
      R"("spec":{"replicas":1,"selector":{"matchLabels":{"app":"web"}},)"
      R"("template":{"metadata":{"creationTimestamp":null,"labels":{"a":"1","b":"2"}},)"
      R"("spec":{"volumes":[{"name":"v","secret":{"secretName":"s","defaultMode":420}}],)"
      R"("containers":[{"name":"web","image":"nginx",)"
      R"("env":[{"name":"POD","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"metadata.name"}}}],)"
      R"("resources":{"limits":{"cpu":"2"},"requests":{"cpu":"1","memory":"1Gi"}},)"
      R"("readinessProbe":{"httpGet":{"path":"/","port":80},"periodSeconds":5}}]}}},)"
      R"("status":{}})");
}

// What the types do not declare keeps sorted order after the declared fields, and kinds not
// known here (or known kinds of another apiVersion) keep sorted keys throughout.
TEST(InTypedOrderTest, UnknownKeysAndKindsStaySorted) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // Whether kind or apiVersion comes first shows if the root type was recognised: kind leads in
  // the Pod and CronJob cases, apiVersion in the two sorted ones. In the Pod case the container's
  // name moves ahead of aa and zz, which its type does not declare. In the CronJob case
  // jobTemplate is a list where an object belongs, and its element still comes out, with a before
  // b.
  const Case cases[] = {
      {"unknown fields follow the known ones",
       R"({"zeta":1,"spec":{"nodeName":"n","containers":[{"zz":1,"aa":2,"name":"c"}]},"kind":"Pod","apiVersion":"v1","alpha":true})",
       R"({"kind":"Pod","apiVersion":"v1","spec":{"containers":[{"name":"c","aa":2,"zz":1}],"nodeName":"n"},"alpha":true,"zeta":1})"},
      {"unknown kind", R"({"spec":{"b":1,"a":2},"kind":"Widget","apiVersion":"example.com/v1"})",
       R"({"apiVersion":"example.com/v1","kind":"Widget","spec":{"a":2,"b":1}})"},
      {"known kind of another group",
       R"({"spec":{"replicas":1,"paused":true},"kind":"Deployment","apiVersion":"extensions/v1beta1"})",
       R"({"apiVersion":"extensions/v1beta1","kind":"Deployment","spec":{"paused":true,"replicas":1}})"},
      {"a field of the wrong shape is kept as it is",
       R"({"spec":{"template":"x","jobTemplate":[{"b":1,"a":2}]},"kind":"CronJob","apiVersion":"batch/v1"})",
       R"({"kind":"CronJob","apiVersion":"batch/v1","spec":{"jobTemplate":[{"a":2,"b":1}],"template":"x"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarshalOrdered(InTypedOrder(json::parse(c.input))), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kube::typed
