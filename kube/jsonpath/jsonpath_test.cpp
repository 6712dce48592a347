/*
 * Checks JSONPath templates against one fixed JSON object, covering printed output, error messages
 * and the set of fields a template reads. The output and error tables go through Evaluate, which
 * parses, sets both flags and executes, so parse and evaluation failures come back the same way.
 * The projection tests first check the shape Fields reports, then run each template on both the
 * full object and a copy cut down to those fields, expecting identical outcomes. The last tests
 * cover relaxed path rewriting and Go-style value printing.
 */
#include "kube/jsonpath/jsonpath.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kube/codec/json.h"
#include "kube/util/gofmt.h"

namespace kube::jsonpath {
namespace {

using nlohmann::json;

// The expected outputs below were taken from kubectl 1.32 on the same object.
const json& Data() {
  // The three elements differ on purpose: "c" has no spec and no ready, and only "b" has the key
  // nothing, set to null. Cases about missing keys, existence filters and nulls rely on these
  // gaps, so filling one in changes their expected results.
  static const json data = json::parse(R"({
    "apiVersion": "v1", "kind": "Thing",
    "metadata": {"name": "t", "labels": {"foo": "bar", "app.kubernetes.io/name": "web"}},
    "elems": [
      {"metadata": {"name": "a"},
       "status": {"phase": "Running", "ready": true, "count": 3, "ratio": 0.5, "big": 1000000.5},
       "spec": {"containers": [{"name": "c1", "image": "nginx", "ports": [{"containerPort": 80, "protocol": "TCP"}]},
                               {"name": "c2", "image": "<busybox>&"}]}},
      {"metadata": {"name": "b"}, "status": {"phase": "Pending", "ready": false, "count": 10, "nothing": null},
       "spec": {"containers": [{"name": "c3", "image": "redis"}]}},
      {"metadata": {"name": "c"}, "status": {"phase": "Running", "count": 7}}
    ]})");
  return data;
}

// The defaults match those of a fresh JSONPath: missing keys are allowed and JSON output is off.
Result<std::string> Evaluate(std::string_view tmpl, bool allow_missing = true,
                             bool as_json = false) {
  auto p = KUBE_TRY(JSONPath::Parse("test", tmpl));
  p.AllowMissingKeys(allow_missing);
  p.EnableJSONOutput(as_json);
  std::string out;
  // A failure returns here, so the caller sees only the error and never a partly filled string.
  KUBE_TRY_STATUS(p.Execute(out, Data()));
  return out;
}

// Slices count negative bounds from the end: over three elements `[-3:-1]` covers indexes 0 and 1,
// giving "a b". The next action follows with no separator, hence "a ba c". An existence filter
// tests for the key, not its truth, so `?(@.status.ready)` keeps "b", whose ready is false, and
// drops only "c".
TEST(JSONPath, Output) {
  struct Case {
    const char* tmpl;
    // Strings print raw but the same text inside a map is JSON-escaped, so `<busybox>&` shows up
    // in both forms. `.*` on a string yields its character codes, so "t" gives 116. In the nested
    // range, "c" has no containers but its literal "-" still prints, which makes the final "--".
    const char* want;
  } cases[] = {
      {"{.elems[*].metadata.name}", "a b c"},
      {"{.elems[0].metadata.name}", "a"},
      {"{.elems[-1:].metadata.name}", "c"},
      {"{.elems[-1].metadata.name}", "c"},
      {"{.elems[-3:-1].metadata.name}{.elems[::2].metadata.name}", "a ba c"},
      {"{.elems[:-1].metadata.name}", "a b"},
      {"{.elems[1:1].metadata.name}", ""},
      {"{.elems[0,2].metadata.name}", "a c"},
      {"{.elems[ 0 , 1 ].metadata.name}", "a b"},
      {"{.elems[?(@.status.phase==\"Running\")].metadata.name}", "a c"},
      {"{.elems[?(@.status.phase == \"Running\")].metadata.name}", "a c"},
      {"{.elems[?(@.status.phase!='Running')].metadata.name}", "b"},
      {"{.elems[?(@.status.count>5)].metadata.name}", "b c"},
      {"{.elems[?(@.status.count<=3)].metadata.name}", "a"},
      {"{.elems[?(@.status.phase<\"Q\")].metadata.name}", "b"},
      {"{.elems[?(@.status.ready)].metadata.name}", "a b"},
      {"{.elems[?(@.status.ready==true)].metadata.name}", "a"},
      {"{.elems[*].spec.containers[?(@.name==\"c2\")].image}", "<busybox>&"},
      {"{range .elems[*]}[{.metadata.name}]{end}", "[a][b][c]"},
      {"{range .elems[*]}{.metadata.name}{\"\\t\"}{.status.phase}{\"\\n\"}{end}",
       "a\tRunning\nb\tPending\nc\tRunning\n"},
      {"{range .elems[*]}{range .spec.containers[*]}{.name}{end}-{end}|{.kind}", "c1c2-c3--|Thing"},
      {"{range .nope[*]}x{end}{.kind}", "Thing"},
      {"{.elems[0].spec.containers[0].ports}", R"([{"containerPort":80,"protocol":"TCP"}])"},
      {"{.elems[0].spec.containers[1]}", R"({"image":"\u003cbusybox\u003e\u0026","name":"c2"})"},
      {"{.elems[*]['metadata.name','status.phase']}", "a b c Running Pending Running"},
      {"{.metadata.labels.app\\.kubernetes\\.io/name}", "web"},
      {"{.metadata.labels['foo']}", "bar"},
      {"{.elems[1].status.nothing} {.elems[0].status.big} {.elems[0].status.ratio}",
       "null 1.0000005e+06 0.5"},
      {"{..containerPort}", "80"},
      {"{.metadata.name.*}", "116"},
      {"text {\"quoted\\u00e9\"} {'single'} more", "text quoted\u00e9 single more"},
      {"{.elems[0].status.count}{'\\t'}{\"\\x41\\101\"}", "3\tAA"},
      {"{1.5}{-2}{+3}", "1.5-23"},
      {".metadata.name", ".metadata.name"},
      {"{.}", ""},
      {"{.nope}", ""},
      {"{.kind}{.nope}{.kind}", "ThingThing"},
  };
  for (const auto& c : cases) {
    auto r = Evaluate(c.tmpl);
    ASSERT_TRUE(r) << c.tmpl << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.tmpl;
  }
}

// Literal text is wrapped in an array too, so the "x" between the two actions becomes an array of
// its own. An action without results still prints `[]` and a newline rather than nothing.
TEST(JSONPath, JSONOutput) {
  auto r = Evaluate("{.elems[0].status.count}x{.elems[*].metadata.name}", true, true);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "[\n    3\n]\n[\n    \"x\"\n]\n[\n    \"a\",\n    \"b\",\n    \"c\"\n]\n");
  r = Evaluate("{.nope}", true, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "[]\n");
}

