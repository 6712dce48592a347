/*
 * Checks that bytes outside ASCII pass through case folding unchanged and that an all-blank text
 * trims to nothing.
 */
#include "kube/util/strings.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(Strings, FoldsAndTrimsASCIIOnly) {
  EXPECT_EQ(ToLower("Content-TYPE \xc3\x89"), "content-type \xc3\x89");
  EXPECT_EQ(ToUpper("name-1 \xc3\xa9"), "NAME-1 \xc3\xa9");
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(TrimSpace(" \n "), "");
}

}  // namespace
}  // namespace kube
