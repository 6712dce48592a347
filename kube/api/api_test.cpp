/*
 * Pins down how the API helpers parse, print and word their errors: selectors, name validation,
 * group and resource arguments, object accessors and server statuses. The tests share no state;
 * the label selector and status tests walk tables of cases, the others check values one by one.
 * Message texts are compared literally, whole or by a fragment, so rewording a message in the
 * library breaks a test here.
 */
#include <gtest/gtest.h>

#include "kube/api/fields.h"
#include "kube/api/labels.h"
#include "kube/api/object.h"
#include "kube/api/schema.h"
#include "kube/api/status.h"
#include "kube/api/validation.h"

namespace kube::api {
namespace {

// Each case parses a text, compares the printed form, then tries one label set that must match and
// one that must not.
TEST(LabelSelector, ParsesMatchesAndPrintsCanonically) {
  struct Case {
    std::string text;
    std::string canonical;
    Labels match;
    Labels miss;
  };
  // The third column satisfies the selector and the fourth breaks it. In "z in (y , x), a notin
  // (b)" the requirements come back ordered by key and the values sorted, hence "a notin (b),z in
  // (x,y)". In "a in (x,,y)" the gap between the commas is an empty value, which sorts first and
  // prints as "(,x,y)". An empty label set still matches "a!=b", because an absent key counts as
  // different. The bounds in "n>3,n<10" are strict, so 10 misses.
  std::vector<Case> cases = {
      {"a=b", "a=b", {{"a", "b"}}, {{"a", "c"}}},
      {"a==b", "a==b", {{"a", "b"}}, {}},
      {"a!=b", "a!=b", {}, {{"a", "b"}}},
      {"a", "a", {{"a", ""}}, {}},
      {"!a", "!a", {}, {{"a", "x"}}},
      {"a=", "a=", {{"a", ""}}, {{"a", "x"}}},
      {" z in (y , x), a notin (b)",
       "a notin (b),z in (x,y)",
       {{"z", "x"}},
       {{"z", "x"}, {"a", "b"}}},
      {"a in ()", "a in ()", {{"a", ""}}, {{"a", "x"}}},
      {"a in (x,,y)", "a in (,x,y)", {{"a", ""}}, {{"a", "z"}}},
      {"n>3,n<10", "n>3,n<10", {{"n", "5"}}, {{"n", "10"}}},
      {"example.com/app=web", "example.com/app=web", {{"example.com/app", "web"}}, {}},
      {"", "", {}, {}},
  };
  for (const auto& c : cases) {
    auto sel = ParseLabelSelector(c.text);
    // The assertion ends the test on a parse failure, before sel is dereferenced below.
    ASSERT_TRUE(sel) << c.text << ": " << sel.error().Message();
    EXPECT_EQ(sel->String(), c.canonical) << c.text;
    EXPECT_TRUE(sel->Matches(c.match)) << c.text;
    // An empty selector has no requirements and matches any label set, so it has no failing
    // example.
    if (!c.text.empty()) {
      EXPECT_FALSE(sel->Matches(c.miss)) << c.text;
    }
  }
}

TEST(LabelSelector, RejectsMalformedInput) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Where parsing stops decides the wording. In "a in (=" the very first token of the list is
  // wrong, so ")" is still among the expected ones; in "a in (,=" a comma was already accepted,
  // and the shorter list of expectations applies. In "a=b c" the requirement is complete after b,
  // so the complaint about c comes from the loop between requirements.
  std::vector<Case> cases = {
      // Inside a value list, as Go's parser words it after looking one token ahead.
      {"a in (b", "found '', expected: ',' or ')'"},
      {"a in (b c)", "found 'c', expected: ',' or ')'"},
      {"a in (,=", "found '=', expected: ',', or identifier"},
      {"a in (,", "found '', expected: ',', or identifier"},
      {"a in (=", "found '=', expected: ',', ')' or identifier"},
      {"a,", "found '', expected: identifier after ','"},
      {"=b", "found '=', expected: !, identifier, or 'end of string'"},
      {"a b", "found 'b', expected: in, notin, =, ==, !=, gt, lt"},
      {"a in b", "found 'b' expected: '('"},
      {"a=b c", "found 'c', expected: ',' or 'end of string'"},
      {"a>x", "the value must be an integer"},
      {"-a=b", "name part must consist of alphanumeric characters"},
      {"a=b c d", "found 'c'"},
      {"a=-b", "a valid label must be an empty string"},
  };
  for (const auto& c : cases) {
    auto sel = ParseLabelSelector(c.text);
    ASSERT_FALSE(sel) << c.text;
    // A substring search, because errors raised within a requirement carry the prefix "unable to
    // parse requirement: ".
    EXPECT_NE(sel.error().Message().find(c.error), std::string::npos)
        << c.text << " -> " << sel.error().Message();
  }
}

TEST(FieldSelector, ParsesEscapesAndOperators) {
  // The raw string passes its backslashes to the parser unchanged. The first comma is escaped and
  // belongs to the value "a,b", so the text holds three terms rather than four.
  auto sel = ParseFieldSelector(R"(metadata.name=a\,b,status.phase!=Running,spec.x==y\=z)");
  ASSERT_TRUE(sel) << sel.error().Message();
  ASSERT_EQ(sel->Terms().size(), 3u);
  EXPECT_EQ(sel->Terms()[0].value, "a,b");
  EXPECT_TRUE(sel->Terms()[1].not_equals);
  EXPECT_EQ(sel->Terms()[2].value, "y=z");
  // The term typed with "==" prints with a single "=", since a term records just whether it is
  // negated. The escapes are put back.
  EXPECT_EQ(sel->String(), R"(metadata.name=a\,b,status.phase!=Running,spec.x=y\=z)");
  EXPECT_TRUE(
      sel->Matches({{"metadata.name", "a,b"}, {"status.phase", "Pending"}, {"spec.x", "y=z"}}));
  // Differs from the matching map only in the phase, which breaks the "!=" term.
  EXPECT_FALSE(
      sel->Matches({{"metadata.name", "a,b"}, {"status.phase", "Running"}, {"spec.x", "y=z"}}));

  // These fail for three reasons: no operator at all, a backslash before a character that needs no
  // escape, and a second "=" left unescaped inside the value.
  for (std::string bad : {"novalue", R"(a=b\x)", "a=b=c"})
    EXPECT_FALSE(ParseFieldSelector(bad)) << bad;
}

// The validators return a list of problems, and an empty list means the name is valid.
TEST(Validation, UsesTheServersWords) {
  EXPECT_TRUE(IsQualifiedName("example.com/my-app_1.x").empty());
  EXPECT_TRUE(IsValidLabelValue("").empty());
  EXPECT_EQ(IsQualifiedName("/a"), std::vector<std::string>{"prefix part must be non-empty"});
  EXPECT_EQ(
      IsQualifiedName("a_"),
      std::vector<std::string>{
          "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and "
          "end "
          "with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used "
          "for validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')"});
  // 64 characters is one more than the limit, the shortest name that must fail.
  EXPECT_EQ(IsQualifiedName(std::string(64, 'a')).front(),
            "name part must be no more than 63 characters");
  EXPECT_EQ(IsQualifiedName("a/b/c").size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test on
  // the message.
  EXPECT_EQ(IsQualifiedName("Bad_Prefix/x")
                .front()
                .rfind("prefix part a lowercase RFC 1123 subdomain", 0),
            0u);
  EXPECT_EQ(IsValidLabelValue(std::string(64, 'a')).front(), "must be no more than 63 characters");
  // A dot separates labels, so "a.b" is no single label but is a valid subdomain.
  EXPECT_FALSE(IsDNS1123Label("a.b").empty());
  EXPECT_TRUE(IsDNS1123Subdomain("a.b").empty());
}

TEST(Schema, ParsesGroupVersionsAndResourceArguments) {
  EXPECT_EQ(ParseGroupVersion("apps/v1")->group, "apps");
  EXPECT_EQ(ParseGroupVersion("v1")->String(), "v1");
  EXPECT_FALSE(ParseGroupVersion("a/b/c"));
  EXPECT_EQ((GroupVersion{"apps", "v1"}).APIPath(), "/apis/apps/v1");
  // The core group has an empty name and lives under /api, while named groups live under /apis.
  EXPECT_EQ((GroupVersion{"", "v1"}).APIPath(), "/api/v1");

  auto one = ParseResourceArg("pods");
  EXPECT_FALSE(one.fully_qualified);
  EXPECT_EQ(one.group_resource.resource, "pods");
  auto two = ParseResourceArg("deployments.apps");
  EXPECT_FALSE(two.fully_qualified);
  EXPECT_EQ(two.group_resource.String(), "deployments.apps");
  // Three parts can be read in two ways, and the result keeps both: resource, version and group,
  // or a resource in a group called "v1.apps". With two parts there is no room for a version, so
  // fully_qualified stays empty.
  auto three = ParseResourceArg("deployments.v1.apps");
  ASSERT_TRUE(three.fully_qualified);
  EXPECT_EQ(three.fully_qualified->String(), "apps/v1, Resource=deployments");
  EXPECT_EQ(three.group_resource.group, "v1.apps");
  auto kind = ParseKindArg("Deployment.v1.apps");
  EXPECT_EQ(kind.fully_qualified->String(), "apps/v1, Kind=Deployment");
}

TEST(Object, AccessorsAndListItems) {
  Object list =
      Object::parse(R"({"apiVersion":"v1","kind":"PodList","metadata":{"resourceVersion":"5"},
    "items":[{"metadata":{"name":"a","namespace":"ns","labels":{"app":"web","n":1}}},
             {"kind":"Pod","apiVersion":"v1","metadata":{"name":"b"}}]})");
  ASSERT_TRUE(IsList(list));
  auto items = ListItems(list);
  ASSERT_EQ(items.size(), 2u);
  // The first item has no kind or apiVersion of its own; it takes "Pod" from the list kind
  // "PodList", and the list's version.
  EXPECT_EQ(GetKind(items[0]), "Pod");
  EXPECT_EQ(GetAPIVersion(items[0]), "v1");
  EXPECT_EQ(GetNamespace(items[0]), "ns");
  // The label n holds a number rather than a string and is left out.
  EXPECT_EQ(GetLabels(items[0]), (Labels{{"app", "web"}}));
  EXPECT_FALSE(IsList(items[1]));

  Object obj = Object::object();
  SetLabels(obj, {{"a", "b"}});
  SetNamespace(obj, "x");
  EXPECT_EQ(obj.dump(), R"({"metadata":{"labels":{"a":"b"},"namespace":"x"}})");
  // Setting empty labels removes the key instead of leaving an empty object behind.
  SetLabels(obj, {});
  EXPECT_EQ(obj.dump(), R"({"metadata":{"namespace":"x"}})");
  EXPECT_EQ(GetGVK(Object{{"apiVersion", "apps/v1"}, {"kind", "Deployment"}}).String(),
            "apps/v1, Kind=Deployment");
}

TEST(Status, DecodesStatusBodiesAndSynthesisesTheRest) {
  // A body that is itself a Status supplies the message and details, so nothing is made up from
  // the code.
  auto err = StatusErrorFromResponse(
      404,
      R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"pods \"x\" not found",
              "reason":"NotFound","details":{"name":"x","kind":"pods"},"code":404})");
  auto* st = err.As<StatusError>();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->message, "pods \"x\" not found");
  EXPECT_EQ(st->details->kind, "pods");
  EXPECT_TRUE(IsNotFound(err));

  auto invalid =
      StatusErrorFromResponse(422, R"({"kind":"Status","status":"Failure","reason":"Invalid",
      "message":"m","details":{"kind":"Pod","name":"p","causes":[{"reason":"FieldValueRequired","message":"Required value","field":"spec.x"}]},"code":422})");
  ASSERT_EQ(invalid.As<StatusError>()->details->causes.size(), 1u);
  EXPECT_EQ(invalid.As<StatusError>()->details->causes[0].field, "spec.x");

  struct Case {
    int code;
    std::string verb;
    std::string body;
    std::string reason;
    std::string message;
  };
  // None of these bodies is a Status, so reason and message derive from the HTTP code, and the
  // lowercased verb, resource and name follow in parentheses. The newline after "boom" is trimmed
  // before quoting.
  std::vector<Case> cases = {
      {404, "GET", "", "NotFound",
       "the server could not find the requested resource (get pods web)"},
      {401, "GET", "", "Unauthorized",
       "the server has asked for the client to provide credentials (get pods web)"},
      {409, "POST", "", "AlreadyExists", "the server reported a conflict (post pods web)"},
      {500, "GET", "boom\n", "InternalError",
       "an error on the server (\"boom\") has prevented the request from succeeding (get pods "
       "web)"},
      {418, "GET", "", "Unknown",
       "the server responded with the status code 418 but did not return more information (get "
       "pods web)"},
  };
  for (const auto& c : cases) {
    auto e = StatusErrorFromResponse(c.code, c.body, {c.verb, {"", "pods"}, "web", ""});
    EXPECT_EQ(ReasonForError(e), c.reason);
    EXPECT_EQ(e.Message(), c.message);
  }
  // Without request details the parenthesised part is dropped.
  EXPECT_EQ(StatusErrorFromResponse(404, "").Message(),
            "the server could not find the requested resource");
  // Like the Kubernetes client, a plain-text body is quoted only up to 2 KiB.
  auto huge = StatusErrorFromResponse(500, std::string(2048, 'a') + std::string(1 << 20, 'b'));
  // The first 2048 bytes are all "a" and the rest "b", so a cut even one byte off would change the
  // message.
  EXPECT_EQ(huge.Message(), "an error on the server (\"" + std::string(2048, 'a') +
                                "\") has prevented the request from succeeding");
  EXPECT_TRUE(IsNoMatch(NewNoMatchError("apps", "", "foos")));
}

}  // namespace
}  // namespace kube::api