// Out-of-range messages show the index after adjustment: `[-4]` on length 3 is reported as -1, and
// `[0:5]` as 4, the last index the slice would reach. Comparison does not mix number kinds, so the
// integer count 3 against 3.0 is an error, not a match.
TEST(JSONPath, Errors) {
  struct Case {
    const char* tmpl;
    // Set per row because a missing key is an error only when this is false. With `ready!=false`,
    // "a" and "b" can be compared, and it is "c", which lacks ready, that fails.
    bool allow_missing;
    const char* want;
  } cases[] = {
      // Parse errors.
      {"x{.kind", true, "unclosed action"},
      {"{.elems[0}", true, "unterminated array"},
      {"{.a....b}", true, "invalid multiple recursive descent"},
      {"{.kind\t}", true, "unrecognized character in action: U+0009"},
      {"{#}", true, "unrecognized character in action: U+0023 '#'"},
      {"{.elems[true]}", true, "invalid array index true"},
      {"{1.2.3}", true, "cannot parse number 1.2.3"},
      {"{'abc}", true, "unterminated quoted string"},
      {"{.elems[?(@.x==1}", true, "unterminated filter"},
      // Evaluation errors.
      {"{.elems[0:5].metadata.name}", true, "array index out of bounds: index 4, length 3"},
      {"{.elems[5]}", true, "array index out of bounds: index 5, length 3"},
      {"{.elems[-4]}", true, "array index out of bounds: index -1, length 3"},
      {"{.elems[2:0]}", true, "starting index 2 is greater than ending index 0"},
      {"{.elems[0:3:0]}", true, "step must be > 0"},
      {"{.metadata[0]}", true, "map[string]interface {} is not array or slice"},
      {"{.elems[?(@.status.phase==1)]}", true, "incompatible types for comparison"},
      {"{.elems[?(@.status.count==3.0)]}", true, "incompatible types for comparison"},
      {"{.elems[?(@.status.ready<false)]}", true, "invalid type for comparison"},
      {"{.elems[?(@.status===1)]}", true, "invalid type for comparison"},
      {"{end}", true, "not in range, nothing to end"},
      {"{range .elems[*]}{.metadata.name}{end}{end}", true, "not in range, nothing to end"},
      {"{foo}", true, "unrecognized identifier foo"},
      {"{.nope}", false, "nope is not found"},
      {"{.}", false, " is not found"},
      {"{.elems[?(@.status.ready!=false)]}", false, "ready is not found"},
      {"{range .elems[*]}{range .spec.containers[*]}{.name}{end}{end}", false, "spec is not found"},
  };
  for (const auto& c : cases) {
    auto r = Evaluate(c.tmpl, c.allow_missing);
    // The message reads `*r` only when the assertion fails, which is exactly when r holds a value.
    ASSERT_FALSE(r) << c.tmpl << " printed " << *r;
    EXPECT_EQ(r.error().Message(), c.want) << c.tmpl;
  }
}

