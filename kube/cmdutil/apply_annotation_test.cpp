#include "kube/cmdutil/apply_annotation.h"

#include <gtest/gtest.h>

namespace kube::cmdutil {
namespace {

// The encodings below are what kubectl 1.32 writes for the same manifests: keys sorted, Go's
// HTML escapes, a trailing line feed, and an annotations map even when the manifest had none.
TEST(ApplyAnnotationTest, EncodesLikeKubectl) {
  api::Object cm = nlohmann::json::parse(
      R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"a","namespace":"x"},
          "data":{"html":"<b>&</b>"}})");
  const std::string config =
      "{\"apiVersion\":\"v1\",\"data\":{\"html\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"},"
      "\"kind\":\"ConfigMap\",\"metadata\":{\"annotations\":{},\"name\":\"a\",\"namespace\":\"x\"}}"
      "\n";
  EXPECT_EQ(GetModifiedConfiguration(cm, false), config);

  auto annotated = nlohmann::json::parse(GetModifiedConfiguration(cm, true));
  EXPECT_EQ(annotated["metadata"]["annotations"][kLastAppliedConfigAnnotation], config);
  // The stale annotation of an earlier apply is never part of the new one.
  EXPECT_EQ(GetModifiedConfiguration(annotated, false), config);
  EXPECT_EQ(GetModifiedConfiguration(annotated, true), GetModifiedConfiguration(cm, true));
}

TEST(ApplyAnnotationTest, CreateAndUpdate) {
  api::Object obj = {{"kind", "Secret"}, {"metadata", {{"name", "s"}}}};
  EXPECT_EQ(GetOriginalConfiguration(obj), "");

  api::Object untouched = obj;
  CreateOrUpdateAnnotation(false, untouched);
  EXPECT_EQ(untouched, obj) << "update adds no annotation to an object that had none";

  CreateOrUpdateAnnotation(true, obj);
  EXPECT_EQ(GetOriginalConfiguration(obj),
            "{\"kind\":\"Secret\",\"metadata\":{\"annotations\":{},\"name\":\"s\"}}\n");

  obj["metadata"]["labels"] = {{"a", "b"}};
  UpdateApplyAnnotation(obj);
  EXPECT_EQ(GetOriginalConfiguration(obj),
            "{\"kind\":\"Secret\",\"metadata\":{\"annotations\":{},\"labels\":{\"a\":\"b\"},"
            "\"name\":\"s\"}}\n");
}

}  // namespace
}  // namespace kube::cmdutil
