#pragma once
// Fills configuration records from their "default" tags. C++ has no field tags, so a record
// describes its fields in a small table of (name, tag, target) rows.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sdk::utils {

struct DefaultTagField {
  std::string_view name;
  // The "default" tag; empty means that the field keeps its value.
  std::string_view tag;
  // Fields of kinds other than these are left untouched (std::monostate).
  std::variant<std::monostate, std::int64_t*, int*, bool*, std::string*, std::chrono::nanoseconds*>
      target;
};

// integer: base-10 (0 when it does not parse); boolean: 1, t, T, TRUE, true, True are true;
// text: as it is; duration: base-10 count of nanoseconds.
void InitStructWithDefaultTag(std::span<const DefaultTagField> fields);

}  // namespace sdk::utils
