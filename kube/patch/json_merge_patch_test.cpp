/*
 * Tests for the merge patch functions, mostly as tables of JSON texts that are parsed, run and
 * compared as values, so key order and spacing do not matter. They cover applying a patch, the
 * two-way diff, the three-way patch with its preconditions, and the conflict check. One case reads
 * its documents from files through Testdata; the others are self-contained.
 */
#include "kube/patch/json_merge_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kube::patch {
namespace {

using json = nlohmann::json;

// Reads a fixture relative to the source root given by the environment, or to the working
// directory when the variable is unset. A missing file yields empty text, on which json::parse
// throws and so fails the test.
json Testdata(const std::string& name) {
  const char* root = std::getenv("TAVOR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/kube/patch/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Each row is target, patch and expected result. The rows cover overwriting, adding and removing a
// key, nested removal, whole-array replacement and a patch that is not an object.
TEST(ApplyMergePatchTest, FollowsRfc7386) {
  struct Case {
    const char* target;
    const char* patch;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":{"b":"c","d":"e"}})", R"({"a":{"d":null,"f":"g"}})", R"({"a":{"b":"c","f":"g"}})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      // A non-object target is discarded and nested nulls of the added value vanish.
      {R"({"a":"x"})", R"({"a":{"b":null,"c":1}})", R"({"a":{"c":1}})"},
      {R"({"a":{"b":1}})", R"({"a":"s"})", R"({"a":"s"})"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"({"a":1})", R"([1])", R"([1])"},
  };
  // The failure text names both inputs, because the rows carry no name of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyMergePatch(json::parse(c.target), json::parse(c.patch)), json::parse(c.want))
        << c.target << " + " << c.patch;
  }
}

// Besides the expected patch, each row is checked by a round trip through ApplyMergePatch.
TEST(CreateMergePatchTest, DiffsObjectsAndSendsArraysWhole) {
  struct Case {
    const char* original;
    const char* modified;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":1,"d":2},"l":[1,2]})", R"({"a":1,"b":{"c":1,"d":3},"l":[1,2]})",
       R"({"b":{"d":3}})"},
      {R"({"a":1,"l":[1,2]})", R"({"l":[2,1]})", R"({"a":null,"l":[2,1]})"},
      // A change of kind replaces the value; 1 and 1.0 are the same number.
      {R"({"a":{"b":1},"n":1})", R"({"a":"s","n":1.0})", R"({"a":"s"})"},
      // An explicitly emptied object removes each old child.
      {R"({"m":{"x":1}})", R"({"m":{}})", R"({"m":{"x":null}})"},
      {R"({})", R"({"m":{}})", R"({"m":{}})"},
  };
  for (const auto& c : cases) {
    auto patch = CreateMergePatch(json::parse(c.original), json::parse(c.modified));
    ASSERT_TRUE(patch) << patch.error().Message();
    EXPECT_EQ(*patch, json::parse(c.want)) << c.original << " -> " << c.modified;
    // The round trip holds because no modified document here contains a null; a merge patch reads
    // null as a removal and cannot set it as a value.
    EXPECT_EQ(ApplyMergePatch(json::parse(c.original), *patch), json::parse(c.modified));
  }
  // An array at the top level is rejected, whereas a null document would count as an empty object.
  auto bad = CreateMergePatch(json::array(), json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Mismatched JSON Documents");
}

// The body kubectl sends when applying a changed custom resource whose live copy was also
// changed by another writer (spec.owner added, spec.color changed).
TEST(ThreeWayMergePatchTest, MatchesKubectlForCustomResource) {
  json current = Testdata("widget_current.json");
  json modified = Testdata("widget_modified.json");
  // The last applied configuration is stored as JSON text inside an annotation of the live object,
  // so it needs a second parse.
  json original = json::parse(
      current["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"]
          .get<std::string>());
  auto patch = CreateThreeWayMergePatch(original, modified, current);
  ASSERT_TRUE(patch) << patch.error().Message();
  EXPECT_EQ(*patch, Testdata("widget_patch.json"));
  // Applying the patch to the live copy shows that the other writer's owner survives while color
  // returns to the manifest's value.
  json result = ApplyMergePatch(current, *patch);
  EXPECT_EQ(result["spec"], json::parse(R"({"color":"blue","owner":"ctl","size":3,"tags":["a"],
                                            "ports":[{"containerPort":80},{"containerPort":81}]})"));
}

// The rows check that live-only fields stay. In the third, x goes whole although its child z is
// live-only, because the manifest dropped x itself, while the sibling w remains.
TEST(ThreeWayMergePatchTest, DeletesOnlyWhatTheLastApplyHad) {
  struct Case {
    const char* name;
    const char* original;
    const char* modified;
    const char* current;
    const char* want;
  };
  const Case cases[] = {
      {"no last-applied: nothing is removed", "null", R"({"spec":{"a":1}})",
       R"({"spec":{"a":2,"b":3},"status":{}})", R"({"spec":{"a":1}})"},
      {"unchanged", R"({"spec":{"a":1}})", R"({"spec":{"a":1}})", R"({"spec":{"a":1,"z":0}})",
       "{}"},
      {"removed key with live-only siblings", R"({"spec":{"a":1,"x":{"y":1}}})",
       R"({"spec":{"a":1}})", R"({"spec":{"a":1,"x":{"y":1,"z":2},"w":1}})",
       R"({"spec":{"x":null}})"},
      {"explicit empty object is sent", R"({"spec":{}})", R"({"spec":{"m":{}}})", R"({"spec":{}})",
       R"({"spec":{"m":{}}})"},
  };
  // The first row passes the text null as original, which parses to a null document and counts as
  // an empty object.
  for (const auto& c : cases) {
    auto patch = CreateThreeWayMergePatch(json::parse(c.original), json::parse(c.modified),
                                          json::parse(c.current));
    ASSERT_TRUE(patch) << c.name << ": " << patch.error().Message();
    EXPECT_EQ(*patch, json::parse(c.want)) << c.name;
  }
}

// The same three preconditions are run against a patch that breaks one of them and a patch that
// breaks none.
TEST(ThreeWayMergePatchTest, PreconditionsGuardIdentity) {
  const std::vector<Precondition> preconditions = {RequireKeyUnchanged("apiVersion"),
                                                   RequireKeyUnchanged("kind"),
                                                   RequireMetadataKeyUnchanged("name")};
  json current = json::parse(R"({"apiVersion":"example.com/v1","kind":"Widget",
                                 "metadata":{"name":"w1"},"spec":{"a":1}})");
  json renamed = current;
  // Original and current are the same document here, so the patch holds just the edit, and the
  // name precondition is the one that refuses it.
  renamed["metadata"]["name"] = "w2";
  auto failed = CreateThreeWayMergePatch(current, renamed, current, preconditions);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().As<PreconditionFailedError>(), nullptr);
  // The error carries the rejected patch itself, so a caller can inspect it without parsing the
  // message.
  EXPECT_EQ(failed.error().As<PreconditionFailedError>()->Patch(),
            json::parse(R"({"metadata":{"name":"w2"}})"));

  // A change below spec touches none of the guarded keys and passes.
  json changed = current;
  changed["spec"]["a"] = 2;
  auto ok = CreateThreeWayMergePatch(current, changed, current, preconditions);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, json::parse(R"({"spec":{"a":2}})"));
}

// The rows show that disjoint keys agree, also inside nested objects, that a null against an
// object conflicts, and that array elements are compared as objects by the keys they share.
TEST(HasConflictsTest, ComparesKeysBothSidesSet) {
  struct Case {
    const char* left;
    const char* right;
    bool want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", R"({"c":3})", false},
      {R"({"a":{"x":1}})", R"({"a":{"y":null}})", false},
      {R"({"a":{"x":1}})", R"({"a":{"x":2}})", true},
      {R"({"a":{"x":1}})", R"({"a":null})", true},
      {R"({"a":[1,2]})", R"({"a":[1]})", true},
      {R"({"a":[{"x":1}]})", R"({"a":[{"y":2}]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasConflicts(json::parse(c.left), json::parse(c.right)), c.want)
        << c.left << " vs " << c.right;
  }
}

}  // namespace
}  // namespace kube::patch
