/*
 * Checks the JSON readers and writers against fixed text. Most cases parse an input and compare
 * the printed result byte for byte, so a change in escaping, number form or key order shows up as
 * a mismatch. Failed reads are compared by message only where nesting is too deep.
 */
#include "kube/codec/json.h"

#include <gtest/gtest.h>

namespace kube::codec {
namespace {

TEST(JSONPrint, MatchesKubectlOutput) {
  // In a raw literal the escapes reach the parser undecoded, so the output shows them decoded and
  // then escaped again. The keys are out of order here to show that printing sorts them.
  auto obj = ParseJSON(R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"x","labels":{}},
    "data":{"a":"<&>\u0001\b\u2028é"},"list":[1,[],{"z":null,"b":true}]})");
  ASSERT_TRUE(obj) << obj.error().Message();
  EXPECT_EQ(PrintJSON(*obj), R"({
    "apiVersion": "v1",
    "data": {
        "a": "\u003c\u0026\u003e\u0001\b\u2028é"
    },
    "kind": "ConfigMap",
    "list": [
        1,
        [],
        {
            "b": true,
            "z": null
        }
    ],
    "metadata": {
        "labels": {},
        "name": "x"
    }
}
)");
  EXPECT_EQ(
      MarshalJSON(*obj),
      R"({"apiVersion":"v1","data":{"a":"\u003c\u0026\u003e\u0001\b\u2028é"},"kind":"ConfigMap",)"
      R"("list":[1,[],{"b":true,"z":null}],"metadata":{"labels":{},"name":"x"}})");
}

TEST(JSONPrint, NumbersAsGoPrintsThem) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The bounds sit on either side of a change of form: 1e20 is written out while 1e21 takes an
  // exponent, and 0.000001 stays fixed while 1e-7 does not. The largest uint64 keeps all its
  // digits because it is never turned into a double.
  std::vector<Case> cases = {
      {"1", "1"},
      {"-42", "-42"},
      {"1.0", "1"},
      {"0.5", "0.5"},
      {"1.25e2", "125"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"123456789012345678", "123456789012345678"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.1", "0.1"},
      {"-0.0", "-0"},
  };
  for (const auto& c : cases) {
    auto v = ParseJSON(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(MarshalJSON(*v), c.out) << c.in;
  }
}

TEST(JSONParse, ReportsErrorsAndReadsStreams) {
  EXPECT_FALSE(ParseJSON("{\"a\":"));
  EXPECT_FALSE(ParseJSON("{} x"));
  // The brackets inside the first string must not end its object, and the bare 3 ends with the
  // text.
  auto docs = ParseJSONStream("{\"a\":\"}{\"}\n[1]\n{\"b\":{}} 3");
  ASSERT_TRUE(docs) << docs.error().Message();
  ASSERT_EQ(docs->size(), 4u);
  EXPECT_EQ((*docs)[0]["a"], "}{");
  EXPECT_EQ((*docs)[3], 3);
  EXPECT_FALSE(ParseJSONStream("{\"a\":1"));
}

std::string Nested(int depth, std::string_view open = "[", std::string_view inner = "",
                   std::string_view close = "]") {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// A reply nested without end must be refused, not crash the recursive writers: the readers stop
// where Go's encoding/json stops, and everything up to there prints.
TEST(JSONParse, RefusesNestingPastTheMaxDepth) {
  struct Case {
    std::string name, text, error;
  };
  // In the object case, 9,999 arrays put the outer object at level 10,000, so the inner `{}` is
  // the one refused.
  std::vector<Case> cases = {
      {"arrays at the limit", Nested(kMaxDepth), ""},
      {"objects at the limit", Nested(kMaxDepth, "{\"a\":", "1", "}"), ""},
      {"brackets in strings do not count", Nested(kMaxDepth, "[", "\"[[{\\\"[\"", "]"), ""},
      {"one array too deep", Nested(kMaxDepth + 1), "invalid character '[' exceeded max depth"},
      {"an object too deep", Nested(kMaxDepth - 1, "[", "{\"a\":{}}", "]"),
       "invalid character '{' exceeded max depth"},
      {"far too deep", Nested(200000), "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto doc = ParseJSON(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(doc) << c.name;
      EXPECT_EQ(doc.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Message();
    // The writers walk every level: the deepest readable value must print.
    EXPECT_EQ(MarshalJSON(*doc), c.text) << c.name;
    // With prefix and indent both empty no line breaks are written, so the length equals the
    // compact form's.
    EXPECT_EQ(MarshalIndentJSON(*doc, "", "").size(), c.text.size()) << c.name;
  }
  auto stream = ParseJSONStream("{}\n" + Nested(kMaxDepth + 1));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().Message(), "invalid character '[' exceeded max depth");
}

TEST(JSONPrint, ReplacesInvalidUTF8) {
  // The literal is split because `b` is a hex digit and would otherwise join the \xff escape.
  nlohmann::json v = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(MarshalJSON(v), "\"a\\ufffdb\"");
}

}  // namespace
}  // namespace kube::codec
