/*
 * Checks JSON parsing under a projection and the merging of two projections. Keep builds a
 * projection from dotted paths, and the tests compare the re-serialised result of the projecting
 * ParseJSON with a literal text or with what the plain ParseJSON gives for the same document, so
 * layout in the sources does not matter. Another test feeds broken documents to both parsers and
 * expects the same refusal. The last one merges in both directions, since the outcome must not
 * depend on which side is merged into.
 */
#include "kube/codec/projection.h"

#include <gtest/gtest.h>

#include "kube/codec/json.h"

namespace kube::codec {
namespace {

// Builds a projection from dotted paths, each kept whole: {"a.b", "c"}.
Projection Keep(std::initializer_list<std::string_view> paths, bool others = false) {
  Projection p;
  p.others = others;
  for (std::string_view path : paths) {
    // `at` walks down the tree one name at a time: for "a.b" it goes from the root to member a,
    // then to b, and only b is marked whole. Paths with a common start share the members they pass
    // through.
    Projection* at = &p;
    while (true) {
      auto dot = path.find('.');
      at = &at->Member(path.substr(0, dot));
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
    at->KeepWhole();
  }
  return p;
}

TEST(ParseJSONProjected, KeepsExactlyWhatIsNamed) {
  const std::string doc = R"({"kind":"PodList","metadata":{"continue":"x"},"items":[
    {"metadata":{"name":"a","namespace":"n","managedFields":[{"f":{"g":[1,2]}}],"labels":{"k":"v"}},
     "spec":{"containers":[{"name":"c","image":"i"},{"name":"d"}],"x":{"deep":[[{}]]}}},
    {"metadata":{"name":"b"},"spec":"not an object"},
    7, null, [ {"metadata":{"name":"nested"}} ]]})";
  struct Case {
    const char* name;
    Projection keep;
    // Null means the document must come out complete, so the plain parse is the expectation.
    const char* want;
  };
  Projection items_names;
  // The root keeps its unnamed members whole, while `items`, being named, is narrowed to
  // metadata.name.
  items_names.others = true;
  items_names.members.emplace("items", Keep({"metadata.name"}));
  Projection containers;
  containers.members.emplace("items", Keep({"spec.containers.name", "metadata.labels"}));
  const Case cases[] = {
      {"whole", Projection::Whole(), nullptr},
      {"others kept whole", Keep({}, true), nullptr},
      {"nothing", Projection{}, "{}"},
      {"top-level members", Keep({"kind", "metadata"}),
       R"({"kind":"PodList","metadata":{"continue":"x"}})"},
      {"a field of each item; scalars, nulls and nested arrays pass through", items_names,
       R"({"items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"}},7,null,)"
       R"([{"metadata":{"name":"nested"}}]],"kind":"PodList","metadata":{"continue":"x"}})"},
      {"fields under arrays; a non-object where an object is expected is kept", containers,
       R"({"items":[{"metadata":{"labels":{"k":"v"}},"spec":{"containers":[{"name":"c"},)"
       R"({"name":"d"}]}},{"metadata":{},"spec":"not an object"},7,null,[{"metadata":{}}]]})"},
      {"a missing member stays missing", Keep({"absent.deeper", "kind"}), R"({"kind":"PodList"})"},
  };
  auto whole = ParseJSON(doc);
  ASSERT_TRUE(whole);
  for (const auto& c : cases) {
    auto got = ParseJSON(doc, c.keep);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(MarshalJSON(*got), c.want ? c.want : MarshalJSON(*whole)) << c.name;
  }
}

// Whatever is left out is still read: a document is refused, with the same words, whether or not
// the bad part would have been kept.
TEST(ParseJSONProjected, RefusesWhatParseJSONRefuses) {
  std::string deep;
  // Opens one array more than kMaxDepth, inside the object that the last document puts around it;
  // none is closed.
  for (int i = 0; i <= kMaxDepth; ++i) deep += "[";
  const std::string docs[] = {
      R"({"keep":1,"drop":{"a":tru}})", R"({"keep":1,"drop":"unterminated})",
      "{\"keep\":1,\"drop\":\"\xff\"}", R"({"keep":1,"drop":[1,2}})",
      R"({"keep":1} trailing)",         R"({"keep":1,"drop":)" + deep,
  };
  for (const auto& doc : docs) {
    auto whole = ParseJSON(doc);
    // Only `keep` is kept, and each fault lies in `drop` or after the closing brace, where nothing
    // is built.
    auto projected = ParseJSON(doc, Keep({"keep"}));
    ASSERT_FALSE(whole) << doc.substr(0, 40);
    ASSERT_FALSE(projected) << doc.substr(0, 40);
    EXPECT_EQ(projected.error().Message(), whole.error().Message()) << doc.substr(0, 40);
  }
}

TEST(Projection, MergeKeepsWhatEitherKeeps) {
  const std::string doc = R"({"a":{"x":1,"y":2},"b":{"x":3,"y":4},"c":5})";
  struct Case {
    const char* name;
    Projection left, right;
    const char* want;
  };
  const Case cases[] = {
      {"disjoint", Keep({"a.x"}), Keep({"b.y"}), R"({"a":{"x":1},"b":{"y":4}})"},
      {"overlapping", Keep({"a.x"}), Keep({"a.y", "c"}), R"({"a":{"x":1,"y":2},"c":5})"},
      {"whole wins", Keep({"a.x"}), Keep({"a"}), R"({"a":{"x":1,"y":2}})"},
      {"others keep a member the other side narrows", Keep({"a.x"}), Keep({"b"}, true),
       R"({"a":{"x":1,"y":2},"b":{"x":3,"y":4},"c":5})"},
      {"narrowing beside others", Keep({"c"}, true), Keep({"a.x"}),
       R"({"a":{"x":1,"y":2},"b":{"x":3,"y":4},"c":5})"},
      {"whole side", Projection{}, Projection::Whole(),
       R"({"a":{"x":1,"y":2},"b":{"x":3,"y":4},"c":5})"},
  };
  for (const auto& c : cases) {
    for (bool swap : {false, true}) {
      // Merge changes the projection it is called on, so each order starts from a fresh copy.
      Projection merged = swap ? c.right : c.left;
      merged.Merge(swap ? c.left : c.right);
      auto got = ParseJSON(doc, merged);
      ASSERT_TRUE(got);
      EXPECT_EQ(MarshalJSON(*got), c.want) << c.name << (swap ? " (swapped)" : "");
    }
  }
}

}  // namespace
}  // namespace kube::codec
