#pragma once
// What an unquoted YAML scalar means under the YAML 1.1 rules go-yaml v2 applies: the reader uses
// it to type plain scalars, the writer to decide which strings must be quoted to read back as
// strings.
#include <cstdint>
#include <string_view>

namespace kube::codec {

enum class Kind { Null, Bool, Int, Uint, Float, String, Timestamp };

struct Scalar {
  Kind kind = Kind::String;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
};

// Resolves the text of a plain scalar.
Scalar ResolvePlain(std::string_view in);

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ — YAML 1.1 base-60 numbers, which go-yaml
// quotes on output although it no longer reads them as numbers.
bool IsBase60Float(std::string_view s);

}  // namespace kube::codec
