/*
 * Table test for ApplyJSONPatch: every row applies a list of operations to the same starting
 * document and states either the resulting document or the exact error text. The rows cover the
 * six operations, escaped pointer tokens and the ways a path can be missing.
 */
#include "kube/patch/json_patch.h"

#include <gtest/gtest.h>

namespace kube::patch {
namespace {

using nlohmann::json;

TEST(ApplyJSONPatch, Operations) {
  // Keys with a tilde and a slash are included so that the escapes ~0 and ~1 can be exercised.
  const json doc = json::parse(R"({"a":{"b":1,"c~d":2,"e/f":3},"l":[1,2,3]})");
  struct Case {
    const char* name;
    const char* ops;
    const char* want;  // the document, or the error text
    // Defaults to success, so rows that expect a document leave it out.
    bool fails = false;
  } cases[] = {
      {"add member", R"([{"op":"add","path":"/a/x","value":[1]}])",
       R"({"a":{"b":1,"c~d":2,"e/f":3,"x":[1]},"l":[1,2,3]})"},
      {"add inserts before index", R"([{"op":"add","path":"/l/1","value":9}])",
       R"({"a":{"b":1,"c~d":2,"e/f":3},"l":[1,9,2,3]})"},
      {"add appends with dash", R"([{"op":"add","path":"/l/-","value":4}])",
       R"({"a":{"b":1,"c~d":2,"e/f":3},"l":[1,2,3,4]})"},
      {"escaped tokens",
       R"([{"op":"remove","path":"/a/c~0d"},{"op":"replace","path":"/a/e~1f","value":0}])",
       R"({"a":{"b":1,"e/f":0},"l":[1,2,3]})"},
      {"move and copy",
       R"([{"op":"move","from":"/a/b","path":"/m"},{"op":"copy","from":"/l/0","path":"/l/-"}])",
       R"({"a":{"c~d":2,"e/f":3},"l":[1,2,3,1],"m":1})"},
      {"test passes", R"([{"op":"test","path":"/l/2","value":3}])",
       R"({"a":{"b":1,"c~d":2,"e/f":3},"l":[1,2,3]})"},
      {"test fails", R"([{"op":"test","path":"/l/2","value":4}])",
       "testing value /l/2 failed: test failed", true},
      {"remove missing", R"([{"op":"remove","path":"/a/zz"}])",
       "remove operation does not apply: doc is missing path: \"/a/zz\"", true},
      {"replace missing", R"([{"op":"replace","path":"/q","value":1}])",
       "replace operation does not apply: doc is missing key: /q", true},
      {"add below missing parent", R"([{"op":"add","path":"/x/y","value":1}])",
       "doc is missing path: \"/x/y\"", true},
      {"index out of range", R"([{"op":"add","path":"/l/7","value":1}])",
       "add operation does not apply: doc is missing path: \"/l/7\"", true},
      {"unknown op", R"([{"op":"frob","path":"/a"}])", "Unexpected kind: frob", true},
  };
  for (const auto& c : cases) {
    // Adds the row name to any failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    // The shared document is const and copied by the call, so rows do not influence one another.
    auto out = ApplyJSONPatch(doc, json::parse(c.ops));
    if (c.fails) {
      ASSERT_FALSE(out.has_value());
      // Errors are compared as full text, so rewording a message in the implementation needs a
      // change here.
      EXPECT_EQ(out.error().Message(), c.want);
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().Message();
      EXPECT_EQ(*out, json::parse(c.want));
    }
  }
}

}  // namespace
}  // namespace kube::patch
