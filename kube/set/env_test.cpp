/*
 * Pins down how environment changes are split from resources, parsed, merged into a container's
 * list and resolved from references. The splitting, parsing and merging cases each build their own
 * input, while the reference cases share one RefStore so that a read counter can show its cache at
 * work. Error messages are compared as whole strings, so rewording one in the tested code breaks a
 * case here.
 */
#include "kube/set/env.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kube::set {
namespace {

using nlohmann::json;

TEST(EnvTest, SplitsResourcesFromChanges) {
  using Split = std::pair<std::vector<std::string>, std::vector<std::string>>;
  // "C=x=y" has two equal signs and still counts as one change. It is passed on whole, since
  // separating the name from the value is left to ParseEnv.
  EXPECT_EQ(SplitEnvironmentFromResources({"deploy/a", "pods", "A=1", "B-", "C=x=y"}),
            Split({"deploy/a", "pods"}, {"A=1", "B-", "C=x=y"}));
  // "=x" is no change (no name), so it counts as a resource.
  EXPECT_EQ(SplitEnvironmentFromResources({"=x", "A=1"}), Split({"=x"}, {"A=1"}));
  EXPECT_FALSE(SplitEnvironmentFromResources({"A=1", "deploy/a"}));
}

TEST(EnvTest, ParsesChangesAndRefusesBadNames) {
  std::istringstream in("X=1 # comment\n# only a comment\nnot a pair\nY==2\n");
  // Variables from the stream land where "-" stands among the arguments, so X and Y come after A
  // and before C.
  auto parsed = ParseEnv({"A=", "-", "B-", "C=a=b"}, &in);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // X's value is cut at the "#" but keeps the space before it, giving "1 ". "Y==2" splits at its
  // first "=", which leaves "=2", and the line without "=" is skipped. "A=" gives an object with
  // no value member.
  EXPECT_EQ(json(parsed->env), json::parse(R"([{"name":"A"},{"name":"X","value":"1 "},
      {"name":"Y","value":"=2"},{"name":"C","value":"a=b"}])"));
  EXPECT_EQ(parsed->remove, std::vector<std::string>{"B"});
  EXPECT_TRUE(parsed->used_stdin);

  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{".=1"}, "\".\" is not a valid key name: must not be '.'"},
      {{"..x=1"}, "\"..x\" is not a valid key name: must not start with '..'"},
      {{"A"}, "unknown environment variable: A"},
      {{"A=1", "A-"},
       "can not both modify and remove the same environment variable in the same command"},
      {{"-"}, "when '-' is used, STDIN must be open"},
  };
  // No stream is passed: the first four entries fail on their own text, and the last fails because
  // "-" needs a stream.
  for (const auto& [spec, message] : bad) {
    auto r = ParseEnv(spec, nullptr);
    ASSERT_FALSE(r) << spec[0];
    EXPECT_EQ(r.error().Message(), message);
  }
}

TEST(EnvTest, UpdatesInPlaceAppendsAndRemoves) {
  json existing = json::parse(R"([{"name":"A","value":"1"},{"name":"B","value":"2"},
      {"name":"A","value":"dup"},{"name":"C","value":"3"},{"name":"C","value":"3b"}])");
  auto out = UpdateEnv(existing, {EnvVar("A", "new"), EnvVar("D", "4"), EnvVar("B", "x")}, {"B"});
  // A's first entry is replaced and its duplicate dropped; duplicates of C are left alone;
  // B is removed although also set; D is appended.
  EXPECT_EQ(out, json::parse(R"([{"name":"A","value":"new"},{"name":"C","value":"3"},
      {"name":"C","value":"3b"},{"name":"D","value":"4"}])"));

  // Setting A to the value its first entry holds is no conflict, and neither is a name the list
  // lacks.
  EXPECT_TRUE(ValidateNoOverwrites(existing, {EnvVar("A", "1"), EnvVar("Z", "9")}));
  auto refused = ValidateNoOverwrites(existing, {EnvVar("B", "x")});
  ASSERT_FALSE(refused);
  // The refusal quotes the value already in the list (2), not the new one (x).
  EXPECT_EQ(refused.error().Message(), "'B' already has a value (2), and --overwrite is false");
}

