/*
 * Checks the layouts of FormatFloatShortest, including both sides of each switch to exponent form:
 * 123456 against 1e6, and 0.0001 against 0.00001.
 */
#include "kube/util/float_text.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(FormatFloatShortest, GoForms) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{3.5, "3.5"},
               {3.0, "3"},
               {123456, "123456"},
               {1e6, "1e+06"},
               {1234567.5, "1.2345675e+06"},
               {0.0001, "0.0001"},
               {0.00001, "1e-05"},
               {-0.0, "-0"},
               {1e21, "1e+21"},
               {0.1, "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloatShortest(c.v), c.want) << c.v;
  EXPECT_EQ(FormatFloatShortest(1.5, 32), "1.5");
  // Fails if the digits are taken from the widened double instead of the float.
  EXPECT_EQ(FormatFloatShortest(0.1, 32), "0.1");
}

}  // namespace
}  // namespace kube
