/*
 * Renders a JSON value as Go's %v text by appending to one string, recursing through arrays and
 * objects.
 */
#include "kube/util/gofmt.h"

#include "kube/util/float_text.h"

namespace kube {

using nlohmann::json;

void AppendGoSprint(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      out += "<nil>";
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    // Kept apart from signed integers because values above INT64_MAX do not fit int64_t.
    case json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case json::value_t::number_float:
      // A float with a whole value loses its fraction: 3.0 prints as "3", and 1000000.0 as
      // "1e+06".
      out += FormatFloatShortest(v.get<double>());
      return;
    case json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendGoSprint(out, e);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += "map[";
      bool first = true;
      // nlohmann::json keeps object members in a std::map by default, so this iteration already
      // yields the sorted keys that Go prints.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        AppendGoSprint(out, it.value());
      }
      out += ']';
      return;
    }
    // Reached by the remaining kinds, binary and discarded values.
    default:
      out += "<nil>";
      return;
  }
}

std::string GoSprint(const json& v) {
  std::string out;
  AppendGoSprint(out, v);
  return out;
}

}  // namespace kube
