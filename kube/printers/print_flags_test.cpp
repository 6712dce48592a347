/*
 * Checks which printer a set of flags leads to and which errors ToPrinter returns. Most checks
 * look at the type of the outermost printer; PrintWith goes further and compares printed text. The
 * error table separates formats that no group accepts from formats that a group accepts but cannot
 * build a printer for.
 */
#include "kube/printers/print_flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/custom_columns.h"
#include "kube/printers/json_yaml.h"
#include "kube/printers/name.h"
#include "kube/printers/sort.h"
#include "kube/printers/table.h"
#include "kube/printers/template.h"

namespace kube::printers {
namespace {

using nlohmann::json;

const json kPod = json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"x"}})");

// Uses EXPECT and a manual return because the fatal ASSERT macros work only in functions returning
// void. The error text is evaluated only when the check fails, so a good result is never asked for
// its error.
std::string PrintWith(const PrintFlags& flags, const json& obj) {
  auto printer = flags.ToPrinter();
  EXPECT_TRUE(printer) << printer.error().Message();
  if (!printer) return "";
  std::ostringstream out;
  auto st = (*printer)->PrintObj(obj, out);
  EXPECT_TRUE(st) << st.error().Message();
  return out.str();
}

TEST(PrintFlags, ChoosesThePrinterGroup) {
  auto get = PrintFlags::ForGet();
  auto op = PrintFlags::ForOperation("created");
  op.dry_run_suffix = " (dry run)";

  // The pointer argument only carries the type to look for; it is null and never dereferenced. The
  // cast sees the outermost printer, so a wrapped printer matches its wrapper's type.
  auto is = [](const PrintFlags& flags, auto* type) {
    auto p = flags.ToPrinter();
    if (!p) return false;
    return dynamic_cast<std::remove_pointer_t<decltype(type)>*>(p->get()) != nullptr;
  };
  PrintFlags f = get;
  EXPECT_TRUE(is(f, (TablePrinter*)nullptr));
  f.output_format = "wide";
  EXPECT_TRUE(is(f, (TablePrinter*)nullptr));
  f.output_format = "custom-columns=N:.metadata.name";
  EXPECT_TRUE(is(f, (CustomColumnsPrinter*)nullptr));
  f.output_format = "NAME";
  EXPECT_TRUE(is(f, (NamePrinter*)nullptr));
  // Managed fields are hidden by default, so the JSON printer arrives inside the wrapper that
  // drops them. The upper-case spelling also covers matching without regard to case.
  f.output_format = "JSON";
  EXPECT_TRUE(is(f, (OmitManagedFieldsPrinter*)nullptr));
  f.output_format = "jsonpath={.kind}";
  EXPECT_TRUE(is(f, (JSONPathPrinter*)nullptr));
  // With no format the template alone must select Go templates, ahead of the table that would
  // otherwise claim the empty format.
  f.output_format = "";
  f.template_argument = "{{.kind}}";
  EXPECT_TRUE(is(f, (GoTemplatePrinter*)nullptr));
  // f is reused from step to step, so the template has to be cleared or it would still decide the
  // printer.
  f.template_argument = "";
  f.sort_by = ".metadata.name";
  EXPECT_TRUE(is(f, (SortingPrinter*)nullptr));

  // No format is set here, so the name printer adds the operation and the suffix; the explicit
  // "name" below drops both.
  EXPECT_EQ(PrintWith(op, kPod), "pod/x created (dry run)\n");
  op.output_format = "name";
  EXPECT_EQ(PrintWith(op, kPod), "pod/x\n");
}

TEST(PrintFlags, AllowedFormatsInHelpOrder) {
  std::string joined;
  for (const auto& f : PrintFlags::ForGet().AllowedFormats()) joined += f + ",";
  EXPECT_EQ(
      joined,
      "json,yaml,name,go-template,go-template-file,template,templatefile,jsonpath,jsonpath-as-json,"
      "jsonpath-file,custom-columns,custom-columns-file,wide,");
}

TEST(PrintFlags, Errors) {
  struct Case {
    PrintFlags flags;
    std::string want;
    // True when the search ran through all groups, false when one group claimed the format and
    // then failed.
    bool not_mine;
  } cases[] = {
      {[] {
         auto f = PrintFlags::ForGet();
         f.output_format = "foo";
         return f;
       }(),
       "unable to match a printer suitable for the output format \"foo\", allowed formats are: "
       "custom-columns,custom-columns-file,go-template,go-template-file,json,jsonpath,jsonpath-as-"
       "json,"
       "jsonpath-file,name,template,templatefile,wide,yaml",
       true},
      {[] {
         // "wide" is a real format, but this command does not offer the table, so it is refused
         // and left out of the list.
         auto f = PrintFlags::ForOperation("created");
         f.output_format = "wide";
         return f;
       }(),
       "unable to match a printer suitable for the output format \"wide\", allowed formats are: "
       "go-template,go-template-file,json,jsonpath,jsonpath-as-json,jsonpath-file,name,template,"
       "templatefile,yaml",
       true},
      {[] {
         // A bare "jsonpath" belongs to the JSONPath group, so the missing template is reported
         // and not an unknown format.
         auto f = PrintFlags::ForGet();
         f.output_format = "jsonpath";
         return f;
       }(),
       "template format specified but no template given", false},
      {[] {
         auto f = PrintFlags::ForGet();
         f.output_format = "custom-columns";
         return f;
       }(),
       "custom-columns format specified but no custom columns given", false},
      {[] {
         // The file is read while the printer is being chosen, so the failure shows up in
         // ToPrinter, before any object is printed.
         auto f = PrintFlags::ForGet();
         f.output_format = "go-template-file=/nonexistent/t";
         return f;
       }(),
       "error reading --template /nonexistent/t, open /nonexistent/t: no such file or directory\n",
       false},
      {[] {
         // Custom columns pass a different prefix to ReadTemplateFile, so this message says
         // "template" where the one above says "--template".
         auto f = PrintFlags::ForGet();
         f.output_format = "custom-columns-file=/nonexistent/t";
         return f;
       }(),
       "error reading template /nonexistent/t, open /nonexistent/t: no such file or directory\n",
       false},
  };
  for (const auto& c : cases) {
    auto p = c.flags.ToPrinter();
    ASSERT_FALSE(p) << c.want;
    EXPECT_EQ(p.error().Message(), c.want);
    EXPECT_EQ(IsNoCompatiblePrinterError(p.error()), c.not_mine) << c.want;
  }
}

}  // namespace
}  // namespace kube::printers
