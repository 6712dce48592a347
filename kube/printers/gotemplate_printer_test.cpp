/*
 * Runs templates through GoTemplatePrinter and compares the whole output, both for templates that
 * succeed and for those that fail while parsing or while executing.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/template.h"

namespace kube::printers {
namespace {

using nlohmann::json;

// The null timestamp shows how the two dumps differ: null in the JSON one, <nil> in the Go one.
const json kDeployment = json::parse(
    R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"x","creationTimestamp":null},
        "spec":{"replicas":1000000}})");

// The closing "|" proves that output continues after a missing key.
TEST(GoTemplatePrinter, MissingKeysPrintNoValue) {
  auto printer = GoTemplatePrinter::New("{{.spec.replicas}} {{.spec.nope}}|", true);
  ASSERT_TRUE(printer) << printer.error().Message();
  std::ostringstream out;
  ASSERT_TRUE((*printer)->PrintObj(kDeployment, out));
  EXPECT_EQ(out.str(), "1000000 <no value>|");
}

TEST(GoTemplatePrinter, ErrorsWriteTheDebugDump) {
  auto bad = GoTemplatePrinter::New("{{.a", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "error parsing template {{.a, template: output:1: unclosed action\n");

  // Parsing succeeds because a missing key is only found during execution. By then "Deployment "
  // has been rendered, so it stands in front of the dump. The 17 in the expected position is the
  // zero-based offset of ".x": "{{.kind}} " takes 10 characters, "{{" two and ".spec" five.
  auto strict = GoTemplatePrinter::New("{{.kind}} {{.spec.x}}", false);
  ASSERT_TRUE(strict);
  std::ostringstream out;
  auto st = (*strict)->PrintObj(kDeployment, out);
  ASSERT_FALSE(st);
  const std::string err =
      "template: output:1:17: executing \"output\" at <.spec.x>: map has no entry for key \"x\"";
  EXPECT_EQ(st.error().Message(), "error executing template \"{{.kind}} {{.spec.x}}\": " + err);
  EXPECT_EQ(
      out.str(),
      "Deployment Error executing template: " + err +
          ". Printing more information for debugging the template:\n"
          "\ttemplate was:\n\t\t{{.kind}} {{.spec.x}}\n"
          "\traw data was:\n\t\t{\"apiVersion\":\"apps/v1\",\"kind\":\"Deployment\",\"metadata\":"
          "{\"creationTimestamp\":null,\"name\":\"x\"},\"spec\":{\"replicas\":1000000}}\n"
          "\tobject given to template engine was:\n"
          "\t\tmap[apiVersion:apps/v1 kind:Deployment metadata:map[creationTimestamp:<nil> name:x] "
          "spec:map[replicas:1000000]]\n\n");
}

}  // namespace
}  // namespace kube::printers

namespace kube::printers {
namespace {

// The parser keeps 1000000.0 as a float, which would print as 1e+06 if PrintObj did not turn it
// into an integer first. 2.5 has a fraction and must stay a float.
TEST(GoTemplatePrinter, WholeFloatsPrintAsIntegers) {
  auto printer = GoTemplatePrinter::New("{{.a}} {{.b}}", true);
  ASSERT_TRUE(printer);
  std::ostringstream out;
  ASSERT_TRUE(
      (*printer)->PrintObj(nlohmann::json::parse(R"({"kind":"X","a":1000000.0,"b":2.5})"), out));
  EXPECT_EQ(out.str(), "1000000 2.5");
}

}  // namespace
}  // namespace kube::printers
