/*
 * Serialises order-preserving JSON values as text and converts them to key-sorted ones. Both
 * public writers share one recursive function and differ only in the indent they pass and the
 * final line feed. Keys and scalars go through codec::MarshalJSON, so only the punctuation and
 * line breaks are produced here.
 */
#include "kube/typed/ordered_json.h"

#include "kube/codec/json.h"

namespace kube::typed {
namespace {

// A null `indent` gives the compact form: no line breaks and no space after the colon. `depth` is
// the level of the value itself, so members sit at depth + 1 and the closing bracket at depth.
void write(const Ordered& v, const std::string* indent, int depth, std::string& out) {
  auto newline = [&](int d) {
    if (indent == nullptr) return;
    out += '\n';
    for (int i = 0; i < d; ++i) out += *indent;
  };
  if (v.is_object()) {
    // Handled apart so that indented output shows {} rather than brackets on two lines.
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      out += codec::MarshalJSON(nlohmann::json(key));
      out += indent == nullptr ? ":" : ": ";
      write(item, indent, depth + 1, out);
    }
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      newline(depth + 1);
      write(v[i], indent, depth + 1, out);
    }
    newline(depth);
    out += ']';
  } else {
    out += codec::MarshalJSON(ToSorted(v));
  }
}

}  // namespace

std::string MarshalOrdered(const Ordered& value) {
  std::string out;
  write(value, nullptr, 0, out);
  return out;
}

std::string PrintOrderedJSON(const Ordered& value) {
  static const std::string kIndent = "    ";
  std::string out;
  write(value, &kIndent, 0, out);
  return out + "\n";
}

nlohmann::json ToSorted(const Ordered& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[key] = ToSorted(item);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(ToSorted(item));
    return out;
  }
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  // is_number_integer() is true for unsigned values too, so the unsigned check comes first inside;
  // reading 18446744073709551615 as int64_t would give -1.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    return value.get<int64_t>();
  }
  if (value.is_number_float()) return value.get<double>();
  return nullptr;
}

}  // namespace kube::typed
