/*
 * Pins down MaskSecretValues with two tables of behaviour: bodies whose secret values must be
 * replaced, and bodies that must come back untouched. The comparisons are on exact text, so they
 * fix the output format as well as the masking. A masked body is written out again as compact JSON
 * with its keys sorted, while a body left alone keeps its own spacing and key order.
 */
#include "kube/rest/secret_mask.h"

#include <gtest/gtest.h>

namespace kube::rest {
namespace {

// Each case feeds one body and URL path through the masker. Between them they cover the ways a
// Secret is recognised: by its own kind, by the kind of the list around it, by the path it is sent
// to, and inside the text of an annotation.
TEST(MaskSecretValues, MasksSecretDataWhereverASecretTravels) {
  // The last-applied annotation quotes the applied Secret, so its text needs masking too.
  const std::string annotated =
      R"({"apiVersion":"v1","kind":"Secret","metadata":{"annotations":{"kubectl.kubernetes.io/last-applied-configuration":"{\"apiVersion\":\"v1\",\"data\":{\"pw\":\"czNjcjN0\"},\"kind\":\"Secret\",\"stringData\":{\"k\":\"clear\"}}\n"},"name":"s"},"data":{"pw":"czNjcjN0"},"type":"Opaque"})";
  // The members are filled by position below, so keep the order name, body, path, want.
  struct Case {
    std::string name, body, path, want;
  };
  // Newlines differ by place: the one ending the annotation's text is kept, while the one after
  // the last watch event is not, so two input lines give two output lines with a single newline
  // between them. A null data member stays null, since it holds no value to mask.
  const Case cases[] = {
      {"a Secret reply, with the annotation that copies it", annotated,
       "/api/v1/namespaces/d/secrets/s",
       R"({"apiVersion":"v1","data":{"pw":"<masked>"},"kind":"Secret","metadata":{"annotations":{"kubectl.kubernetes.io/last-applied-configuration":"{\"apiVersion\":\"v1\",\"data\":{\"pw\":\"<masked>\"},\"kind\":\"Secret\",\"stringData\":{\"k\":\"<masked>\"}}\n"},"name":"s"},"type":"Opaque"})"},
      {"a list, whose items carry no kind",
       R"({"kind":"SecretList","items":[{"metadata":{"name":"a"},"data":{"x":"eA==","y":"eQ=="}},{"metadata":{"name":"b"}}]})",
       "/api/v1/secrets",
       R"({"items":[{"data":{"x":"<masked>","y":"<masked>"},"metadata":{"name":"a"}},{"metadata":{"name":"b"}}],"kind":"SecretList"})"},
      {"a merge patch sent to a Secret has no kind", R"({"stringData":{"k":"v"},"data":null})",
       "/api/v1/namespaces/d/secrets/s", R"({"data":null,"stringData":{"k":"<masked>"}})"},
      {"a JSON patch sent to a Secret",
       R"([{"op":"replace","path":"/data/pw","value":"bmV3"},{"op":"add","path":"/metadata/labels/a","value":"b"},{"op":"add","path":"/stringData","value":{"k":"v"}}])",
       "/api/v1/namespaces/d/secrets/s",
       R"([{"op":"replace","path":"/data/pw","value":"<masked>"},{"op":"add","path":"/metadata/labels/a","value":"b"},{"op":"add","path":"/stringData","value":{"k":"<masked>"}}])"},
      {"a table row's metadata still has the annotation",
       R"({"kind":"Table","rows":[{"cells":["s"],"object":{"kind":"PartialObjectMetadata","metadata":{"annotations":{"kubectl.kubernetes.io/last-applied-configuration":"{\"data\":{\"pw\":\"czNjcjN0\"},\"kind\":\"Secret\"}"}}}}]})",
       "/api/v1/namespaces/d/secrets",
       R"({"kind":"Table","rows":[{"cells":["s"],"object":{"kind":"PartialObjectMetadata","metadata":{"annotations":{"kubectl.kubernetes.io/last-applied-configuration":"{\"data\":{\"pw\":\"<masked>\"},\"kind\":\"Secret\"}"}}}}]})"},
      {"watch events, one per line",
       "{\"type\":\"ADDED\",\"object\":{\"kind\":\"Secret\",\"data\":{\"a\":\"YQ==\"}}}\n"
       "{\"type\":\"DELETED\",\"object\":{\"kind\":\"Secret\",\"data\":{\"b\":\"Yg==\"}}}\n",
       "/api/v1/namespaces/d/secrets",
       "{\"object\":{\"data\":{\"a\":\"<masked>\"},\"kind\":\"Secret\"},\"type\":\"ADDED\"}\n"
       "{\"object\":{\"data\":{\"b\":\"<masked>\"},\"kind\":\"Secret\"},\"type\":\"DELETED\"}"},
      {"a Secret created through a generic path", R"({"kind":"Secret","data":{"a":"YQ=="}})",
       "/apis/x/v1/things", R"({"data":{"a":"<masked>"},"kind":"Secret"})"},
      {"a body to a secrets path that is not JSON", "data: {a: b}",
       "/api/v1/namespaces/d/secrets/s", "<masked>"},
  };
  for (const auto& c : cases) {
    // The case name is printed on a mismatch, as the loop otherwise gives no hint which body
    // failed.
    EXPECT_EQ(MaskSecretValues(c.body, c.path), c.want) << c.name;
  }
}

TEST(MaskSecretValues, LeavesOtherBodiesByteForByte) {
  // The space after the first comma matters: writing the JSON out again would drop it, so equality
  // shows the original text was returned.
  const std::string config_map = R"({"kind":"ConfigMap", "data":{"a":"b"}})";
  EXPECT_EQ(MaskSecretValues(config_map, "/api/v1/namespaces/d/configmaps/c"), config_map);
  // The word alone does not make a Secret: a pod mounting one keeps its body.
  const std::string pod =
      R"({"kind":"Pod","spec":{"volumes":[{"secret":{"secretName":"Secret"}}]}})";
  EXPECT_EQ(MaskSecretValues(pod, "/api/v1/namespaces/d/pods/p"), pod);
  // A secrets path alone is not enough to mask a body that states another kind.
  const std::string deleted = R"({"kind":"Status","status":"Success"})";
  EXPECT_EQ(MaskSecretValues(deleted, "/api/v1/namespaces/d/secrets/s"), deleted);
  // An empty body stays empty, unlike other text on a secrets path that is not JSON, which becomes
  // the mask.
  EXPECT_EQ(MaskSecretValues("", "/api/v1/namespaces/d/secrets/s"), "");
}

}  // namespace
}  // namespace kube::rest
