#include "kube/printers/table_output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/table.h"

// The cases name only the options they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kube::printers {
namespace {

using nlohmann::json;

json Table(const std::string& column, std::vector<std::string> names) {
  json t = {
      {"kind", "Table"},
      {"apiVersion", "meta.k8s.io/v1"},
      {"columnDefinitions", json::array({{{"name", "Name"}, {"type", "string"}, {"format", "name"}},
                                         {{"name", column}, {"type", "string"}}})},
      {"rows", json::array()}};
  for (const auto& n : names) t["rows"].push_back({{"cells", {n, "x"}}});
  return t;
}

// Prints tables the way get does: a new printer whenever the resource type changes.
std::string PrintAll(bool no_headers, const std::vector<std::pair<std::string, json>>& tables) {
  std::ostringstream out;
  TableOutput output(out, no_headers);
  std::unique_ptr<TablePrinter> printer;
  for (const auto& [resource, table] : tables) {
    if (output.StartType(resource))
      printer = std::make_unique<TablePrinter>(PrintOptions{.no_headers = no_headers});
    EXPECT_TRUE(printer->PrintObj(table, output.Writer()));
  }
  output.Flush();
  return out.str();
}

TEST(TableOutput, SeparatesResourceTypes) {
  EXPECT_EQ(PrintAll(false, {{"pods", Table("Status", {"a-long-pod-name"})},
                             {"pods", Table("Status", {"b"})},
                             {"services", Table("Type", {"svc"})}}),
            "NAME              STATUS\n"
            "a-long-pod-name   x\n"
            "b                 x\n"
            "\n"
            "NAME   TYPE\n"
            "svc    x\n");
  EXPECT_EQ(
      PrintAll(true, {{"pods", Table("Status", {"a"})}, {"services", Table("Type", {"svc"})}}),
      "a     x\nsvc   x\n");
  // An empty first table leaves no blank line; an empty last one leaves none either.
  EXPECT_EQ(PrintAll(false, {{"pods", Table("Status", {})},
                             {"services", Table("Type", {"svc"})},
                             {"deployments.apps", Table("Ready", {})}}),
            "NAME   TYPE\nsvc    x\n");
}

}  // namespace
}  // namespace kube::printers
