/*
 * Checks the text NamePrinter writes and the errors it returns. The first test runs a table of
 * objects through a new printer each, comparing the output including its newline. The second feeds
 * objects that lack type information and compares the messages.
 */
#include "kube/printers/name.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kube::printers {
namespace {

using nlohmann::json;

// In the list case the first item has no type and takes Deployment and apps/v1 from the list,
// giving "deployment.apps/a". The second keeps its own type, and as the core group adds no suffix
// it prints as "service/b".
TEST(NamePrinter, Lines) {
  struct Case {
    const char* name;
    std::string operation;
    bool short_output;
    json obj;
    std::string want;
  } cases[] = {
      {"core group", "", false,
       json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"x"}})"), "pod/x\n"},
      {"named group with operation", "created (dry run)", false,
       json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"}})"),
       "deployment.apps/web created (dry run)\n"},
      {"-o name drops the operation", "configured", true,
       json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"}})"),
       "deployment.apps/web\n"},
      {"no name", "", false, json::parse(R"({"apiVersion":"v1","kind":"ConfigMap"})"),
       "configmap/<unknown>\n"},
      {"list items take the list's kind", "", false,
       json::parse(R"({"apiVersion":"apps/v1","kind":"DeploymentList","items":[
         {"metadata":{"name":"a"}},
         {"apiVersion":"v1","kind":"Service","metadata":{"name":"b"}}]})"),
       "deployment.apps/a\nservice/b\n"},
  };
  for (const auto& c : cases) {
    NamePrinter printer(c.operation, c.short_output);
    std::ostringstream out;
    auto st = printer.PrintObj(c.obj, out);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().Message();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(NamePrinter, Errors) {
  NamePrinter printer;
  std::ostringstream out;
  auto st = printer.PrintObj(json::parse(R"({"metadata":{"name":"x"}})"), out);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().Message(),
      "missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the type");
  // With an apiVersion present the type check passes, so this error comes from NameLine and
  // carries the object's name.
  st = printer.PrintObj(json::parse(R"({"apiVersion":"v1","metadata":{"name":"x"}})"), out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "missing kind for resource with name x");
}

}  // namespace
}  // namespace kube::printers
