#include "kube/codec/yaml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "kube/codec/json.h"

namespace kube::codec {
namespace {

using nlohmann::json;

std::string ReadTestData(const std::string& name) {
  const char* root = std::getenv("TAVOR_SOURCE_DIR");
  std::string dir = root ? std::string(root) + "/kube/codec/testdata/" : "kube/codec/testdata/";
  std::ifstream f(dir + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// How one plain or quoted scalar reads, as the value of key "v".
TEST(ParseYAML, ScalarResolution) {
  struct Case {
    std::string yaml;
    json want;
  } cases[] = {
      {"yes", true},
      {"No", false},
      {"on", true},
      {"OFF", false},
      {"y", true},
      {"n", false},
      {"yES", "yES"},
      {"tRUE", "tRUE"},
      {"~", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {"nULL", "nULL"},
      {"010", 8},
      {"0755", 493},
      {"0x1F", 31},
      {"0o17", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"1_000", 1000},
      {"+5", 5},
      {"08", 8},
      {"09", 9},
      {"1e3", 1000},
      {"1.", 1},
      {".5", 0.5},
      {".5e3", 500},
      {"1.5", 1.5},
      {"1e21", 1e21},
      {"1e-7", 1e-7},
      {"-0", 0},
      {"1:20", "1:20"},
      {"0x", "0x"},
      {"1.2.3", "1.2.3"},
      {"-x", "-x"},
      {"+", "+"},
      {"1e", "1e"},
      {"1e400", "1e400"},
      {"2024-01-02", "2024-01-02"},
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"\"123\"", "123"},
      {"'yes'", "yes"},
      {"!!str 12", "12"},
      {"!!int \"12\"", 12},
      {"!!float \"3\"", 3},
      {"!!binary aGVsbG8=", "hello"},
      {"!!binary /2k=", "\uFFFDi"},
      {"!foo bar", "bar"},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", 9223372036854775808.0},
      {"<<", "<<"},
  };
  for (const auto& c : cases) {
    auto r = ParseYAML("v: " + c.yaml + "\n");
    ASSERT_TRUE(r) << c.yaml << ": " << r.error().Message();
    EXPECT_EQ((*r)["v"], c.want) << c.yaml;
    EXPECT_EQ((*r)["v"].type(), c.want.type()) << c.yaml;
  }
}

TEST(ParseYAML, KeysBecomeStrings) {
  // Float keys are printed at 32-bit precision, so 1e300 becomes ".inf".
  auto r = ParseYAML("1: a\n2.5: b\non: c\nn: d\n1e7: e\n.inf: f\n1e300: g\n");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r,
            json::parse(R"({"1":"a","2.5":"b","true":"c","false":"d","1e+07":"e",".inf":"g"})"));
}

TEST(ParseYAML, BlockScalarsAnchorsAndMerges) {
  auto r = ParseYAML(R"(base: &b {x: 1, w: 2}
lit: |
  one
    two
folded: >
  a
  b

  c
keep: |+
  k

strip: |-
  s
alias: *b
merged:
  x: 0
  <<: *b
  w: 9
list:
  <<: [*b, {x: 5, z: 6}]
dup: 1
dup: 2
)");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["lit"], "one\n  two\n");
  EXPECT_EQ((*r)["folded"], "a b\nc\n");
  EXPECT_EQ((*r)["keep"], "k\n\n");
  EXPECT_EQ((*r)["strip"], "s");
  EXPECT_EQ((*r)["alias"], json::parse(R"({"x":1,"w":2})"));
  // Keys before << are overwritten by merged ones, keys after it override them.
  EXPECT_EQ((*r)["merged"], json::parse(R"({"x":1,"w":9})"));
  // In a merge list the earlier maps win.
  EXPECT_EQ((*r)["list"], json::parse(R"({"x":1,"w":2,"z":6})"));
  EXPECT_EQ((*r)["dup"], 2);
}

// Messages as `kubectl` prints them after "error parsing <file>: " (checked against kubectl).
TEST(ParseYAML, Errors) {
  const std::string head = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: t\n";
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"a: b: c",
       "error converting YAML to JSON: yaml: line 5: mapping values are not allowed in this "
       "context"},
      {"a: 1\n\tb: 2",
       "error converting YAML to JSON: yaml: line 6: found a tab character that violates "
       "indentation"},
      {"a: [1,\nc: d",
       "error converting YAML to JSON: yaml: line 6: did not find expected ',' or ']'"},
      {"a:\n  b: 1\n c: 2",
       "error converting YAML to JSON: yaml: line 6: did not find expected key"},
      {"a: *nope", "error converting YAML to JSON: yaml: unknown anchor 'nope' referenced"},
      {"a: \"unterminated",
       "error converting YAML to JSON: yaml: line 6: found unexpected end of stream"},
      {"a: &x [*x]", "error converting YAML to JSON: yaml: anchor 'x' value contains itself"},
      {"a: !!int abc", "error converting YAML to JSON: yaml: cannot decode !!str `abc` as a !!int"},
      {"a: .nan", "error converting YAML to JSON: json: unsupported value: NaN"},
      {"a: -.inf", "error converting YAML to JSON: json: unsupported value: -Inf"},
      {"<<: 5",
       "error converting YAML to JSON: yaml: map merge requires map or sequence of maps as the "
       "value"},
      {"? [1]\n: x", "error converting YAML to JSON: yaml: invalid map key: []interface {}{1}"},
      {"~: x",
       "error converting YAML to JSON: unsupported map key of type: %!s(<nil>), key: <nil>, value: "
       "\"x\""},
      {"--- !tag\na: 1", "invalid Yaml document separator: !tag"},
      {"a: !!binary \"!!!\"",
       "error converting YAML to JSON: yaml: !!binary value contains invalid base64 data"},
      {"a: {b: 1", "error converting YAML to JSON: yaml: line 5: did not find expected ',' or '}'"},
  };
  for (const auto& c : cases) {
    auto r = ParseYAMLDocuments(head + c.body + "\n");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Message(), c.want) << c.body;
  }
  // go-yaml gives no line for problems on the first line.
  auto r = ParseYAMLDocuments("a: b: c\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "error converting YAML to JSON: yaml: mapping values are not allowed in this context");
}

// Where go-yaml's reader refuses what libyaml reads: a plain scalar inside a flow collection ends
// at '?', after which the parser finds a key indicator instead of ',' or the collection's end;
// and any %YAML version but 1.1.
TEST(ParseYAML, RefusesWhatGoYamlRefuses) {
  struct Case {
    std::string text;
    std::string want;  // the error, or the JSON read
  } cases[] = {
      {"k: [a?b]", "yaml: did not find expected ',' or ']'"},
      {"k: [a, b?]", "yaml: did not find expected ',' or ']'"},
      {"k: {a?b: c}", "yaml: did not find expected ',' or '}'"},
      {"k: {a: b?c}", "yaml: did not find expected ',' or '}'"},
      {"k: [{a: b?}]", "yaml: did not find expected ',' or '}'"},
      {"k: !!map {a: b?}", "yaml: did not find expected ',' or '}'"},
      // A single pair inside a sequence waits for the sequence's ',' or ']'.
      {"k: [a: b?c]", "yaml: did not find expected ',' or ']'"},
      {"k: [? a?]", "yaml: did not find expected ',' or ']'"},
      {"k: [x, &a b?]", "yaml: did not find expected ',' or ']'"},
      {"x: 1\nk: [a\n  b?]", "yaml: line 2: did not find expected ',' or ']'"},
      {"%YAML 1.2\n---\nk: v", "yaml: found incompatible YAML document"},
      {"%YAML 1.1\n%YAML 1.1\n---\nk: v", "yaml: line 1: found duplicate %YAML directive"},
      // Escapes: go-yaml knows "\'" and not "\/", libyaml the other way round.
      {"k: \"\\/\"", "yaml: found unknown escape character"},
      {"x: 1\nk: !!str \"a\\/\"", "yaml: line 2: found unknown escape character"},
      {"k: \"a\\'b\\'\"", R"({"k":"a'b'"})"},
      {"k: \"a\\\\/\"", R"({"k":"a\\/"})"},
      {"k: 'a\\'", R"({"k":"a\\"})"},
      // A byte order mark that starts a line within a document is text, not skipped.
      {"a: 1\n\xEF\xBB\xBF\n", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n\xEF\xBB\xBF"
       "b: 2\n",
       "{\"a\":1,\"\xEF\xBB\xBF"
       "b\":2}"},
      {"a:\n\xEF\xBB\xBF  b: 1\n", "{\"a\":null,\"\xEF\xBB\xBF  b\":1}"},
      // Read alike: a '?' that starts a key, in quotes, or outside flow collections.
      {"k: [a,\n  ?b]", R"({"k":["a",{"b":null}]})"},
      {"k: [\"a?\", b]", R"({"k":["a?","b"]})"},
      {"k: a?b", R"({"k":"a?b"})"},
  };
  for (const auto& c : cases) {
    auto r = ParseYAML(c.text);
    EXPECT_EQ(r ? r->dump() : r.error().Message(),
              c.want.starts_with("yaml: ") ? "error converting YAML to JSON: " + c.want : c.want)
        << c.text;
  }
}

TEST(ParseYAML, ExcessiveAliasingIsRefused) {
  std::string doc = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    doc += fmt::format("{}: &{} [", c, c);
    for (int i = 0; i < 10; ++i) doc += fmt::format("{}*{}", i ? ", " : "", prev);
    doc += "]\n";
    prev = c;
  }
  auto r = ParseYAML(doc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "error converting YAML to JSON: yaml: document contains excessive aliasing");
}

