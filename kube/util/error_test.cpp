/*
 * Checks that wrapping an error keeps its kind and identity reachable, and that KUBE_TRY returns
 * early with the first error.
 */
#include "kube/util/error.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

struct CodeError : ErrorDetail {
  int code;
  explicit CodeError(int c) : code(c) {}
  std::string Message() const override { return fmt::format("code {}", code); }
};

Result<int> Half(int n) {
  if (n % 2) return Fail(Error::Format("{} is odd", n));
  return n / 2;
}

Result<int> Quarter(int n) {
  int half = KUBE_TRY(Half(n));
  return KUBE_TRY(Half(half));
}

TEST(ErrorTest, WrapKeepsCauseAndKind) {
  Error inner = Error::Make<CodeError>(7);
  Error outer = inner.Wrap("reading pods");
  EXPECT_EQ(outer.Message(), "reading pods: code 7");
  ASSERT_NE(outer.As<CodeError>(), nullptr);
  EXPECT_EQ(outer.As<CodeError>()->code, 7);
  EXPECT_TRUE(outer.Is(inner));
  // Equal text is not enough: Is compares detail objects, and this one was made separately.
  EXPECT_FALSE(Error::New("code 7").Is(inner));
}

TEST(ErrorTest, TryPropagatesFirstFailure) {
  EXPECT_EQ(Quarter(8).value(), 2);
  ASSERT_FALSE(Quarter(6).has_value());
  // Half(6) gives 3, then Half(3) fails, so the message names 3 and not 6.
  EXPECT_EQ(Quarter(6).error().Message(), "3 is odd");
}

}  // namespace
}  // namespace kube