// The literal ":" is a node of its own, so the template has three result lists. The counts stay
// JSON numbers instead of being joined into printed text.
TEST(JSONPath, FindResultsPerNode) {
  auto p = JSONPath::Parse("cols", "{.elems[*].status.count}:{.kind}");
  ASSERT_TRUE(p);
  auto r = p->FindResults(Data());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (std::vector<json>{3, 10, 7}));
  EXPECT_EQ((*r)[1], (std::vector<json>{":"}));
  EXPECT_EQ((*r)[2], (std::vector<json>{"Thing"}));
}

// A projection in short: "*" keeps a value whole, "{a b{c}}" keeps member a whole and c of b.
std::string Describe(const codec::Projection& p) {
  // Only a projection that is whole at the root prints "*"; a whole member prints as its bare
  // name. `spec{}` therefore means that spec is kept but none of its members are, while `spec`
  // means all of it is.
  if (p.whole) return "*";
  std::string out = "{";
  for (const auto& [key, member] : p.members) {
    // Size 1 means only the opening brace has been written, so the first member gets no leading
    // space.
    if (out.size() > 1) out += ' ';
    out += key;
    if (!member.whole) out += Describe(member);
  }
  return out + "}";
}

// Indexes, slices and `[*]` leave no trace in the projection, so `.items[0]` and `.items[1:3:2]`
// merge under one items. A whole member absorbs narrower reads: metadata plus metadata.name is
// just metadata. A filter keeps its entire list, and an unmatched `{end}` or an unknown identifier
// keeps everything.
TEST(JSONPath, FieldsTheTemplateReads) {
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"{.items[*].metadata.name}", "{items{metadata{name}}}"},
      {"{.items[0].metadata.name}{.items[1:3:2].spec.nodeName}",
       "{items{metadata{name} spec{nodeName}}}"},
      {"{range .items[*]}{.metadata.name}{\"\\t\"}{.status.phase}{\"\\n\"}{end}",
       "{items{metadata{name} status{phase}}}"},
      {"{range .items[*]}{range .spec.containers[*]}{.image}{end}{.kind}{end}{.metadata}",
       "{items{kind spec{containers{image}}} metadata}"},
      {"{.items[*]['metadata.name','status.phase']}", "{items{metadata{name} status{phase}}}"},
      {"{.items[0,2].metadata.labels.app\\.kubernetes\\.io/name}",
       "{items{metadata{labels{app.kubernetes.io/name}}}}"},
      {"{.items[*].metadata}{.items[*].metadata.name}", "{items{metadata}}"},
      {"plain text {'quoted'} {42}", "{}"},
      {"{.kind}", "{kind}"},
      // Where the template may read any member, everything from there on is kept.
      {"{.items[*].metadata.*}", "{items{metadata}}"},
      {"{.items[?(@.status.phase==\"Running\")].metadata.name}", "{items}"},
      {"{.items[*]..name}", "{items}"},
      {"{range .items[*]}{.metadata.name}{end}{end}", "*"},
      {"{range .items[*]}{range .spec}{end}", "{items{spec{}}}"},
      {"{end}", "*"},
      {"{foo}", "*"},
      {"{..name}", "*"},
      {"{.}", "{}"},
  };
  for (const auto& c : cases) {
    auto p = JSONPath::Parse("test", c.tmpl);
    ASSERT_TRUE(p) << c.tmpl;
    EXPECT_EQ(Describe(p->Fields()), c.want) << c.tmpl;
  }
}