TEST(ParseYAMLDocuments, Streams) {
  struct Case {
    std::string text;
    std::vector<json> want;
  } cases[] = {
      // Separators, comment-only, empty and null documents.
      {"---\n# c\n---\na: 1\n--- # c\nnull\n---\n\n---\nb: 2\n---\n", {{{"a", 1}}, {{"b", 2}}}},
      // "..." is not a separator; what follows it in the same chunk is ignored.
      {"a: 1\n...\nb: 2\n", {{{"a", 1}}}},
      // A JSON stream keeps JSON's number kinds: 1.0 stays a float.
      {"  {\"a\": 1.0}\n{\"b\": [1]} {\"c\": null}",
       {json::parse(R"({"a":1.0})"), json::parse(R"({"b":[1]})"), json::parse(R"({"c":null})")}},
      // A first value that is not JSON sends the whole stream to the YAML reader.
      {"{a: 1, b: [x]}\n", {json::parse(R"({"a":1,"b":["x"]})")}},
      {"{\"a\": 1}\n---\n{\"b\": 2}\n", {{{"a", 1}}, {{"b", 2}}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto r = ParseYAMLDocuments(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.text;
    if (r->size() == c.want.size()) {
      for (size_t i = 0; i < r->size(); ++i) {
        EXPECT_EQ((*r)[i].dump(), c.want[i].dump()) << c.text;
      }
    }
  }
  EXPECT_EQ(ParseYAMLDocuments("{\"a\":1} {\"b\":2} {bad").error().Message().substr(0, 15),
            "json: offset 16");
}

TEST(VisitYAMLDocuments, VisitsDocumentsBeforeABrokenOne) {
  std::vector<json> seen;
  auto st = VisitYAMLDocuments("a: 1\n---\nb: 2\n---\nc: [\n", [&](json v) -> Status {
    seen.push_back(std::move(v));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(seen.size(), 2u);
}

// kubectl refuses a JSON manifest nested deeper than Go's encoding/json allows with the offset
// of the bracket that went too far, wherever it is in the stream, without retrying it as YAML;
// YAML (and a stream that does not start with '{') stops at the same depth in go-yaml's words.
TEST(ParseYAMLDocuments, RefusesNestingPastTheMaxDepth) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string head = R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"x"},)";
  const std::string first = R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"y"}})";
  struct Case {
    std::string name, text, error;
    size_t visited;
  };
  std::vector<Case> cases = {
      // Offsets as kubectl 1.32 reports them for the same files.
      {"first value", head + R"("data":{"a":)" + nested(60000) + "}}",
       "json: offset 10073: invalid character '[' exceeded max depth", 0},
      {"second value", first + "\n" + head + R"("data":{"a":)" + nested(60000) + "}}",
       "json: offset 10136: invalid character '[' exceeded max depth", 1},
      {"an object too deep",
       head + R"("data":)" +
           [] {
             std::string s;
             for (int i = 0; i < 10000; ++i) s += R"({"a":)";
             return s + "1" + std::string(10000, '}');
           }() +
           "}",
       "json: offset 50065: invalid character '{' exceeded max depth", 0},
      {"YAML", "a: " + nested(60000) + "\n",
       "error converting YAML to JSON: yaml: exceeded max depth of 10000", 0},
      {"JSON not starting with '{'", nested(60000),
       "error converting YAML to JSON: yaml: exceeded max depth of 10000", 0},
  };
  for (const auto& c : cases) {
    size_t visited = 0;
    auto st = VisitYAMLDocuments(c.text, [&](json) -> Status {
      ++visited;
      return {};
    });
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message(), c.error) << c.name;
    EXPECT_EQ(visited, c.visited) << c.name;
  }
  // At the limit everything reads and prints (the emitter recurses once per level).
  auto deepest = ParseYAMLDocuments(head + R"("data":{"a":)" + nested(9998) + "}}");
  ASSERT_TRUE(deepest) << deepest.error().Message();
  std::string printed = ToYAML(deepest->at(0));
  std::string dashes;
  for (int i = 0; i < 9997; ++i) dashes += "- ";
  EXPECT_NE(printed.find("data:\n  a:\n  " + dashes + "[]\n"), std::string::npos);
  auto yaml = ParseYAML("a: " + nested(9999) + "\n");
  ASSERT_TRUE(yaml) << yaml.error().Message();
}

