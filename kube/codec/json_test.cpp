#include "kube/codec/json.h"

#include <gtest/gtest.h>

namespace kube::codec {
namespace {

TEST(JSONPrint, MatchesKubectlOutput) {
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
  auto docs = ParseJSONStream("{\"a\":\"}{\"}\n[1]\n{\"b\":{}} 3");
  ASSERT_TRUE(docs) << docs.error().Message();
  ASSERT_EQ(docs->size(), 4u);
  EXPECT_EQ((*docs)[0]["a"], "}{");
  EXPECT_EQ((*docs)[3], 3);
  EXPECT_FALSE(ParseJSONStream("{\"a\":1"));
}

TEST(JSONPrint, ReplacesInvalidUTF8) {
  nlohmann::json v = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(MarshalJSON(v), "\"a\\ufffdb\"");
}

}  // namespace
}  // namespace kube::codec
