// A list written item by item must read exactly as the whole list printed at once.
#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/format.h"
#include "kube/printers/print_flags.h"

namespace kube::printers {
namespace {

using nlohmann::json;

// managedFields gives the JSON and YAML runs something to drop when show_managed_fields is false.
// The empty argument and the empty ports array cover empty values deep inside an item.
json Pod(const std::string& name) {
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", name},
        {"namespace", "default"},
        {"labels", {{"app", "web"}}},
        {"managedFields", json::array({{{"manager", "kubectl"}, {"fieldsV1", json::object()}}})}}},
      {"spec",
       {{"containers", json::array({{{"name", "app"},
                                     {"image", "nginx"},
                                     {"args", json::array({"-c", "x", ""})},
                                     {"ports", json::array()}}})}}}};
}

// Text whose layout depends on where it stands: folded long lines, literal blocks, quoting.
json Awkward() {
  json cm = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "odd"}}}};
  // The long value is four runs of 30 letters joined by spaces, 123 characters, so it can be
  // broken only at three places. A plain yes would read as a boolean in YAML 1.1, and Go's JSON
  // encoder escapes the characters of the html value by default.
  cm["data"] = {{"script", "line one\nline two\n"},
                {"long", std::string(30, 'a') + " " + std::string(30, 'b') + " " +
                             std::string(30, 'c') + " " + std::string(30, 'd')},
                {"yes", "yes"},
                {"html", "<b>&</b>"},
                {"empty", ""},
                {"utf8", "gr\xC3\xBC\xC3\x9F \xE2\x80\xA8"}};
  cm["binaryData"] = json::object();
  cm["number"] = 1.5;
  cm["null"] = nullptr;
  return cm;
}

struct Format {
  const char* output;
  bool show_managed_fields;
};

TEST(ListWriter, WritesTheBytesOfTheWholeList) {
  // With no items Item is never called, so in JSON the whole text has to come from Close. The last
  // list holds an object without a name, which the name format prints as "pod/<unknown>".
  const std::vector<std::vector<json>> lists = {
      {},
      {Pod("a")},
      {Pod("a"), Awkward(), Pod("c")},
      {json{{"apiVersion", "v1"}, {"kind", "Pod"}, {"metadata", json::object()}}},
  };
  // The name format runs with one setting because NamePrinterFor does not look at
  // show_managed_fields.
  for (Format format : {Format{"json", false}, Format{"json", true}, Format{"yaml", false},
                        Format{"yaml", true}, Format{"name", false}}) {
    for (const auto& items : lists) {
      PrintFlags flags = PrintFlags::ForGet();
      flags.output_format = format.output;
      flags.show_managed_fields = format.show_managed_fields;
      SCOPED_TRACE(testing::Message()
                   << format.output << " managed fields " << format.show_managed_fields << ", "
                   << items.size() << " items");

      auto whole_printer = flags.ToPrinter();
      ASSERT_TRUE(whole_printer);
      std::ostringstream whole;
      ASSERT_TRUE((*whole_printer)->PrintObj(NewDisplayList(items), whole));

      // A second printer is needed because a printer may remember earlier output: the YAML one
      // puts "---" before what follows a first document, and the two texts would then differ.
      auto item_printer = flags.ToPrinter();
      ASSERT_TRUE(item_printer);
      std::ostringstream listed;
      auto writer = (*item_printer)->WriteList(listed);
      ASSERT_TRUE(writer);
      // The loop variable is a copy, so moving it into Item leaves the shared test lists intact
      // for the next format.
      for (json item : items) ASSERT_TRUE(writer->Item(std::move(item)));
      writer->Close();
      EXPECT_EQ(listed.str(), whole.str());
    }
  }
}

// Asking for a writer must leave the stream untouched; output may start no earlier than the first
// Item or Close.
TEST(ListWriter, WritesNothingBeforeTheFirstItem) {
  PrintFlags flags = PrintFlags::ForGet();
  flags.output_format = "json";
  auto printer = flags.ToPrinter();
  ASSERT_TRUE(printer);
  std::ostringstream out;
  auto writer = (*printer)->WriteList(out);
  ASSERT_TRUE(writer);
  EXPECT_EQ(out.str(), "");
}

// The separator depends on what the printer has already written, so the same printer must serve
// both the single object and the list.
TEST(ListWriter, YAMLSeparatesTheListFromAnEarlierDocument) {
  PrintFlags flags = PrintFlags::ForGet();
  flags.output_format = "yaml";
  auto printer = flags.ToPrinter();
  ASSERT_TRUE(printer);
  std::ostringstream out;
  ASSERT_TRUE((*printer)->PrintObj(Pod("first"), out));
  // The length so far marks where the list begins, so the check below sees only the bytes added
  // after the first document.
  const size_t first = out.str().size();
  auto writer = (*printer)->WriteList(out);
  ASSERT_TRUE(writer->Item(Pod("a")));
  writer->Close();
  EXPECT_TRUE(out.str().substr(first).starts_with("---\napiVersion: v1\nitems:\n- apiVersion"))
      << out.str();
}

// The writer hands items straight to PrintObj, so there is no list kind to borrow from, unlike
// when a whole typed list is printed. The second item fails, and the line already written for the
// first one stays.
TEST(ListWriter, NameStopsAtAnItemWithoutKind) {
  PrintFlags flags = PrintFlags::ForGet();
  flags.output_format = "name";
  auto printer = flags.ToPrinter();
  ASSERT_TRUE(printer);
  std::ostringstream out;
  auto writer = (*printer)->WriteList(out);
  ASSERT_TRUE(writer->Item(Pod("a")));
  auto st = writer->Item(json{{"metadata", {{"name", "b"}}}});
  ASSERT_FALSE(st);
  EXPECT_EQ(out.str(), "pod/a\n");
}

// A null writer is an answer and not an error: the caller has to collect the items and print the
// list in one call.
TEST(ListWriter, FormatsThatNeedTheWholeListHaveNone) {
  for (const char* output : {"jsonpath={.items[*].metadata.name}", "go-template={{.kind}}",
                             "custom-columns=NAME:.metadata.name", "wide", ""}) {
    PrintFlags flags = PrintFlags::ForGet();
    flags.output_format = output;
    auto printer = flags.ToPrinter();
    ASSERT_TRUE(printer) << output;
    std::ostringstream out;
    EXPECT_EQ((*printer)->WriteList(out), nullptr) << output;
  }
  // JSON has a writer on its own, but sort_by makes ToPrinter wrap it in a SortingPrinter, which
  // offers none.
  PrintFlags sorted = PrintFlags::ForGet();
  sorted.output_format = "json";
  sorted.sort_by = "{.metadata.name}";
  auto printer = sorted.ToPrinter();
  ASSERT_TRUE(printer);
  std::ostringstream out;
  EXPECT_EQ((*printer)->WriteList(out), nullptr) << "sorting needs every item first";
}

}  // namespace
}  // namespace kube::printers