// The decoder walks with its own stack, so a document at the limit (also one that reaches it
// through an alias, or one whose error quotes a value that deep) needs no deep thread stack.
TEST(ParseYAML, DecodesToTheMaxDepth) {
  auto seqs = [](int depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  // Mappings nested `depth` deep, the innermost empty; `open` starts each outer one.
  auto maps = [](int depth, std::string_view open) {
    std::string s;
    for (int i = 1; i < depth; ++i) s += open;
    return s + "{}" + std::string(depth - 1, '}');
  };
  auto go_seqs = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "[]interface {}{";
    return s + std::string(depth, '}');
  };
  const std::string too_deep = "error converting YAML to JSON: yaml: exceeded max depth of 10000";
  // A value anchored 5,000 levels deep, used again `depth` levels down in the same mapping.
  auto via_alias = [&](int depth) {
    return "a: &x " + seqs(5000) + "\nb: " + seqs(depth, "*x") + "\n";
  };
  struct Case {
    std::string name, text, json, error;
  } cases[] = {
      {"sequences at the limit", seqs(kMaxDepth), seqs(kMaxDepth), ""},
      {"sequences past it", seqs(kMaxDepth + 1), "", too_deep},
      {"mappings at the limit", "m: " + maps(kMaxDepth - 1, "{a: "),
       R"({"m":)" + maps(kMaxDepth - 1, R"({"a":)") + "}", ""},
      {"mappings past it", "m: " + maps(kMaxDepth, "{a: "), "", too_deep},
      {"through an alias at the limit", via_alias(kMaxDepth - 5001),
       R"({"a":)" + seqs(5000) + R"(,"b":)" + seqs(kMaxDepth - 5001, seqs(5000)) + "}", ""},
      {"through an alias past it", via_alias(kMaxDepth - 5000), "", too_deep},
      {"a key at the limit", "? " + seqs(kMaxDepth - 1) + "\n: 1\n", "",
       "error converting YAML to JSON: yaml: invalid map key: " + go_seqs(kMaxDepth - 1)},
  };
  for (const auto& c : cases) {
    auto docs = ParseYAMLDocuments(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(docs) << c.name;
      EXPECT_EQ(docs.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(docs) << c.name << ": " << docs.error().Message();
    ASSERT_EQ(docs->size(), 1u) << c.name;
    EXPECT_EQ(MarshalJSON(docs->at(0)), c.json) << c.name;
  }
  // What reads also prints.
  std::string dashes;
  for (int i = 1; i < kMaxDepth; ++i) dashes += "- ";
  EXPECT_EQ(ToYAML(*ParseYAML(seqs(kMaxDepth))), dashes + "[]\n");
}

// go-yaml merges a map, or the maps of a sequence written in place; a sequence named by an alias
// is refused, which also stops a sequence from merging itself.
TEST(ParseYAML, MergeValues) {
  const std::string refused =
      "error converting YAML to JSON: yaml: map merge requires map or sequence of maps as the "
      "value";
  struct Case {
    std::string text, json, error;
  } cases[] = {
      {"m: &m {x: 1}\nd:\n  <<: [*m, {z: 2}]\n", R"({"d":{"x":1,"z":2},"m":{"x":1}})", ""},
      {"s: &s [{a: 1}]\nd:\n  <<: *s\n", "", refused},
      {"s: &s [{<<: *s}]\n", "", refused},
      {"d:\n  <<: [{a: 1}, [{b: 2}]]\n", "", refused},
  };
  for (const auto& c : cases) {
    auto doc = ParseYAML(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(doc) << c.text;
      EXPECT_EQ(doc.error().Message(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().Message();
    EXPECT_EQ(MarshalJSON(*doc), c.json) << c.text;
  }
}

TEST(ToYAML, GoldenAgainstKubectl) {
  for (std::string name : {"yaml_strings", "yaml_values"}) {
    auto docs = ParseYAMLDocuments(ReadTestData(name + ".yaml"));
    ASSERT_TRUE(docs) << docs.error().Message();
    ASSERT_EQ(docs->size(), 1u);
    EXPECT_EQ(ToYAML((*docs)[0]), ReadTestData(name + ".golden")) << name;
  }
}

TEST(ToYAML, Layout) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({})", "{}\n"},
      {R"([])", "[]\n"},
      {R"(null)", "null\n"},
      {R"({"a":{"b":[{"c":1,"d":[1,[2,3],[]]},{}]},"e":{}})",
       "a:\n  b:\n  - c: 1\n    d:\n    - 1\n    - - 2\n      - 3\n    - []\n  - {}\ne: {}\n"},
      {R"([[1,2],{"a":"b"}])", "- - 1\n  - 2\n- a: b\n"},
      {R"({"f":[0.5,1e-7,1234567.5,1e21,1.0,4611686018427387904.0]})",
       "f:\n- 0.5\n- 1e-07\n- 1.2345675e+06\n- 1e+21\n- 1\n- 4611686018427388000\n"},
      {R"({"k":"x\n\n","l":"\n","m":"a\n  b"})", "k: |+\n  x\n\nl: |2+\n\nm: |-\n  a\n    b\n"},
      {R"({"x":"\u0000\u001b\u00ff\ud83d\ude00bad"})", "x: \"\\0\\eÿ\\U0001F600bad\"\n"},
      {"{\"a\\nb\":1,\"q\\n\":[1]}", "? |-\n  a\n  b\n: 1\n? |\n  q\n: - 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToYAML(json::parse(c.json)), c.want) << c.json;
  }
}

TEST(YAMLKeyLess, NaturalOrder) {
  std::vector<std::pair<std::string, std::string>> less = {
      {"a2", "a10"},
      {"a_b", "aB"},
      {"Zeta", "alpha"},
      {"app", "app.kubernetes.io/name"},
      {"a", "b"},
      {"x1", "xa"},
      {"a1", "a01"},
      {"a", "aa"},
      // Digit runs longer than int64 wrap around as in Go: 55555555555555555555 wraps to a
      // smaller number than 22222222222222222222 does.
      {"x55555555555555555555", "x22222222222222222222"},
  };
  for (const auto& [a, b] : less) {
    EXPECT_TRUE(YAMLKeyLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(YAMLKeyLess(b, a)) << b << " !< " << a;
  }
}

}  // namespace
}  // namespace kube::codec
