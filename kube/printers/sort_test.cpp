/*
 * Checks path relaxing, value comparison, object sorting and the sorting printer against literal
 * results. Obj builds Deployments with or without the sort field, and Names turns a sorted vector
 * into one string, so an expected order reads at a glance.
 */
#include "kube/printers/sort.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/printers/format.h"

namespace kube::printers {
namespace {

using nlohmann::json;

TEST(RelaxedJSONPathExpression, AcceptsTheFourForms) {
  for (const char* in :
       {"metadata.name", ".metadata.name", "{metadata.name}", "{.metadata.name}"}) {
    EXPECT_EQ(RelaxedJSONPathExpression(in).value(), "{.metadata.name}") << in;
  }
  EXPECT_EQ(RelaxedJSONPathExpression(".").value(), "{..}");
  EXPECT_EQ(RelaxedJSONPathExpression("").value(), "");
  // The outer braces match, but the inner text ".a}" still holds one, so neither the braced nor
  // the bare form accepts it.
  auto bad = RelaxedJSONPathExpression("{.a}}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().Message(),
      "unexpected path string, expected a 'name1.name2' or '.name1.name2' or '{name1.name2}' or "
      "'{.name1.name2}'");
}

TEST(SortValueLess, ComparesAsKubectl) {
  // The quantity rows depend on the factors: "1Gi" is 1073741824 against 1000000000 for "1G",
  // "1Ki" is 1024 against 1536, and "2e3" is 2000 against 1000. The timestamps fail to parse as
  // quantities and compare as text.
  struct Case {
    json a;
    json b;
    bool want;
  } cases[] = {
      {1, 2, true},
      {-5, 3, true},
      {2.5, 1.5, false},
      {"9", "10", true},  // both quantities
      {"100m", "1", true},
      {"1Gi", "1G", false},
      {"1Ki", "1.5Ki", true},
      {"2e3", "1k", false},
      {"web-10", "web-9", true},  // not quantities: byte order
      {"2024-01-02T00:00:00Z", "2024-01-10T00:00:00Z", true},
      {nullptr, "a", true},
      {"a", nullptr, false},
  };
  for (const auto& c : cases) {
    auto r = SortValueLess(c.a, c.b);
    ASSERT_TRUE(r) << c.a.dump() << " " << c.b.dump() << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.a.dump() << " < " << c.b.dump();
  }
  // The left operand chooses the message: an integer beside a float is a mismatch, while booleans,
  // arrays and maps are refused even beside their own type.
  EXPECT_EQ(SortValueLess(1, 1.5).error().Message(), "unsortable interface: interface");
  EXPECT_EQ(SortValueLess(true, false).error().Message(), "unsortable type: bool");
  EXPECT_EQ(SortValueLess(json::array(), json::array()).error().Message(),
            "unsortable type: []interface {}");
  EXPECT_EQ(SortValueLess(json::object(), json::object()).error().Message(),
            "unsortable type: map[string]interface {}");
}

// A null `replicas` leaves "spec" out altogether, so the sort path finds nothing in that object.
json Obj(const std::string& name, json replicas) {
  json o = {{"kind", "Deployment"}, {"metadata", {{"name", name}}}};
  if (!replicas.is_null()) o["spec"]["replicas"] = replicas;
  return o;
}

std::string Names(const std::vector<json>& objs) {
  std::string out;
  for (const auto& o : objs) out += (out.empty() ? "" : ",") + ObjectName(o);
  return out;
}

TEST(SortObjects, MissingFieldsFirstInGoOrder) {
  std::vector<json> objs = {Obj("a", nullptr), Obj("b", 3), Obj("c", nullptr), Obj("d", 1)};
  // Trace: b stays behind a, c passes b and then a, and d (1) passes b (3) but stops at a, because
  // a present key is not less than a missing one.
  auto order = SortObjects(objs, ".spec.replicas");
  ASSERT_TRUE(order) << order.error().Message();
  // Go's insertion sort moves each object without the field in front of all earlier ones.
  EXPECT_EQ(Names(objs), "c,a,d,b");
  // Each entry is an old position: the first object now, c, stood at 2.
  EXPECT_EQ(*order, (std::vector<size_t>{2, 0, 3, 1}));
}

TEST(SortObjects, Errors) {
  std::vector<json> objs = {Obj("a", nullptr), Obj("b", nullptr)};
  auto r = SortObjects(objs, "{.spec.replicas}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "couldn't find any field with path \"{.spec.replicas}\" in the list of objects");

  // One integer and one string are enough to fail, whichever of the two is compared first.
  objs = {Obj("a", 1), Obj("b", "x")};
  r = SortObjects(objs, ".spec.replicas");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().Message(),
      "Field {.spec.replicas} in *unstructured.Unstructured is an unsortable type: interface, err: "
      "unsortable interface: interface");
  // The error must keep its concrete type through Result, since a fatal handler reads the line
  // number from it.
  ASSERT_NE(r.error().As<UnsortableError>(), nullptr);
  EXPECT_EQ(r.error().As<UnsortableError>()->SourceLine(), 329);
}

TEST(SortingPrinter, SortsTableRowsByTheirObjects) {
  json table = {{"kind", "Table"},
                {"apiVersion", "meta.k8s.io/v1"},
                {"columnDefinitions", json::array({{{"name", "Name"}, {"type", "string"}}})},
                {"rows", json::array()}};
  // The cells hold only names, so the order has to come from each row's object. The values 9, 10,
  // 11 also tell numeric order (y, x, z) from text order, which would put "10" and "11" before
  // "9".
  for (auto [name, replicas] : {std::pair{"x", 10}, {"y", 9}, {"z", 11}}) {
    table["rows"].push_back({{"cells", json::array({name})}, {"object", Obj(name, replicas)}});
  }
  // Stands in for the real output format and keeps a copy of what the sorting printer hands on.
  class Capture : public Printer {
   public:
    json* seen;
    explicit Capture(json* s) : seen(s) {}
    Status PrintObj(const json& obj, std::ostream&) override {
      *seen = obj;
      return {};
    }
  };
  json seen;
  SortingPrinter printer(std::make_unique<Capture>(&seen), ".spec.replicas");
  std::ostringstream out;
  ASSERT_TRUE(printer.PrintObj(table, out));
  std::string order;
  for (const auto& row : seen["rows"]) order += row["cells"][0].get<std::string>();
  EXPECT_EQ(order, "yxz");

  // The same printer now takes the list branch, which sorts "items" instead of rows.
  ASSERT_TRUE(printer.PrintObj(NewDisplayList({Obj("p", 2), Obj("q", 1)}), out));
  EXPECT_EQ(Names(seen["items"].get<std::vector<json>>()), "q,p");
}

}  // namespace
}  // namespace kube::printers
