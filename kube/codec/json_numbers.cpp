#include "kube/codec/json_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kube/util/float_text.h"

namespace kube::codec {

using nlohmann::json;

std::string WholeFloatText(double f) {
  ShortestDigits d = ShortestDecimal(f);
  std::string out = std::signbit(f) && f != 0 ? "-" : "";
  if (d.digits == "0") return "0";
  out += d.digits;
  int zeros = d.exp + 1 - static_cast<int>(d.digits.size());
  if (zeros > 0) out.append(static_cast<size_t>(zeros), '0');
  return out;
}

namespace {

// What a float becomes after Go writes it as JSON and kubectl decodes that text again: whole
// values below 1e21 that fit int64 become integers, everything else stays a float.
json RoundTripFloat(double f) {
  if (std::trunc(f) == f && std::fabs(f) < 1e21) {
    std::string text = WholeFloatText(f);
    int64_t i = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return json(i);
  }
  return json(f);
}

}  // namespace

namespace {

Status NormalizeScalar(json& v, bool from_yaml) {
  switch (v.type()) {
    case json::value_t::number_float: {
      if (!from_yaml) return {};
      double f = v.get<double>();
      if (std::isnan(f)) return Fail(Error::New("json: unsupported value: NaN"));
      if (std::isinf(f))
        return Fail(
            Error::New(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
      v = RoundTripFloat(f);
      return {};
    }
    case json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        v = static_cast<double>(u);
      } else {
        v = static_cast<int64_t>(u);
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

// Walks with its own stack rather than recursing: documents may nest 10,000 levels, which is
// more than the thread's stack holds in an unoptimised or sanitised build. Children are visited
// in document order so the first bad number is the one reported.
Status NormalizeNumbers(json& v, bool from_yaml) {
  std::vector<json*> pending{&v};
  while (!pending.empty()) {
    json* node = pending.back();
    pending.pop_back();
    if (!node->is_structured()) {
      KUBE_TRY_STATUS(NormalizeScalar(*node, from_yaml));
      continue;
    }
    for (auto it = node->rbegin(); it != node->rend(); ++it) pending.push_back(&*it);
  }
  return {};
}

}  // namespace kube::codec
