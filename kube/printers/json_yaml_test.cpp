/*
 * Drives the JSON and YAML printers, mostly through the wrapper that removes managed fields, and
 * compares what reaches the stream. The sample object carries managed fields, so their absence
 * from the output shows that the wrapper did its work.
 */
#include "kube/printers/json_yaml.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/format.h"

namespace kube::printers {
namespace {

using nlohmann::json;

json ConfigMap(const std::string& name) {
  return {
      {"apiVersion", "v1"},
      {"kind", "ConfigMap"},
      {"metadata", {{"name", name}, {"managedFields", json::array({{{"manager", "kubectl"}}})}}},
      {"data", {{"k", "v"}}}};
}

// Both calls must use one printer, since the count of documents lives in the YAMLPrinter. The
// separator is written before the second document, so nothing trails the last one.
TEST(YAMLPrinter, SeparatesDocumentsOfSuccessiveCalls) {
  OmitManagedFieldsPrinter printer(std::make_unique<YAMLPrinter>());
  std::ostringstream out;
  ASSERT_TRUE(printer.PrintObj(ConfigMap("a"), out));
  ASSERT_TRUE(printer.PrintObj(ConfigMap("b"), out));
  EXPECT_EQ(out.str(),
            "apiVersion: v1\ndata:\n  k: v\nkind: ConfigMap\nmetadata:\n  name: a\n"
            "---\n"
            "apiVersion: v1\ndata:\n  k: v\nkind: ConfigMap\nmetadata:\n  name: b\n");
}

// The managed fields here belong to the item, not to the list, so the wrapper has to look inside
// items.
TEST(JSONPrinter, PrintsAListAsOneDocument) {
  OmitManagedFieldsPrinter printer(std::make_unique<JSONPrinter>());
  std::ostringstream out;
  ASSERT_TRUE(printer.PrintObj(NewDisplayList({ConfigMap("a")}), out));
  EXPECT_EQ(out.str(), R"({
    "apiVersion": "v1",
    "items": [
        {
            "apiVersion": "v1",
            "data": {
                "k": "v"
            },
            "kind": "ConfigMap",
            "metadata": {
                "name": "a"
            }
        }
    ],
    "kind": "List",
    "metadata": {
        "resourceVersion": ""
    }
}
)");
}

// Covers a single object, a list where only one item has managed fields, and an object with none.
// The last is passed straight to the delegate by PrintObj, while the others are copied before
// stripping.
TEST(OmitManagedFieldsPrinter, LentAndTakenObjectsPrintAlike) {
  json bare = ConfigMap("c");
  bare["metadata"].erase("managedFields");
  for (const json& obj : {ConfigMap("a"), NewDisplayList({ConfigMap("a"), bare}), bare}) {
    OmitManagedFieldsPrinter printer(std::make_unique<JSONPrinter>());
    std::ostringstream lent, taken;
    const json before = obj;
    ASSERT_TRUE(printer.PrintObj(obj, lent));
    EXPECT_EQ(obj, before) << "a lent object is left as it was";
    // PrintTaken may consume its argument, so it gets a copy and obj stays intact.
    ASSERT_TRUE(printer.PrintTaken(json(obj), taken));
    EXPECT_EQ(taken.str(), lent.str());
    EXPECT_EQ(lent.str().find("managedFields"), std::string::npos) << lent.str();
  }
}

TEST(JSONPrinter, KeepsManagedFieldsWhenAsked) {
  JSONPrinter printer;
  std::ostringstream out;
  ASSERT_TRUE(printer.PrintObj(ConfigMap("a"), out));
  EXPECT_NE(out.str().find("managedFields"), std::string::npos);
}

// Either apiVersion or kind would be enough to pass the check, so the object lacks both.
TEST(JSONYAMLPrinters, RefuseObjectsWithoutType) {
  std::ostringstream out;
  json bare = {{"metadata", {{"name", "x"}}}};
  for (Printer* p : std::initializer_list<Printer*>{new JSONPrinter, new YAMLPrinter}) {
    // Takes ownership at once, so a failed assertion that leaves the test still frees this
    // printer.
    std::unique_ptr<Printer> owned(p);
    auto st = owned->PrintObj(bare, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know "
              "the type");
  }
}

}  // namespace
}  // namespace kube::printers
