/*
 * Checks the custom-columns parsers and printer from spec text to final table. The parser tests
 * compare normalised paths and exact error messages, while the printer tests feed parsed columns
 * to PrintObj and compare the whole output, padding included.
 */
#include "kube/printers/custom_columns.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/format.h"

namespace kube::printers {
namespace {

using nlohmann::json;

// The three paths cover the accepted spellings: bare, braced with a leading dot, and braced
// without one. All end up braced and dotted.
TEST(ParseCustomColumnsSpec, SplitsHeadersAndRelaxesPaths) {
  auto cols = ParseCustomColumnsSpec("NAME:metadata.name,IMAGE:{.spec.image},X:{y}");
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].header, "NAME");
  EXPECT_EQ((*cols)[0].field_spec, "{.metadata.name}");
  EXPECT_EQ((*cols)[1].field_spec, "{.spec.image}");
  EXPECT_EQ((*cols)[2].field_spec, "{.y}");
}

// One bad column fails the whole spec, even after a valid one, as "N:.a,X" shows. "NAME\n" counts
// as a single line, so it reports the missing spec line and not a field mismatch.
TEST(ParseCustomColumns, Errors) {
  struct Case {
    Result<std::vector<Column>> got;
    std::string want;
  } cases[] = {
      {ParseCustomColumnsSpec(""), "custom-columns format specified but no custom columns given"},
      {ParseCustomColumnsSpec("N:.a,X"),
       "unexpected custom-columns spec: X, expected <header>:<json-path-expr>"},
      {ParseCustomColumnsSpec("N:{.a}}"),
       "unexpected path string, expected a 'name1.name2' or '.name1.name2' or '{name1.name2}' or "
       "'{.name1.name2}'"},
      {ParseCustomColumnsTemplate(""),
       "invalid template, missing header line. Expected format is one line of space separated "
       "headers, one "
       "line of space separated column specs."},
      {ParseCustomColumnsTemplate("NAME\n"),
       "invalid template, missing spec line. Expected format is one line of space separated "
       "headers, one line "
       "of space separated column specs."},
      {ParseCustomColumnsTemplate("NAME AGE\n.metadata.name\n"),
       "number of headers (2) and field specifications (1) don't match"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
}

TEST(CustomColumnsPrinter, PrintsRowsPerItem) {
  auto cols = ParseCustomColumnsTemplate(
      "NAME   IMAGES  MISSING\n .metadata.name  {.spec.images[*]}  x.y\n");
  ASSERT_TRUE(cols);
  auto printer = CustomColumnsPrinter::New(*cols, false);
  ASSERT_TRUE(printer);
  json list = NewDisplayList({
      {{"kind", "Pod"},
       {"metadata", {{"name", "web-1"}}},
       {"spec", {{"images", {"nginx", "envoy"}}}}},
      {{"kind", "Pod"}, {"metadata", {{"name", "db"}}}, {"spec", {{"images", {"pg\x1b"}}}}},
  });
  std::ostringstream out;
  ASSERT_TRUE((*printer)->PrintObj(list, out));
  // Widths follow the longest cell plus three spaces: "nginx,envoy" has 11 characters, so its
  // column takes 14. The escape character in the second item is measured as the two visible
  // characters "^[".
  EXPECT_EQ(out.str(),
            "NAME    IMAGES        MISSING\n"
            "web-1   nginx,envoy   <none>\n"
            "db      pg^[          <none>\n");

  // With no_headers set, a single object prints just its row. "db" is padded to six, the minimum
  // width, since two plus three would be less.
  auto quiet = CustomColumnsPrinter::New(*cols, true);
  std::ostringstream out2;
  ASSERT_TRUE((*quiet)->PrintObj(list["items"][1], out2));
  EXPECT_EQ(out2.str(), "db    pg^[   <none>\n");
}

// A column that does not parse fails when printing, after the header, as kubectl shows it.
TEST(CustomColumnsPrinter, HeaderComesBeforeAColumnsParseError) {
  auto cols = ParseCustomColumnsSpec("A:.metadata.name,B:.x[");
  ASSERT_TRUE(cols);
  auto printer = CustomColumnsPrinter::New(*cols, false);
  ASSERT_TRUE(printer);
  std::ostringstream out;
  // The list is empty, so the error can only come from parsing the columns, which happens before
  // any row. The unclosed bracket passes ParseCustomColumnsSpec and is caught only here.
  auto st = (*printer)->PrintObj(NewDisplayList({}), out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unterminated array");
  EXPECT_EQ(out.str(), "A     B\n");
}

}  // namespace
}  // namespace kube::printers
