/*
 * Checks the JSONPath printer and the template file reader, including the exact wording of their
 * errors. A malformed expression already fails in New, while a key missing from the object can
 * fail only in PrintObj, so the two kinds of error are tested at different calls.
 */
#include "kube/printers/template.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kube::printers {
namespace {

using nlohmann::json;

// The input puts name before creationTimestamp, but the object dump expected below has them the
// other way round, because nlohmann::json keeps keys sorted.
const json kDeployment = json::parse(
    R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"x","creationTimestamp":null},
        "spec":{"replicas":1}})");

// Missing keys are allowed here, so {.spec.missing} adds nothing and the space before it ends the
// output. With JSON output even a single result is wrapped in an array.
TEST(JSONPathPrinter, PrintsResults) {
  struct Case {
    const char* tmpl;
    bool json_output;
    std::string want;
  } cases[] = {
      {"{.metadata.name}", false, "x"},
      {"{.kind} {.spec.replicas} {.spec.missing}", false, "Deployment 1 "},
      {"{.metadata.name}", true, "[\n    \"x\"\n]\n"},
  };
  for (const auto& c : cases) {
    auto printer = JSONPathPrinter::New(c.tmpl, true, c.json_output);
    ASSERT_TRUE(printer) << printer.error().Message();
    std::ostringstream out;
    auto st = (*printer)->PrintObj(kDeployment, out);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(out.str(), c.want) << c.tmpl;
  }
}

TEST(JSONPathPrinter, ErrorsNameTheTemplateAndDumpTheObject) {
  auto bad = JSONPathPrinter::New("{.a", true, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "error parsing jsonpath {.a, unclosed action\n");

  // The expression is well formed, so New succeeds even though missing keys are disallowed.
  auto strict = JSONPathPrinter::New("{.spec.x}", false, false);
  ASSERT_TRUE(strict);
  std::ostringstream out;
  auto st = (*strict)->PrintObj(kDeployment, out);
  ASSERT_FALSE(st);
  // On failure the stream stays empty; the debugging text travels in the error.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(st.error().Message(),
            "error executing jsonpath \"{.spec.x}\": Error executing template: x is not found. "
            "Printing more "
            "information for debugging the template:\n"
            "\ttemplate was:\n\t\t{.spec.x}\n"
            "\tobject given to jsonpath engine was:\n"
            "\t\tmap[string]interface {}{\"apiVersion\":\"apps/v1\", \"kind\":\"Deployment\", "
            "\"metadata\":map[string]interface {}{\"creationTimestamp\":interface {}(nil), "
            "\"name\":\"x\"}, "
            "\"spec\":map[string]interface {}{\"replicas\":1}}\n\n\n");
}

TEST(ReadTemplateFile, ReportsLikeGo) {
  auto r = ReadTemplateFile("/nonexistent/t", "error reading --template");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().Message(),
      "error reading --template /nonexistent/t, open /nonexistent/t: no such file or directory\n");
}

}  // namespace
}  // namespace kube::printers