TEST(EnvTest, NamesAndDescribesReferences) {
  EXPECT_EQ(KeyToEnvName("db-host.name"), "DB_HOST_NAME");
  // The accented letter takes two bytes in UTF-8 but becomes a single "_"; the second "_" in the
  // result was already in the key.
  EXPECT_EQ(KeyToEnvName("caf\xc3\xa9_1"), "CAF__1");
  EXPECT_EQ(EnvVarRefString(json::parse(R"({"configMapKeyRef":{"name":"c","key":"k"}})")),
            "configmap c, key k");
  EXPECT_EQ(EnvVarRefString(json::parse(R"({"resourceFieldRef":{"containerName":"app",
      "resource":"limits.cpu"}})")),
            "resource field app/limits.cpu");
  EXPECT_EQ(EnvVarRefString(json::object()), "invalid valueFrom");
}

TEST(EnvTest, ResolvesReferencesReadingEachObjectOnce) {
  int reads = 0;
  // The counter goes up before the lookup is decided, so failed reads are counted too.
  RefStore store([&](const std::string& resource, const std::string& name) -> Result<api::Object> {
    ++reads;
    if (resource == "configmaps" && name == "c") return json{{"data", {{"k", "v"}}}};
    return Fail(Error::Format("{} \"{}\" not found", resource, name));
  });
  // The labels are given as b, a but expected as a, b, one per line with quoted values.
  const json obj = json::parse(R"({"metadata":{"name":"web","labels":{"b":"2","a":"1"}}})");
  const json container =
      json::parse(R"({"name":"app","resources":{"limits":{"cpu":"250m","memory":"1Gi"}}})");
  struct Case {
    const char* from;
    std::string value;  // or the error
    bool ok;
  };
  // Without a divisor the cpu limit is counted in whole cores and rounded up, so 250m gives 1.
  // With divisor 1m the same limit gives 250, and 1Gi divided by 1Mi gives 1024.
  const Case cases[] = {
      {R"({"configMapKeyRef":{"name":"c","key":"k"}})", "v", true},
      {R"({"configMapKeyRef":{"name":"c","key":"nope"}})", "key nope not found in config map c",
       false},
      {R"({"secretKeyRef":{"name":"s","key":"k"}})", "secrets \"s\" not found", false},
      {R"({"fieldRef":{"fieldPath":"metadata.labels"}})", "a=\"1\"\nb=\"2\"", true},
      {R"({"fieldRef":{"fieldPath":"metadata.labels['b']"}})", "2", true},
      {R"({"fieldRef":{"fieldPath":"spec.nodeName"}})", "unsupported fieldPath: spec.nodeName",
       false},
      {R"({"resourceFieldRef":{"resource":"limits.cpu"}})", "1", true},
      {R"({"resourceFieldRef":{"resource":"limits.cpu","divisor":"1m"}})", "250", true},
      {R"({"resourceFieldRef":{"resource":"limits.memory","divisor":"1Mi"}})", "1024", true},
      {R"({"resourceFieldRef":{"resource":"limits.gpu"}})",
       "Unsupported container resource : limits.gpu", false},
  };
  for (const auto& c : cases) {
    auto r = EnvVarRefValue(store, json::parse(c.from), obj, container);
    ASSERT_EQ(r.has_value(), c.ok) << c.from;
    EXPECT_EQ(r ? *r : r.error().Message(), c.value) << c.from;
  }
  // Two cases name config map c, the second with a key it lacks. A count of 3 would mean that the
  // second case went back to the getter instead of the cache.
  EXPECT_EQ(reads, 2);  // configmaps/c once, secrets/s once
}

}  // namespace
}  // namespace kube::set
