/*
 * Runs GoSprint over scalars, arrays and nested objects and compares the exact text.
 */
#include "kube/util/gofmt.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

using nlohmann::json;

// fmt's %v, which table cells, custom columns, JSONPath results and templates all print with.
TEST(GoSprint, MatchesGoPercentV) {
  // The rows cover integers and floats separately, since 3 and 3.0 are different JSON types that
  // print alike. The unsigned row is the largest uint64_t, and the object row lists "b" first to
  // show that keys come out sorted.
  struct Case {
    json value;
    std::string want;
  } cases[] = {
      {"text", "text"},
      {3, "3"},
      {-7, "-7"},
      {3.0, "3"},
      {0.5, "0.5"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {4611686018427387904.0, "4.611686018427388e+18"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {true, "true"},
      {nullptr, "<nil>"},
      {json::array({"a", 1, nullptr}), "[a 1 <nil>]"},
      {json::array(), "[]"},
      {json{{"b", 1}, {"a", json{{"c", "d"}}}}, "map[a:map[c:d] b:1]"},
      {json::object(), "map[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoSprint(c.value), c.want) << c.value.dump();
}

}  // namespace
}  // namespace kube
