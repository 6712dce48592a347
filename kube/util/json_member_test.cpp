#include "kube/util/json_member.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

using nlohmann::json;

// nlohmann's value() throws for each of these (no object, or a member of another type); a
// server reply or manifest shaped so must read as the fallback instead.
TEST(JSONMember, MistypedOrMissingMembersGiveTheFallback) {
  const json shapes[] = {json(5), json::array({1}), json(nullptr),
                         json{{"name", 7}, {"count", "x"}}, json{{"name", nullptr}}};
  for (const auto& v : shapes) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(StringMember(v, "name"), "");
    EXPECT_EQ(StringMember(v, "name", "dflt"), "dflt");
    EXPECT_EQ(IntMember(v, "count", 200), 200);
  }
  EXPECT_EQ(Member(json(5), "name", "none"), "none");
  const json good = {{"name", "web"}, {"count", 3}, {"when", nullptr}};
  EXPECT_EQ(StringMember(good, "name"), "web");
  EXPECT_EQ(IntMember(good, "count", 0), 3);
  EXPECT_TRUE(Member(good, "when", "absent").is_null());
}

}  // namespace
}  // namespace kube
