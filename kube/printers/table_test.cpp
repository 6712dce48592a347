/*
 * Checks TablePrinter by comparing the complete printed text, padding included, for server tables
 * and for objects that get the NAME/AGE table. Cases that go through Print get a new printer and a
 * plain string stream per call, so no header state or column width carries over. Cases about
 * repeated calls keep one printer instead, either with a shared TabWriter or with a bare stream.
 * PodTable supplies the common server table, which several cases alter before printing.
 */
#include "kube/printers/table.h"

#include <gtest/gtest.h>

#include <sstream>

// The cases name only the options they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "kube/printers/format.h"
#include "kube/printers/tabwriter.h"

namespace kube::printers {
namespace {

using nlohmann::json;

// Two pods as the server prints them, with a wide column and row metadata.
json PodTable() {
  // The db-0 row has a null IP and no labels, so the same table also shows how absent values
  // print.
  return json::parse(R"({
    "kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": {"resourceVersion": "9"},
    "columnDefinitions": [
      {"name": "Name", "type": "string", "format": "name", "priority": 0},
      {"name": "Ready", "type": "string", "format": "", "priority": 0},
      {"name": "Restarts", "type": "integer", "format": "", "priority": 0},
      {"name": "IP", "type": "string", "format": "", "priority": 1}],
    "rows": [
      {"cells": ["web-1", "1/1", 0, "10.0.0.5"],
       "object": {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1",
                  "metadata": {"name": "web-1", "namespace": "demo",
                               "labels": {"app": "web", "app.kubernetes.io/tier": "front"}}}},
      {"cells": ["db-0", "0/1", 12, null],
       "object": {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1",
                  "metadata": {"name": "db-0", "namespace": "prod"}}}]
  })");
}

// The text after << is evaluated only when the expectation fails, so st.error() is not called on a
// successful result.
std::string Print(PrintOptions options, const json& obj) {
  TablePrinter printer(std::move(options));
  std::ostringstream out;
  auto st = printer.PrintObj(obj, out);
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  return out.str();
}

// Expected widths follow the TabWriter rule of widest cell plus 3, at least 6. "web-1" and "READY"
// have 5 characters, so both columns take 8. Without headers the READY column holds only "1/1",
// and 3 + 3 gives 6. RESTARTS is unpadded while it is last, but takes 8 + 3 = 11 once another
// column follows, which is why the db-0 lines can end in spaces when their last cells are empty.
TEST(TablePrinter, ServerTableDecorations) {
  struct Case {
    const char* name;
    PrintOptions options;
    std::string want;
  } cases[] = {
      {"plain",
       {},
       "NAME    READY   RESTARTS\n"
       "web-1   1/1     0\n"
       "db-0    0/1     12\n"},
      {"wide",
       {.wide = true},
       "NAME    READY   RESTARTS   IP\n"
       "web-1   1/1     0          10.0.0.5\n"
       "db-0    0/1     12         \n"},
      {"no headers",
       {.no_headers = true},
       "web-1   1/1   0\n"
       "db-0    0/1   12\n"},
      {"namespace column",
       {.with_namespace = true},
       "NAMESPACE   NAME    READY   RESTARTS\n"
       "demo        web-1   1/1     0\n"
       "prod        db-0    0/1     12\n"},
      {"kind in the name",
       {.with_kind = true, .kind = "Pod"},
       "NAME        READY   RESTARTS\n"
       "pod/web-1   1/1     0\n"
       "pod/db-0    0/1     12\n"},
      {"kind with group",
       {.with_kind = true, .kind = "Deployment", .group = "apps"},
       "NAME                    READY   RESTARTS\n"
       "deployment.apps/web-1   1/1     0\n"
       "deployment.apps/db-0    0/1     12\n"},
      {"labels",
       {.show_labels = true},
       "NAME    READY   RESTARTS   LABELS\n"
       "web-1   1/1     0          app=web,app.kubernetes.io/tier=front\n"
       "db-0    0/1     12         <none>\n"},
      {"label columns",
       {.column_labels = {"app", "app.kubernetes.io/tier"}},
       "NAME    READY   RESTARTS   APP   TIER\n"
       "web-1   1/1     0          web   front\n"
       "db-0    0/1     12               \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(c.options, PodTable()), c.want) << c.name;
}

// A string cell is cut at its newline and marked with "...", the escape character becomes the two
// characters ^[, and lists, maps and large floats take Go's notation. The first column is 11 wide
// because "esc^[[1m" counts 8 characters, plus 3.
TEST(TablePrinter, CellsPrintAsKubectlPrintsThem) {
  json table = json::parse(R"({
    "kind": "Table", "apiVersion": "meta.k8s.io/v1",
    "columnDefinitions": [{"name": "A", "type": "string"}, {"name": "B", "type": "string"}],
    "rows": [
      {"cells": ["two\nlines", [1, "x"]]},
      {"cells": [true, {"k": 0.5}]},
      {"cells": ["esc\u001b[1m", 1000000.0]}]
  })");
  EXPECT_EQ(Print({}, table),
            "A          B\n"
            "two...     [1 x]\n"
            "true       map[k:0.5]\n"
            "esc^[[1m   1e+06\n");
}

// One printer and one TabWriter serve all three calls, so this covers both the remembered columns
// and the alignment across calls.
TEST(TablePrinter, HeaderOncePerColumnSet) {
  TablePrinter printer({});
  std::ostringstream out;
  TabWriter w(out);
  json page = PodTable();
  ASSERT_TRUE(printer.PrintObj(page, w));
  page["columnDefinitions"] = json::array();  // later pages may leave the columns out
  ASSERT_TRUE(printer.PrintObj(page, w));
  json other = PodTable();
  // Renaming one column is enough to make the column set differ, so a second header is due.
  other["columnDefinitions"][1]["name"] = "Status";
  ASSERT_TRUE(printer.PrintObj(other, w));
  w.Flush();
  // Nothing is written before the final flush, so all eight lines form one block. "STATUS" sets
  // its second column to 6 + 3 = 9, which also widens the READY column of the rows printed
  // earlier.
  EXPECT_EQ(out.str(),
            "NAME    READY    RESTARTS\n"
            "web-1   1/1      0\n"
            "db-0    0/1      12\n"
            "web-1   1/1      0\n"
            "db-0    0/1      12\n"
            "NAME    STATUS   RESTARTS\n"
            "web-1   1/1      0\n"
            "db-0    0/1      12\n");
}

// A server table without rows prints no header either, unlike the NAME/AGE table, whose header
// appears even for an empty list.
TEST(TablePrinter, EmptyTablePrintsNothing) {
  json table = PodTable();
  table["rows"] = json::array();
  EXPECT_EQ(Print({}, table), "");
  EXPECT_EQ(Print({.no_headers = true}, table), "");
}

TEST(TablePrinter, RowsWithoutObjectLeaveExtraColumnsEmpty) {
  json table = PodTable();
  for (auto& row : table["rows"]) row.erase("object");
  EXPECT_EQ(Print({.with_namespace = true, .show_labels = true}, table),
            "NAMESPACE   NAME    READY   RESTARTS   LABELS\n"
            "            web-1   1/1     0          \n"
            "            db-0    0/1     12         \n");
}

TEST(TablePrinter, FallsBackToNameAndAge) {
  // A fixed clock makes the ages repeatable: 11:55 to 12:00 is 5m. The second pod has no creation
  // timestamp and shows "<unknown>".
  auto now = *ParseTimestamp("2024-03-01T12:00:00Z");
  json list = json::parse(R"({"kind": "PodList", "apiVersion": "v1", "items": [
    {"metadata": {"name": "web-1", "namespace": "demo", "creationTimestamp": "2024-03-01T11:55:00Z",
                  "labels": {"app": "web"}}},
    {"metadata": {"name": "db-0", "namespace": "prod"}}]})");
  PrintOptions options{.with_namespace = true,
                       .with_kind = true,
                       .kind = "Pod",
                       .column_labels = {"app"},
                       .show_labels = true,
                       .now = [now] { return now; }};
  EXPECT_EQ(Print(options, list),
            "NAMESPACE   NAME        AGE         APP   LABELS\n"
            "demo        pod/web-1   5m          web   app=web\n"
            "prod        pod/db-0    <unknown>         <none>\n");

  // The header is printed once per printer, even for an empty list. Each call aligns on its
  // own when the caller passes no TabWriter.
  TablePrinter printer({.now = [now] { return now; }});
  std::ostringstream out;
  ASSERT_TRUE(printer.PrintObj(json::parse(R"({"kind":"PodList","items":[]})"), out));
  ASSERT_TRUE(printer.PrintObj(json::parse(R"({"kind":"Pod","metadata":{"name":"a"}})"), out));
  // The header was flushed by the first call with a NAME width of 4 + 3 = 7. The row is laid out
  // by the second call, where "a" needs 1 + 3 = 4 and gets the minimum of 6, so the two lines do
  // not line up.
  EXPECT_EQ(out.str(), "NAME   AGE\na     <unknown>\n");
}

}  // namespace
}  // namespace kube::printers
