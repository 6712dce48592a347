/*
 * Writes default values into a record through a table of typed pointers, where the pointer's type
 * decides how the tag's text is read.
 */
#include "sdk/utils/default_tag.h"

#include <charconv>

namespace sdk::utils {

namespace {

std::int64_t ParseInt(std::string_view tag) {
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), value);
  // The whole tag must be a number that fits: "12s", "+5" and a value beyond 64 bits all give 0,
  // not a partial result.
  if (ec != std::errc() || ptr != tag.data() + tag.size()) return 0;
  return value;
}

bool ParseBool(std::string_view tag) {
  return tag == "1" || tag == "t" || tag == "T" || tag == "TRUE" || tag == "true" || tag == "True";
}

}  // namespace

void InitStructWithDefaultTag(std::span<const DefaultTagField> fields) {
  for (const DefaultTagField& field : fields) {
    if (field.tag.empty()) continue;
    // A monostate target matches none of the branches, so its row changes nothing even when it has
    // a tag.
    std::visit(
        [&](auto target) {
          using T = decltype(target);
          if constexpr (std::is_same_v<T, std::int64_t*>) {
            *target = ParseInt(field.tag);
          } else if constexpr (std::is_same_v<T, int*>) {
            *target = static_cast<int>(ParseInt(field.tag));
          } else if constexpr (std::is_same_v<T, bool*>) {
            *target = ParseBool(field.tag);
          } else if constexpr (std::is_same_v<T, std::string*>) {
            *target = std::string(field.tag);
          } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds*>) {
            *target = std::chrono::nanoseconds(ParseInt(field.tag));
          }
        },
        field.target);
  }
}

}  // namespace sdk::utils