// Data that holds only the fields a template reads gives the same output and the same errors.
TEST(JSONPath, SameResultsOnTheFieldsItReads) {
  const std::string text = Data().dump();
  // Several templates fail on purpose. `{.elems[3].metadata}` runs past three elements, and its
  // message quotes the length, so the cut-down data must keep list lengths as well as the named
  // fields. Those reading nothing need a null to stay distinct from an absent key.
  const char* templates[] = {
      "{.elems[*].metadata.name}",
      "{.elems[-1:].spec.containers[*].ports[0].containerPort}",
      "{range .elems[*]}{.metadata.name}{\"\\t\"}{.status.phase}{\"\\n\"}{end}",
      "{range .elems[*]}{range .spec.containers[*]}{.name}{end}-{end}|{.kind}",
      "{range .elems[*]}{.spec.containers[1].name}{end}",
      "{.elems[*]['metadata.name','status.nothing']}",
      "{.elems[0].status}{.elems[1].status.nothing}",
      "{.elems[?(@.status.count>5)].metadata.name}",
      "{.elems[*].spec.containers[?(@.name==\"c2\")].image}",
      "{.elems[*].status.*}",
      "{..containerPort}",
      "{.metadata.name[0]}",
      "{.elems[0].metadata[0]}",
      "{.elems[3].metadata}",
      "{.elems[*].spec.containers[2]}",
      "{.elems[*].status.ready}",
      "{.elems[2].spec}",
      "{range .elems[*]}{.status.nothing}{end}",
  };
  for (const char* tmpl : templates) {
    auto p = JSONPath::Parse("test", tmpl);
    ASSERT_TRUE(p) << tmpl;
    auto projected = codec::ParseJSON(text, p->Fields());
    ASSERT_TRUE(projected) << tmpl;
    // Guards against a comparison that proves nothing because both inputs are equal.
    // `{..containerPort}` needs the whole object and is exempt; a filter on elems still drops kind
    // and the top-level metadata.
    if (!p->Fields().whole) {
      EXPECT_NE(*projected, Data()) << tmpl << ": nothing was left out";
    }
    for (bool allow_missing : {true, false}) {
      for (bool as_json : {false, true}) {
        p->AllowMissingKeys(allow_missing);
        p->EnableJSONOutput(as_json);
        // Declared inside the loops because Execute appends; strings kept across passes would
        // carry over earlier output.
        std::string want, got;
        auto want_st = p->Execute(want, Data());
        auto got_st = p->Execute(got, *projected);
        const std::string label =
            fmt::format("{} (missing keys {}, json {})", tmpl, allow_missing, as_json);
        // Must be an ASSERT: the branch below reads got_st.error() after testing only want_st,
        // which needs both to have failed together.
        ASSERT_EQ(static_cast<bool>(got_st), static_cast<bool>(want_st)) << label;
        if (!want_st) {
          EXPECT_EQ(got_st.error().Message(), want_st.error().Message()) << label;
        } else {
          EXPECT_EQ(got, want) << label;
        }
      }
    }
  }
}

TEST(RelaxedJSONPathExpression, Forms) {
  for (const char* in : {"a.b", ".a.b", "{a.b}", "{.a.b}"}) {
    auto r = RelaxedJSONPathExpression(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, "{.a.b}") << in;
  }
  // Rejected forms are an empty path, empty braces, two actions in one path, and a closing brace
  // with no opening one. All share a single message.
  for (const char* in : {"", "{}", "{.a}{.b}", "a}"}) {
    auto r = RelaxedJSONPathExpression(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(
        r.error().Message(),
        "unexpected path string, expected a 'name1.name2' or '.name1.name2' or '{name1.name2}' or "
        "'{.name1.name2}'");
  }
}

TEST(GoSprint, Values) {
  // Keys come out sorted although the input lists "b" first, and null prints as `<nil>`.
  EXPECT_EQ(GoSprint(json::parse(R"({"b":[1,"x",null,1e6,2.5],"a":{"c":true},"e":{}})")),
            "map[a:map[c:true] b:[1 x <nil> 1e+06 2.5] e:map[]]");
  // These two and the 1e6 above sit on either side of the switch to exponent form: 123456 stays
  // plain, while 1e6 and 0.00001 become 1e+06 and 1e-05.
  EXPECT_EQ(GoSprint(json(123456.0)), "123456");
  EXPECT_EQ(GoSprint(json(0.00001)), "1e-05");
}

}  // namespace
}  // namespace kube::jsonpath
